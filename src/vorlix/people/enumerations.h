// The word lists of the people records. Each is a VDataEnumString: JSON
// carries the word, the value is its index, and a word outside the list (or
// none) keeps the unknown value without being an error. The group type is in
// group_type.h.
#pragma once

#include <cstdint>

#include "vorlix/feed/common_data.h"

namespace people {

// A word's position is its value, so reordering the list changes meanings. kUnknown is one past
// the last index: TEXT_HTML is 2 and unknown is 3, so a fourth word would need kUnknown raised to
// 4.
struct ContentTypeHelper {
  static constexpr const char16_t* kWords[] = {u"CONTENT_TYPE_UNSPECIFIED", u"TEXT_PLAIN", u"TEXT_HTML"};
  static constexpr uint32_t kUnknown = 3;
};
// Index 0 is the service's own unspecified word and differs from kUnknown, which marks a word that
// is not in the list.
struct AgeRangeHelper {
  static constexpr const char16_t* kWords[] = {u"AGE_RANGE_UNSPECIFIED", u"LESS_THAN_EIGHTEEN",
                                               u"EIGHTEEN_TO_TWENTY", u"TWENTY_ONE_OR_OLDER"};
  static constexpr uint32_t kUnknown = 4;
};
// MiscKeyword::CreateInstance takes these indexes from its caller: HOME is 9, WORK 10 and OTHER
// 11.
struct KeywordTypeHelper {
  static constexpr const char16_t* kWords[] = {
      u"TYPE_UNSPECIFIED", u"OUTLOOK_BILLING_INFORMATION", u"OUTLOOK_DIRECTORY_SERVER", u"OUTLOOK_KEYWORD",
      u"OUTLOOK_MILEAGE",  u"OUTLOOK_PRIORITY",            u"OUTLOOK_SENSITIVITY",      u"OUTLOOK_SUBJECT",
      u"OUTLOOK_USER",     u"HOME",                        u"WORK",                     u"OTHER"};
  static constexpr uint32_t kUnknown = 12;
};
// There is no unspecified word here: index 0 is DEFAULT, which Nickname::CreateInstance relies on.
struct NicknameTypeHelper {
  static constexpr const char16_t* kWords[] = {u"DEFAULT", u"ALTERNATE_NAME"};
  static constexpr uint32_t kUnknown = 2;
};
// Three words, indexes 0 to 2, leave 3 for unknown.
struct ObjectTypeHelper {
  static constexpr const char16_t* kWords[] = {u"OBJECT_TYPE_UNSPECIFIED", u"PERSON", u"PAGE"};
  static constexpr uint32_t kUnknown = 3;
};
// CONTACT is 4 and OTHER_CONTACT is 5; the last word is 6.
struct SourceTypeHelper {
  static constexpr const char16_t* kWords[] = {u"SOURCE_TYPE_UNSPECIFIED", u"ACCOUNT",       u"PROFILE",
                                               u"DOMAIN_PROFILE",          u"CONTACT",       u"OTHER_CONTACT",
                                               u"DOMAIN_CONTACT"};
  static constexpr uint32_t kUnknown = 7;
};
// USER_TYPE_UNKNOWN is a listed word with value 0, not the same as kUnknown, so test for both when
// looking for an undetermined user.
struct UserTypeHelper {
  static constexpr const char16_t* kWords[] = {u"USER_TYPE_UNKNOWN", u"VORLIX_USER", u"PILVO_USER",
                                               u"VORLIX_CALVANE_USER"};
  static constexpr uint32_t kUnknown = 4;
};

using ContentType = VDataEnumString<ContentTypeHelper>;
using AgeRange = VDataEnumString<AgeRangeHelper>;
using KeywordType = VDataEnumString<KeywordTypeHelper>;
using NicknameType = VDataEnumString<NicknameTypeHelper>;
using ObjectType = VDataEnumString<ObjectTypeHelper>;
using SourceType = VDataEnumString<SourceTypeHelper>;
using UserType = VDataEnumString<UserTypeHelper>;

}  // namespace people
