/*
 * Maps the directory API's JSON answer onto the group structs: each JsonMemberTable ties JSON
 * names to members for the JSON parser, and the feed's ParseAll checks the elements that were
 * read.
 */
#include "vorlix/groups/vgroups_data.h"

const JsonParsingTable* VGroupDetail::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("id", MAPPED_MEMBER(VGroupDetail, id)),
      JsonStringNode("name", MAPPED_MEMBER(VGroupDetail, name)),
      JsonStringNode("email", MAPPED_MEMBER(VGroupDetail, email)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

const JsonParsingTable* VGroupDetailsFeed::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("kind", MAPPED_MEMBER(VGroupDetailsFeed, kind)),
      JsonObjectArrayNode("groups", MAPPED_MEMBER(VGroupDetailsFeed, groups)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

HRESULT VGroupDetailsFeed::ParseAll() {
  for (unsigned i = 0; i < groups.GetCount(); ++i) {
    // Stops at the first bad element; an empty list skips the loop and gives S_OK.
    if (groups[i] == nullptr) return E_FAIL;
    const HRESULT hr = groups[i]->ParseAll();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
