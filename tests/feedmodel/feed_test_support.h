// What the feed model tests share: reading a JSON text into a model, writing
// a model back, and comparing JSON documents by value.
#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "support/stream_bytes.h"
#include "utilities/core/holders.h"
#include "utilities/json_parser.h"

namespace feedmodel_test {

// Parses json into a new T (ParseAll included); the object when it worked.
template <typename T>
HRESULT Parse(const std::string& json, OwnedPtr<T>* object) {
  RefPtr<MemoryStream> stream = StreamOf(json);
  T* parsed = nullptr;
  const HRESULT hr = JsonParser::ParseObjectFromJson(stream.get(), &parsed);
  object->Reset(parsed);
  return hr;
}

// The JSON text written for the object ("" when writing failed).
template <typename T>
std::string Write(const T* object, bool write_null_members = false) {
  RefPtr<MemoryStream> stream;
  if (FAILED(JsonParser::BuildJsonFromObject(object, write_null_members, stream.Receive()))) return "";
  std::string text = BytesOf(stream.get());
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

inline Json::Value Document(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &value, &errors)) return Json::Value("<not json: " + text + ">");
  return value;
}

// Equal documents, whatever the member order and the blanks between tokens.
inline testing::AssertionResult SameJson(const std::string& actual, const std::string& expected) {
  if (Document(actual) == Document(expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "written: " << actual << "\nexpected: " << expected;
}

inline std::u16string W(const std::string& utf8) { return Utf8ToUtf16(utf8); }

}  // namespace feedmodel_test
