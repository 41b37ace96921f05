#include "utilities/xml_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_reader.h"
#include "utilities/xml_results.h"
#include "utilities/xml_writer.h"

namespace {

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
  if (writer != nullptr) *writer = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(writer != nullptr);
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

HRESULT XmlUtils::WriterMemoryStreamToFile(MemoryStream* stream, const char16_t* path) {
  FRAME_BEGIN("XmlUtils::WriterMemoryStreamToFile", TRACE_CAT_XML);
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(path != nullptr && path[0] != u'\0');
  ScopedGlobalLock locked;
  uint64_t size = 0;
  FRAME_CHECK_HR(locked.Lock(stream, &size));
  ScopedFileHandle file(open(Utf16ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.IsValid()) FRAME_FAIL(HresultFromLastErrno());
  const BYTE* data = locked.get();
  uint64_t done = 0;
  while (done < size) {
    const ssize_t written = write(file.get(), data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) FRAME_FAIL(written < 0 ? HresultFromLastErrno() : HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    done += static_cast<uint64_t>(written);
  }
  if (file.Close() != 0) FRAME_FAIL(HresultFromLastErrno());
  FRAME_RETURN();
}

HRESULT XmlUtils::WriteStringReplaceInvalidXmlChars(XmlWriter* writer, const char16_t* text) {
  FRAME_BEGIN("XmlUtils::WriteStringReplaceInvalidXmlChars", TRACE_CAT_XML);
  FRAME_CHECK_ARG(writer != nullptr);
  if (text == nullptr) FRAME_RETURN();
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
