// JSON documents to and from memory streams: the strict reader and the styled
// writer under the JSON mapping.
#pragma once

#include <string>

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class MemoryStream;
struct JsonParsingTable;
namespace Json {
class CharReader;
class Value;
}  // namespace Json

class JsonReader : public RefCounted {
 public:
  // A reader of the stream; it keeps a reference to the stream.
  static HRESULT CreateInstance(MemoryStream* stream, JsonReader** out);

  // Parses the whole stream, from its current position, into the fresh
  // (null) root. An empty stream leaves the root null. Comments are refused,
  // and so is a top-level value other than an object or an array.
  HRESULT ParseAll(Json::Value* root);
  // The text holds secrets: a failure traces where the text broke, never
  // what the parser read there.
  // The reader's own copy of the text is then zeroed before it is freed.
  void HoldsSecrets() { holds_secrets_ = true; }
  bool holds_secrets() const { return holds_secrets_; }
  // Zeroes every string value of a parsed document in place (the caller
  // does so before a document of secrets is freed).
  static void WipeStrings(Json::Value* value);

 private:
  JsonReader() = default;
  ~JsonReader() override;
  void TraceFailure(const std::string& errors) const;

  RefPtr<MemoryStream> stream_;
  Json::CharReader* reader_ = nullptr;
  bool holds_secrets_ = false;
};

class JsonWriter : public RefCounted {
 public:
  // A writer into the stream; it keeps a reference to the stream.
  static HRESULT CreateInstance(MemoryStream* stream, JsonWriter** out);

  // Writes the value's styled text (three-blank indentation, members sorted
  // by name, non-ASCII as \u escapes, a final line feed) at the stream's
  // position; E_INVALIDARG for null, {} or [].
  HRESULT WriteAll(const Json::Value& value);
  // Writes the compact text that lists members in the order of the tables
  // the value was built through (JsonOrderedText::Write), the same way.
  HRESULT WriteAllInTableOrder(const Json::Value& value, const JsonParsingTable* table);

 private:
  JsonWriter() = default;
  ~JsonWriter() override;
  // One write of the whole text at the stream's position.
  HRESULT WriteText(const std::string& text);

  RefPtr<MemoryStream> stream_;
};

class JsonUtils {
 public:
  static HRESULT CreateJsonReaderOnStream(MemoryStream* stream, JsonReader** reader);
};
