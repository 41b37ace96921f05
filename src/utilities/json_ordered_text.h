// The text of a written JSON tree whose objects keep the member order of
// their mapping tables. JsonCpp keeps object members sorted by name, so the
// tree alone cannot say that order: the tables the tree was built from do.
#pragma once

#include <string>

#include "platform/hresult.h"

namespace Json {
class Value;
}  // namespace Json
struct JsonParsingTable;

class JsonOrderedText {
 public:
  // True when the document of this root table is written in table order:
  // the table of the root's type is ordered (MakeOrderedJsonParsingTable).
  static bool AppliesTo(const JsonParsingTable* root_table);

  // The compact text (no whitespace outside strings, a final line feed) of a
  // value built through `table` (JsonParserUtils::BuildJsonValueFromObject):
  // an object of an ordered table lists its members in table order, any other
  // object by name, and members that no node names last, by name. Strings
  // and numbers are written as in the styled text (non-ASCII as \u escapes).
  // E_INVALIDARG for null, {} or [].
  static HRESULT Write(const Json::Value& value, const JsonParsingTable* table, std::string* text);
};
