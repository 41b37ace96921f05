/*
 * Runs the whole-document steps around the table-driven walks: checking arguments, opening a
 * reader or writer on a stream, and owning a new object or stream until it can be handed out. A
 * parse goes from stream to reader to filled object and then through the caller's parse_all hook;
 * a build goes from object to writer to stream. Results are cleared first and set only after the
 * last step succeeds, so a failed call leaves null behind.
 */
#include "utilities/xml_parser.h"

#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_parser_utils.h"
#include "utilities/xml_reader.h"
#include "utilities/xml_utils.h"
#include "utilities/xml_writer.h"

HRESULT XmlParser::ParseRootObjectFromXmlReader(XmlReader* reader, const XmlParsingTable* root_table, void** object) {
  FRAME_BEGIN("XmlParser::ParseRootObjectFromXmlReader", TRACE_CAT_XML);
  if (object != nullptr) *object = nullptr;
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(XmlParserUtils::IsRootTable(root_table));
  FRAME_CHECK_ARG(object != nullptr);
  // Reading the first node relies on the root table check above. The node carries the functions
  // that create and delete the object.
  const XmlParsingNode* root = &root_table->nodes[0];
  void* created = nullptr;
  FRAME_CHECK_HR(XmlParserUtils::CreateParsedObject(root, &created));
  const HRESULT hr = XmlParserUtils::ParseObjectFromXmlReader(reader, root_table, created);
  // The walk may have filled some members before it failed, so the object is deleted here. The
  // node goes along because a void pointer does not tell which type to destroy.
  if (FAILED(hr)) {
    XmlParserUtils::DeleteParsedObject(root, &created);
    FRAME_FAIL(hr);
  }
  *object = created;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT XmlParser::ParseObjectFromXmlStream(MemoryStream* stream, const XmlParsingTable* root_table,
                                            HRESULT (*parse_all)(void*), void** object) {
  FRAME_BEGIN("XmlParser::ParseObjectFromXml", TRACE_CAT_PARSER);
  if (object != nullptr) *object = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(XmlParserUtils::IsRootTable(root_table));
  FRAME_CHECK_ARG(parse_all != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  // A stream that was just written stands at its end, where a reader would find no document.
  FRAME_CHECK_HR(stream->Seek(0, STREAM_SEEK_SET, nullptr));
  void* parsed = nullptr;
  RefPtr<XmlReader> reader;
  HRESULT hr = XmlUtils::CreateXmlReaderOnStream(stream, reader.Receive());
  if (SUCCEEDED(hr)) hr = ParseRootObjectFromXmlReader(reader.get(), root_table, &parsed);
  // There is nothing to delete in this branch: parsed is still null, because
  // ParseRootObjectFromXmlReader removes its own object on failure.
  if (FAILED(hr)) {
    TRACE_LINE("XmlParser::ParseObjectFromXml", TRACE_LEVEL_ERROR, TRACE_CAT_XML, u"Unable to parse given xml");
    Tracer::TracePeerStream(TRACE_LEVEL_ERROR, TRACE_CAT_XML, stream);
    FRAME_FAIL(hr);
  }
  // From here on this method owns the object, so a failing hook must delete it before returning.
  hr = parse_all(parsed);
  if (FAILED(hr)) {
    TRACE_LINE("XmlParser::ParseObjectFromXml", TRACE_LEVEL_ERROR, TRACE_CAT_XML,
               u"Unable to parse object from given xml");
    Tracer::TracePeerStream(TRACE_LEVEL_ERROR, TRACE_CAT_PARSER, stream);
    XmlParserUtils::DeleteParsedObject(&root_table->nodes[0], &parsed);
    FRAME_FAIL(hr);
  }
  *object = parsed;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT XmlParser::BuildXmlIntoStream(const void* object, const XmlParsingTable* root_table, MemoryStream* stream) {
  FRAME_BEGIN("XmlParser::BuildXmlFromObject", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(XmlParserUtils::IsRootTable(root_table));
  FRAME_CHECK_ARG(stream != nullptr);
  RefPtr<XmlWriter> writer;
  FRAME_CHECK_HR(XmlUtils::CreateXmlWriterOnStream(stream, writer.Receive()));
  FRAME_CHECK_HR(BuildXmlFromRootObject(object, root_table, writer.get()));
  FRAME_RETURN();
}

HRESULT XmlParser::BuildXmlIntoNewStream(const void* object, const XmlParsingTable* root_table, MemoryStream** stream) {
  FRAME_BEGIN("XmlParser::BuildXmlFromObject", TRACE_CAT_PARSER);
  if (stream != nullptr) *stream = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  RefPtr<MemoryStream> created;
  FRAME_CHECK_HR(MemoryStream::CreateInstance(created.Receive()));
  // The object and the table are checked by the callee. If it fails, the holder releases the new
  // stream; on success Detach passes that reference to the caller.
  FRAME_CHECK_HR(BuildXmlIntoStream(object, root_table, created.get()));
  *stream = created.Detach();
  FRAME_RETURN();
}
