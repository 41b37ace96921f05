// The kind of a contact group. The program never acts on it: a group read
// from a reply keeps the word as received, with the unknown value 3 (its
// check is not run), and nothing writes one.
#pragma once

#include <cstdint>

#include "vorlix/feed/common_data.h"

namespace people {

struct GroupTypeHelper {
  static constexpr const char16_t* kWords[] = {u"GROUP_TYPE_UNSPECIFIED", u"USER_CONTACT_GROUP",
                                               u"SYSTEM_CONTACT_GROUP"};
  static constexpr uint32_t kUnknown = 3;
};

using GroupType = VDataEnumString<GroupTypeHelper>;

}  // namespace people
