/*
 * Sets up XML readers and writers on memory streams, saves a finished stream to a file and writes
 * text after dropping the units XML cannot carry. The functions hold no state between calls; each
 * checks its arguments, then leaves the work to the reader, the writer or the file layer. The two
 * text functions depend on the writer refusing bad text before it has put out any of it.
 */
#include "utilities/xml_utils.h"

#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_reader.h"
#include "utilities/xml_results.h"
#include "utilities/xml_writer.h"

namespace {

// Tests single UTF-16 units, so both halves of a surrogate pair pass and stay together. The units
// 'a', 0x01, 'b' give "ab"; a text of nothing but refused units gives the empty string.
std::u16string WithoutInvalidXmlChars(const char16_t* text) {
  std::u16string kept;
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    if (IsValidXmlChar(*p)) kept.push_back(*p);
  }
  return kept;
}

}  // namespace

HRESULT XmlUtils::CreateXmlWriterOnStream(MemoryStream* stream, XmlWriter** writer) {
  FRAME_BEGIN("XmlUtils::CreateXmlWriterOnStream", TRACE_CAT_XML);
  // Cleared before the checks, so the caller finds null after any failure below.
  if (writer != nullptr) *writer = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(writer != nullptr);
  // Holds the new writer until the indent is set; if that step fails, the reference is dropped
  // here and the caller gets nothing.
  RefPtr<XmlWriter> created;
  FRAME_CHECK_HR(XmlWriter::CreateInstance(stream, created.Receive()));
  FRAME_CHECK_HR(created->SetIndent(true));
  *writer = created.Detach();
  FRAME_RETURN();
}

HRESULT XmlUtils::CreateXmlReaderOnStream(MemoryStream* stream, XmlReader** reader) {
  FRAME_BEGIN("XmlUtils::CreateXmlReaderOnStream", TRACE_CAT_XML);
  if (reader != nullptr) *reader = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_HR(XmlReader::CreateInstance(stream, reader));
  FRAME_RETURN();
}

HRESULT XmlUtils::WriterMemoryStreamToFile(MemoryStream* stream, const char16_t* path, WriteDurability durability) {
  FRAME_BEGIN("XmlUtils::WriterMemoryStreamToFile", TRACE_CAT_XML);
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(path != nullptr && path[0] != u'\0');
  // Gives access to the stream's bytes and has to live until the file is written, as locked.get()
  // points into them.
  ScopedGlobalLock locked;
  uint64_t size = 0;
  FRAME_CHECK_HR(locked.Lock(stream, &size));
  // Settings, status files and reports hold user data: the file is private,
  // replaced as one step, and a link in its place is refused.
  const int error =
      WriteFileAtomically(Utf16ToUtf8(path), locked.get(), static_cast<size_t>(size), 0600, durability);
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  FRAME_RETURN();
}

HRESULT XmlUtils::WriteStringReplaceInvalidXmlChars(XmlWriter* writer, const char16_t* text) {
  FRAME_BEGIN("XmlUtils::WriteStringReplaceInvalidXmlChars", TRACE_CAT_XML);
  FRAME_CHECK_ARG(writer != nullptr);
  if (text == nullptr) FRAME_RETURN();
  // The usual text is valid and is passed on without a copy. WC_E_XMLCHARACTER comes back before
  // the writer has changed its state or written anything, so the second try below cannot double
  // any text.
  const HRESULT hr = writer->WriteString(text);
  if (hr != WC_E_XMLCHARACTER) {
    FRAME_CHECK_HR(hr);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(writer->WriteString(WithoutInvalidXmlChars(text).c_str()));
  FRAME_RETURN();
}

HRESULT XmlUtils::WriteAttributeStringReplaceInvalidXmlChars(XmlWriter* writer, const char16_t* prefix,
                                                             const char16_t* local_name, const char16_t* namespace_uri,
                                                             const char16_t* value) {
  FRAME_BEGIN("XmlUtils::WriteAttributeStringReplaceInvalidXmlChars", TRACE_CAT_XML);
  FRAME_CHECK_ARG(writer != nullptr);
  // Declared outside the block because value may point into it until the attribute is written.
  std::u16string kept;
  bool valid = true;
  if (value != nullptr) {
    FRAME_CHECK_HR(IsValidXmlString(value, &valid));
    if (!valid) {
      kept = WithoutInvalidXmlChars(value);
      value = kept.c_str();
    }
  }
  const HRESULT hr = writer->WriteAttributeString(prefix, local_name, namespace_uri, value);
  if (hr == WR_E_NSPREFIXDECLARED) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}
