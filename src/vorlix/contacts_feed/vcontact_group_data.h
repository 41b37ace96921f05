// The older contacts feed's documents around the contact entry: a contact
// group entry (VContactGroup), one page of contact entries with its
// OpenSearch paging numbers (ContactFeed) and the user's groups
// (ContactGroupFeed). A feed stays usable when some of its entries are
// invalid: each entry keeps its own parse result, which readers check.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/xml_parser.h"
#include "vorlix/feed/common_data.h"
#include "vorlix/contacts_feed/vcontact_data.h"

// <entry vd:etag><category/><id/><title type="text"/><content/></entry>
struct VContactGroup {
  HRESULT parse_result = S_OK;
  CoTaskMemStringW etag;
  OwnedPtr<AtomTextWithType> title;
  OwnedPtr<AtomTextWithType> content;
  CoTaskMemStringW id;
  OwnedPtr<AtomCategory> category;

  // A new group of the contact-group kind named by the title (E_INVALIDARG
  // for a null or empty one; blanks are a name).
  static HRESULT CreateInstance(const char16_t* title, VContactGroup** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* XmlRootTable();
};

// One page of the contacts feed.
struct ContactFeed {
  OwnedPtr<RFC3339DateTimeElement> updated;
  CoTaskMemStringW totalResults_text;
  uint32_t totalResults = 0;
  CoTaskMemStringW startIndex_text;
  uint32_t startIndex = 0;
  CoTaskMemStringW itemsPerPage_text;
  uint32_t itemsPerPage = 0;
  OwnedPtr<AtomTextWithType> title;
  OwnedPtr<AtomGenerator> generator;
  OwnedPtr<AtomFeedAuthor> author;
  OwnedPtrArray<VContact> entries;

  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* XmlRootTable();
};

// The user's contact groups.
struct ContactGroupFeed {
  OwnedPtr<AtomTextWithType> title;
  OwnedPtr<AtomGenerator> generator;
  OwnedPtr<AtomFeedAuthor> author;
  OwnedPtrArray<VContactGroup> entries;

  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* XmlRootTable();
};

// Runs every entry's ParseAll in order; a failing entry keeps its failure in
// its parse result (traced) and stays in the list. S_OK unless an entry is
// missing from the array.
template <typename T>
HRESULT ParseListAllowAndLogFailures(OwnedPtrArray<T>* entries) {
  if (entries == nullptr) return E_INVALIDARG;
  for (T* entry : *entries) {
    if (entry == nullptr) return E_FAIL;
    entry->ParseAll();  // the entry's frame traces its failure
  }
  return S_OK;
}
