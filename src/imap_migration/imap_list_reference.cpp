/*
 * Expands the pattern in one pass over the prefix, so percent signs inside the user name are
 * copied, never expanded.
 */
#include "imap_migration/imap_list_reference.h"

std::u16string ExpandListReference(std::u16string_view prefix, std::u16string_view user) {
  std::u16string reference;
  reference.reserve(prefix.size() + user.size());
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] == u'%' && i + 1 < prefix.size()) {
      if (prefix[i + 1] == u's') {
        reference += user;
        ++i;
        continue;
      }
      if (prefix[i + 1] == u'%') {
        reference += u'%';
        ++i;
        continue;
      }
    }
    // A trailing "%" also lands here: "a%" stays "a%".
    reference += prefix[i];
  }
  return reference;
}
