/*
 * Connects streams to objects for whole-document reads and writes, with the root table's single
 * node creating and deleting the top object. A read rewinds the stream, has a reader fill a new
 * object through the mapping tables, runs the type's own parse step and only then hands the object
 * out; a failure at any stage deletes it. A write first builds a JsonCpp tree from the object and
 * then gives it to a writer, which puts the text into the stream.
 */
#include "utilities/json_parser.h"

#include <json/value.h>

#include <exception>
#include <new>

#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/peer_text.h"
#include "utilities/core/tracer.h"
#include "utilities/json_ordered_text.h"
#include "utilities/json_parser_utils.h"
#include "utilities/json_reader.h"

HRESULT JsonParser::ParseRootValueFromJsonReader(JsonReader* reader, const JsonParsingTable* root_table,
                                                 void** object) {
  FRAME_BEGIN("JsonParser::ParseRootValueFromJsonReader", TRACE_CAT_JSON);
  // Cleared before the argument checks, so a call that fails on a bad reader or table still leaves
  // null rather than a stale pointer.
  if (object != nullptr) *object = nullptr;
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(JsonParserUtils::IsRootTable(root_table));
  FRAME_CHECK_ARG(object != nullptr);
  const JsonParsingNode* root = &root_table->nodes[0];
  void* created = nullptr;
  FRAME_CHECK_HR(JsonParserUtils::CreateParsedObject(root, &created));
  // The result is kept instead of being checked by the macro, because an early return here would
  // leak the created object.
  const HRESULT hr = JsonParserUtils::ParseObjectFromJsonReader(reader, root_table, created);
  if (FAILED(hr)) {
    JsonParserUtils::DeleteParsedObject(root, &created);  // with every child filled so far
    FRAME_FAIL(hr);
  }
  *object = created;
  FRAME_RETURN();
}

HRESULT JsonParser::BuildJsonFromRootObject(const void* object, const JsonParsingTable* root_table,
                                            bool write_null_members, JsonWriter* writer) {
  FRAME_BEGIN("JsonParser::BuildJsonFromRootObject", TRACE_CAT_JSON);
  FRAME_CHECK_ARG(writer != nullptr);
  FRAME_CHECK_ARG(JsonParserUtils::IsRootTable(root_table));
  FRAME_CHECK_ARG(object != nullptr);
  // JsonCpp and the standard library report errors by throwing, while callers expect an HRESULT.
  // std::bad_alloc derives from std::exception, so its handler has to stay first or lack of memory
  // would come back as E_FAIL.
  try {
    Json::Value document;
    FRAME_CHECK_HR(JsonParserUtils::BuildJsonValueFromObject(object, root_table, write_null_members, &document));
    // E_INVALIDARG when there is nothing to write.
    if (JsonOrderedText::AppliesTo(root_table)) {
      FRAME_CHECK_HR(writer->WriteAllInTableOrder(document, root_table));
    } else {
      FRAME_CHECK_HR(writer->WriteAll(document));
    }
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  } catch (const std::exception&) {
    FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

namespace {

// Why a parse failed, with the input's size and, unless it holds secrets, its
// first bytes (control characters shown as '.'): enough to tell an HTML error
// page from a cut document without copying mail or contacts into the trace.
void TraceParseFailure(const char16_t* what, MemoryStream* stream, bool holds_secrets) {
  StreamStat stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT))) stat.size = 0;
  // This return must stay ahead of the read below, so that no byte of a secret input reaches the
  // excerpt buffer or the trace.
  if (holds_secrets) {
    TRACE_LINE("JsonParser::ParseObjectFromJson", TRACE_LEVEL_ERROR, TRACE_CAT_JSON,
               u"%s (%I64u bytes; the input holds secrets and is not traced)", what, stat.size);
    return;
  }
  // One byte more than is read, for the terminator: a full read of 200 bytes puts it at index 200
  // of 201.
  char excerpt[JsonParser::kTraceExcerptBytes + 1] = {};
  uint32_t read = 0;
  // Parsing has moved the stream position, so the excerpt starts with a seek. If either call fails
  // the trace is still written, with zero bytes of text.
  if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)) ||
      FAILED(stream->Read(excerpt, static_cast<uint32_t>(JsonParser::kTraceExcerptBytes), &read))) {
    read = 0;
  }
  for (uint32_t i = 0; i < read; ++i) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be negative there and turn
    // into '.'. A NUL becomes '.' too, so it cannot end the excerpt early.
    if (static_cast<unsigned char>(excerpt[i]) < 0x20) excerpt[i] = '.';
  }
  excerpt[read] = '\0';
  TRACE_LINE("JsonParser::ParseObjectFromJson", TRACE_LEVEL_ERROR, TRACE_CAT_JSON,
             u"%s (%I64u bytes); the first %u bytes: %S", what, stat.size, read,
             RedactPeerText(std::string_view(excerpt, read)).c_str());
}

}  // namespace

HRESULT JsonParser::ParseObjectFromJsonStream(MemoryStream* stream, const JsonParsingTable* root_table,
                                              HRESULT (*parse_all)(void*), void** object, bool holds_secrets) {
  FRAME_BEGIN("JsonParser::ParseObjectFromJson", TRACE_CAT_PARSER);
  if (object != nullptr) *object = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(JsonParserUtils::IsRootTable(root_table));
  FRAME_CHECK_ARG(parse_all != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_HR(stream->Seek(0, STREAM_SEEK_SET, nullptr));
  void* parsed = nullptr;
  RefPtr<JsonReader> reader;
  HRESULT hr = JsonUtils::CreateJsonReaderOnStream(stream, reader.Receive());
  if (SUCCEEDED(hr)) {
    // Must come before parsing, since ParseObjectFromJsonReader looks at this mark to decide
    // whether the document is wiped.
    if (holds_secrets) reader->HoldsSecrets();
    hr = ParseRootValueFromJsonReader(reader.get(), root_table, &parsed);
  }
  // Reached when either the reader or the object could not be made. There is nothing to delete,
  // because ParseRootValueFromJsonReader has already deleted its object and left parsed null.
  if (FAILED(hr)) {
    TraceParseFailure(u"Unable to parse given json", stream, holds_secrets);
    FRAME_FAIL(hr);
  }
  hr = parse_all(parsed);
  if (FAILED(hr)) {
    TraceParseFailure(u"Unable to parse object from given json", stream, holds_secrets);
    // Unlike the failure above, the object is complete and owned here, so it has to be deleted
    // before returning.
    JsonParserUtils::DeleteParsedObject(&root_table->nodes[0], &parsed);
    FRAME_FAIL(hr);
  }
  *object = parsed;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT JsonParser::BuildJsonIntoStream(const void* object, const JsonParsingTable* root_table, bool write_null_members,
                                        MemoryStream* stream) {
  FRAME_BEGIN("JsonParser::BuildJsonFromObject", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(JsonParserUtils::IsRootTable(root_table));
  FRAME_CHECK_ARG(stream != nullptr);
  RefPtr<JsonWriter> writer;
  FRAME_CHECK_HR(JsonWriter::CreateInstance(stream, writer.Receive()));
  FRAME_CHECK_HR(BuildJsonFromRootObject(object, root_table, write_null_members, writer.get()));
  FRAME_RETURN();
}

HRESULT JsonParser::BuildJsonIntoNewStream(const void* object, const JsonParsingTable* root_table,
                                           bool write_null_members, MemoryStream** stream) {
  FRAME_BEGIN("JsonParser::BuildJsonFromObject", TRACE_CAT_PARSER);
  if (stream != nullptr) *stream = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  RefPtr<MemoryStream> created;
  // The holder keeps the new stream until the text is written, so a failed build releases it and
  // the caller's pointer stays null.
  FRAME_CHECK_HR(MemoryStream::CreateInstance(created.Receive()));
  FRAME_CHECK_HR(BuildJsonIntoStream(object, root_table, write_null_members, created.get()));
  *stream = created.Detach();
  FRAME_RETURN();
}
