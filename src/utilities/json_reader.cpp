#include "utilities/json_reader.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <string.h>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/peer_text.h"
#include "utilities/core/tracer.h"
#include "utilities/json_ordered_text.h"

namespace {

Json::CharReader* NewStrictReader() {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Duplicate keys keep the last value, as replies have always been read.
  builder.settings_["rejectDupKeys"] = false;
  builder.settings_["skipBom"] = true;
  return builder.newCharReader();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at p, or -1 when there is none.
long EscapedUnit(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  long unit = 0;
  for (int i = 2; i < 6; ++i) {
    const int digit = HexValue(p[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Where the parser is more lenient than JSON, or decodes wrongly, the text is
// screened first, in place. Refused: '/' outside strings (the parser skips
// comments after values even when they are not allowed) and raw control
// characters inside strings (RFC 8259). Rewritten: a surrogate escape without
// its partner becomes "\uFFFD" of the same length, since the parser would
// join a high surrogate with whatever escape follows ("\ud800\u0041" into
// U+10041) and write a lone one as invalid UTF-8. Null when the text may be
// parsed, else the reason.
const char* ScreenText(char* begin, const char* end) {
  bool in_string = false;
  for (char* p = begin; p < end; ++p) {
    if (!in_string) {
      if (*p == '"') in_string = true;
      if (*p == '/') return "Comments are not allowed.";
      continue;
    }
    if (*p == '"') {
      in_string = false;
    } else if (static_cast<unsigned char>(*p) < 0x20) {
      return "Control characters must be escaped in strings.";
    } else if (*p == '\\') {
      const long unit = EscapedUnit(p, end);
      if (unit < 0) {
        ++p;  // the escaped character; a bad escape is the parser's to report
      } else if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(p + 6, end))) {
        p += 11;  // a whole pair
      } else {
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) std::memcpy(p + 2, "FFFD", 4);
        p += 5;
      }
    }
  }
  return nullptr;
}

}  // namespace

HRESULT JsonReader::CreateInstance(MemoryStream* stream, JsonReader** out) {
  FRAME_BEGIN("JsonReader::CreateInstance", TRACE_CAT_JSON);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<JsonReader> reader(new (std::nothrow) JsonReader());
  if (!reader) FRAME_FAIL(E_OUTOFMEMORY);
  try {
    reader->reader_ = NewStrictReader();
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  if (reader->reader_ == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  reader->stream_.Assign(stream);
  *out = reader.Detach();
  FRAME_RETURN();
}

JsonReader::~JsonReader() { delete reader_; }

HRESULT JsonReader::ParseAll(Json::Value* root) {
  FRAME_BEGIN("JsonReader::ParseAll", TRACE_CAT_JSON);
  FRAME_CHECK_ARG(root != nullptr && root->isNull());
  StreamStat stat{};
  FRAME_CHECK_HR(stream_->Stat(&stat, STATFLAG_DEFAULT));
  if (stat.size >= (uint64_t{1} << 32)) FRAME_FAIL(E_OUTOFMEMORY);
  const uint32_t size = static_cast<uint32_t>(stat.size);
  if (size == 0) FRAME_RETURN();
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) FRAME_FAIL(E_OUTOFMEMORY);
  // A key file's or a token answer's text is zeroed before it is freed.
  struct SecretWipe {
    char* bytes;
    size_t size;
    bool wipe;
    ~SecretWipe() {
      if (wipe) explicit_bzero(bytes, size);
    }
  } secret_wipe{buffer.get(), size, holds_secrets_};
  uint32_t read = 0;
  FRAME_CHECK_HR(stream_->Read(buffer.get(), size, &read));
  if (read < size) FRAME_FAIL(E_UNEXPECTED);
  // Texts made by the stream helpers end with a zero byte.
  const char* end = buffer.get() + size;
  while (end > buffer.get() && end[-1] == '\0') --end;
  std::string errors;
  if (const char* refused = ScreenText(buffer.get(), end)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"JSON Reader Parse failed: %S", refused);
    FRAME_FAIL(E_FAIL);
  }
  try {
    if (!reader_->parse(buffer.get(), end, root, &errors)) {
      TraceFailure(errors);
      if (holds_secrets_) WipeStrings(root);
      *root = Json::Value();
      FRAME_FAIL(E_FAIL);
    }
  } catch (const std::bad_alloc&) {
    if (holds_secrets_) WipeStrings(root);
    *root = Json::Value();
    FRAME_FAIL(E_OUTOFMEMORY);
  } catch (const std::exception& error) {
    // JsonCpp throws instead of reporting some errors, such as nesting past
    // its stack limit.
    TraceFailure(error.what());
    if (holds_secrets_) WipeStrings(root);
    *root = Json::Value();
    FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

void JsonReader::WipeStrings(Json::Value* value) {
  if (value == nullptr) return;
  if (value->isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    // The characters live in the value's own allocation.
    if (value->getString(&begin, &end) && end > begin) explicit_bzero(const_cast<char*>(begin), end - begin);
    return;
  }
  if (value->isArray() || value->isObject()) {
    for (Json::Value& child : *value) WipeStrings(&child);
  }
}

void JsonReader::TraceFailure(const std::string& errors) const {
  // The parser's messages name the line and column ("* Line 1, Column 9")
  // and may quote the text they stopped at: only the position for secrets,
  // and a bounded message otherwise.
  constexpr size_t kMaxMessage = 400;
  std::string message = errors;
  if (holds_secrets_) {
    const size_t line = message.find("Line ");
    const size_t end = line == std::string::npos ? std::string::npos : message.find_first_of("\r\n", line);
    message = line == std::string::npos ? std::string("(position unknown)") : message.substr(line, end - line);
  } else {
    message = RedactPeerText(message, kMaxMessage);
  }
  TRACE_LINE("JsonReader::ParseAll", TRACE_LEVEL_ERROR, TRACE_CAT_JSON, u"JSON Reader Parse failed: %S",
             message.c_str());
}

HRESULT JsonWriter::CreateInstance(MemoryStream* stream, JsonWriter** out) {
  FRAME_BEGIN("JsonWriter::CreateInstance", TRACE_CAT_JSON);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<JsonWriter> writer(new (std::nothrow) JsonWriter());
  if (!writer) FRAME_FAIL(E_OUTOFMEMORY);
  writer->stream_.Assign(stream);
  *out = writer.Detach();
  FRAME_RETURN();
}

JsonWriter::~JsonWriter() = default;

HRESULT JsonWriter::WriteAll(const Json::Value& value) {
  FRAME_BEGIN("JsonWriter::WriteAll", TRACE_CAT_JSON);
  FRAME_CHECK_ARG(!value.empty());
  std::string text;
  try {
    Json::StyledWriter styled;
    text = styled.write(value);
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  FRAME_CHECK_HR(WriteText(text));
  FRAME_RETURN();
}

HRESULT JsonWriter::WriteAllInTableOrder(const Json::Value& value, const JsonParsingTable* table) {
  FRAME_BEGIN("JsonWriter::WriteAllInTableOrder", TRACE_CAT_JSON);
  std::string text;
  FRAME_CHECK_HR(JsonOrderedText::Write(value, table, &text));
  FRAME_CHECK_HR(WriteText(text));
  FRAME_RETURN();
}

HRESULT JsonWriter::WriteText(const std::string& text) {
  FRAME_BEGIN("JsonWriter::WriteText", TRACE_CAT_JSON);
  if (text.size() > UINT32_MAX) FRAME_FAIL(E_OUTOFMEMORY);
  uint32_t written = 0;
  FRAME_CHECK_HR(stream_->Write(text.data(), static_cast<uint32_t>(text.size()), &written));
  if (written != text.size()) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_RETURN();
}

HRESULT JsonUtils::CreateJsonReaderOnStream(MemoryStream* stream, JsonReader** reader) {
  FRAME_BEGIN("JsonUtils::CreateJsonReaderOnStream", TRACE_CAT_JSON);
  if (reader != nullptr) *reader = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_HR(JsonReader::CreateInstance(stream, reader));
  FRAME_RETURN();
}
