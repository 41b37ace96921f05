// Contact groups from the distribution lists of the Outlook Address Book:
// each list becomes (or reuses, by title) a group of the feed, and the
// contacts it holds, nested lists included, are recorded as members so that
// their entries carry the group.
#include <cstring>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "sync/contacts/contact_sync_tasks.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_parser.h"
#include "vorlix/transport/vdata_login.h"

namespace {

// Rows asked for in one call. The loops end on an empty batch, not a short one: 60 rows come as
// 25, 25 and 10, and a fourth call returns none.
constexpr LONG kRowBatch = 25;
// Opens an address-book entry without its cached copy.
constexpr ULONG kOpenNoCache = 0x00000200;
// Lists nested deeper than this are not followed (a list that holds itself
// would otherwise never end).
constexpr uint32_t kMaxListNesting = 16;

// Laid out like SPropTagArray, a count followed by the tags, so that it can be cast to one for
// SetColumns and GetProps. MAPI returns the values in the order of the tags, which is why the code
// below reads them by fixed index.
template <ULONG N>
struct Columns {
  ULONG cValues = N;
  ULONG aulPropTag[N];
};

using GroupHolder = OwnedPtr<VContactGroup>;

// Has to hold before a value is read. MAPI puts an error tag in the place of a property it cannot
// supply, so the full tag is compared and not just the number of columns.
bool HasTag(const SRow& row, ULONG index, ULONG tag) { return row.cValues > index && row.lpProps[index].ulPropTag == tag; }

// A null iid asks for the entry's default interface. The caller owns the returned reference and
// casts it to the interface it expects; the entry's type is not passed back.
HRESULT OpenAbEntry(IAddrBook* book, const SBinary& id, const IID* iid, ULONG flags, IUnknown** out) {
  ULONG type = 0;
  return book->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), iid, flags, &type, out);
}

// The contents table of an address-book container (a folder or a
// distribution list), its columns set.
template <ULONG N>
HRESULT OpenContentsTable(IAddrBook* book, const SBinary& id, const Columns<N>& columns, IMAPITable** table) {
  *table = nullptr;
  IUnknown* raw = nullptr;
  HRESULT hr = OpenAbEntry(book, id, nullptr, 0, &raw);
  if (FAILED(hr)) return hr;
  // The id has to name a container or a distribution list, as the pointer is cast without a look
  // at the type. The holder takes over the reference, and the table handed out stays null unless
  // every later step succeeds.
  RefPtr<IABContainer> container(static_cast<IABContainer*>(raw));
  RefPtr<IMAPITable> contents;
  hr = container->GetContentsTable(MAPI_UNICODE, contents.Receive());
  if (FAILED(hr)) return hr;
  hr = contents->SetColumns(reinterpret_cast<const SPropTagArray*>(&columns), 0);
  if (FAILED(hr)) return hr;
  *table = contents.Detach();
  return S_OK;
}

}  // namespace

// Walks from the address book's root to the Outlook Address Book and through each container in it.
// UploadGroupsInFolder turns the lists into groups, and StoreAllContactsInDistList fills members_
// with records that point into group_ids_. GetContactGroupIDs answers from those two, so this has
// to run before contact entries ask for their groups. The first failure ends the walk, and what
// was recorded up to then stays.
HRESULT ContactSyncTask::UploadContactGroups() {
  FRAME_BEGIN("ContactSyncTask::UploadContactGroups", TRACE_CAT_CONTACT);
  // Each upload records the memberships anew: records of an earlier cycle
  // would hand every group out once more per cycle.
  group_ids_.clear();
  members_.clear();
  if (!address_book_) FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
  IUnknown* raw = nullptr;
  ULONG type = 0;
  // An entry id of length zero opens the root container of the address book.
  FRAME_CHECK_HR(address_book_->OpenEntry(0, nullptr, &IID_IABContainer, MAPI_BEST_ACCESS, &type, &raw));
  RefPtr<IABContainer> root(static_cast<IABContainer*>(raw));
  RefPtr<IMAPITable> hierarchy;
  FRAME_CHECK_HR(root->GetHierarchyTable(MAPI_UNICODE, hierarchy.Receive()));
  Columns<2> root_columns;
  root_columns.aulPropTag[0] = PR_DISPLAY_TYPE;
  root_columns.aulPropTag[1] = PR_ENTRYID;
  FRAME_CHECK_HR(hierarchy->SetColumns(reinterpret_cast<const SPropTagArray*>(&root_columns), 0));
  // Among the root's children, the Outlook Address Book is picked out by its display type and not
  // by its name, which can differ between languages.
  SPropValue wanted{};
  wanted.ulPropTag = PR_DISPLAY_TYPE;
  wanted.Value.l = static_cast<LONG>(DT_NOT_SPECIFIC);
  SRestriction restriction{};
  restriction.rt = RES_PROPERTY;
  restriction.res.resProperty.relop = RELOP_EQ;
  restriction.res.resProperty.ulPropTag = PR_DISPLAY_TYPE;
  restriction.res.resProperty.lpProp = &wanted;
  FRAME_CHECK_HR(hierarchy->Restrict(&restriction, 0));
  SRowSetPtr found;
  FRAME_CHECK_HR(hierarchy->QueryRows(1, 0, found.Receive()));
  // The restriction alone is not relied on: the row must exist and carry both columns, since its
  // entry id is opened next.
  if (found.get() == nullptr || found.get()->cRows != 1 || !HasTag(found.get()->aRow[0], 0, PR_DISPLAY_TYPE) ||
      static_cast<ULONG>(found.get()->aRow[0].lpProps[0].Value.l) != DT_NOT_SPECIFIC ||
      !HasTag(found.get()->aRow[0], 1, PR_ENTRYID)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Outlook Address Book not found in AB Container");
    FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
  }
  // raw can be used again here because root already owns the pointer it held before.
  FRAME_CHECK_HR(OpenAbEntry(address_book_.get(), found.get()->aRow[0].lpProps[1].Value.bin, nullptr, kOpenNoCache, &raw));
  RefPtr<IABContainer> outlook_book(static_cast<IABContainer*>(raw));
  RefPtr<IMAPITable> containers;
  FRAME_CHECK_HR(outlook_book->GetHierarchyTable(MAPI_UNICODE, containers.Receive()));
  Columns<2> container_columns;
  container_columns.aulPropTag[0] = PR_DISPLAY_NAME_W;
  container_columns.aulPropTag[1] = PR_ENTRYID;
  FRAME_CHECK_HR(containers->SetColumns(reinterpret_cast<const SPropTagArray*>(&container_columns), 0));

  GroupTitleMap titles;
  bool first_batch = true;
  for (;;) {
    SRowSetPtr rows;
    FRAME_CHECK_HR(containers->QueryRows(kRowBatch, 0, rows.Receive()));
    if (rows.get() == nullptr || rows.get()->cRows == 0) break;
    // The service's groups are read once, and only when there is at least one container, so an
    // empty address book costs no request.
    if (first_batch) {
      first_batch = false;
      int32_t login_error = 0;
      VDSTATUS status = VDSTATUS_OK;
      CoTaskMemStringW headers;
      ContactGroupFeed* feed_raw = nullptr;
      FRAME_CHECK_HR_NO_ASSERT(connection_->GetContactGroups(&login_error, &status, headers.Receive(), &feed_raw));
      OwnedPtr<ContactGroupFeed> feed(feed_raw);
      helper_->NotifyServerReached();
      if (login_error != 0) {
        // A token endpoint that could not be reached is the cycle's network
        // failure, tried again; anything else loses the account.
        HandleLoginError(login_error);
        FRAME_FAIL_NO_ASSERT(LoginFailureHresult(login_error));
      }
      if (status != VDSTATUS_OK || !feed) {
        TRACE_FRAME(TRACE_LEVEL_ERROR, u"The contact groups could not be read, status %u.",
                    static_cast<uint32_t>(status));
        // An OK status without a feed is reported as a server error, so that the result names a
        // real failure.
        FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(status != VDSTATUS_OK ? status : VDSTATUS_SERVER_ERROR));
      }
      for (const VContactGroup* group : feed->entries) {
        // A group without a title or an id cannot be matched to a list. If two groups share a
        // title, the later one in the feed takes its place in the map.
        if (group == nullptr || !group->title || group->title->text.IsNull() || group->id.IsNull()) continue;
        TRACE_FRAME(TRACE_LEVEL_INFO, u"Contact Group Title:%s", group->title->text.get());
        titles[group->title->text.get()] = group->id.get();
      }
    }
    for (ULONG r = 0; r < rows.get()->cRows; ++r) {
      const SRow& row = rows.get()->aRow[r];
      if (!HasTag(row, 0, PR_DISPLAY_NAME_W) || !HasTag(row, 1, PR_ENTRYID)) continue;
      const std::u16string name(row.lpProps[0].Value.lpszW != nullptr ? row.lpProps[0].Value.lpszW : u"");
      FRAME_CHECK_HR_NO_ASSERT(UploadGroupsInFolder(&row.lpProps[1].Value.bin, name.c_str(), &titles));
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Handles each distribution list directly inside one container: reuses the group with the same
// title or creates it, then records the members. Rows that are not lists, or lack a name or an id,
// are passed over. Any failure to create a group ends the whole upload.
HRESULT ContactSyncTask::UploadGroupsInFolder(const SBinary* entry_id, const char16_t* name, GroupTitleMap* titles) {
  FRAME_BEGIN("ContactSyncTask::UploadGroupsInFolder", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(entry_id != nullptr && name != nullptr && name[0] != u'\0' && titles != nullptr);
  Columns<3> columns;
  columns.aulPropTag[0] = PR_OBJECT_TYPE;
  columns.aulPropTag[1] = PR_DISPLAY_NAME_W;
  columns.aulPropTag[2] = PR_ENTRYID;
  RefPtr<IMAPITable> contents;
  FRAME_CHECK_HR(OpenContentsTable(address_book_.get(), *entry_id, columns, contents.Receive()));
  for (;;) {
    SRowSetPtr rows;
    FRAME_CHECK_HR(contents->QueryRows(kRowBatch, 0, rows.Receive()));
    if (rows.get() == nullptr || rows.get()->cRows == 0) break;
    for (ULONG r = 0; r < rows.get()->cRows; ++r) {
      const SRow& row = rows.get()->aRow[r];
      if (!HasTag(row, 0, PR_OBJECT_TYPE) || static_cast<ULONG>(row.lpProps[0].Value.l) != MAPI_DISTLIST ||
          !HasTag(row, 1, PR_DISPLAY_NAME_W) || !HasTag(row, 2, PR_ENTRYID)) {
        continue;
      }
      const char16_t* title = row.lpProps[1].Value.lpszW;
      std::u16string group_id;
      const auto known = titles->find(title);
      // A title known with an empty id counts as unknown, and a group is created for it.
      if (known != titles->end() && !known->second.empty()) {
        group_id = known->second;
      } else {
        VContactGroup* group_raw = nullptr;
        FRAME_CHECK_HR(VContactGroup::CreateInstance(title, &group_raw));
        GroupHolder group(group_raw);
        int32_t login_error = 0;
        RefPtr<MemoryStream> response;
        VDSTATUS status = VDSTATUS_OK;
        FRAME_CHECK_HR_NO_ASSERT(CreateVContactGroup(group.get(), &login_error, response.Receive(), &status));
        if (login_error != 0) {
          HandleLoginError(login_error);
          FRAME_FAIL_NO_ASSERT(LoginFailureHresult(login_error));
        }
        if (status != VDSTATUS_OK) {
          TRACE_FRAME(TRACE_LEVEL_ERROR, u"Group: %s, was not created (status %u).", title,
                      static_cast<uint32_t>(status));
          FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(status));
        }
        VContactGroup* created_raw = nullptr;
        // The service assigns the id, so it can only be learned from the entry sent back. An
        // answer without one is an error, as the members could not refer to the group.
        FRAME_CHECK_HR(XmlParser::ParseObjectFromXml(response.get(), &created_raw));
        GroupHolder created(created_raw);
        if (created->id.IsNull() || created->id.get()[0] == u'\0') FRAME_FAIL(E_UNEXPECTED);
        group_id = created->id.get();
      }
      // Added before the members are stored, because their records hold its index: with three
      // groups already there, the new one gets index 3. The index stays good since entries are
      // only appended until the next upload clears both vectors.
      group_ids_.push_back(group_id);
      FRAME_CHECK_HR_NO_ASSERT(StoreAllContactsInDistList(group_ids_.size() - 1, &row.lpProps[2].Value.bin));
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Records the contacts of one list, and of the lists within it, under a single group: nested lists
// get no group of their own here. Past the nesting limit a list is left out with a warning and
// S_OK, so its contacts go without this group while the upload continues.
HRESULT ContactSyncTask::StoreAllContactsInDistList(size_t group_index, const SBinary* list_id, uint32_t depth) {
  FRAME_BEGIN("ContactSyncTask::StoreAllContactsInDistList", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(list_id != nullptr);
  if (depth > kMaxListNesting) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Distribution lists nested deeper than %u are not followed.", kMaxListNesting);
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  Columns<2> columns;
  columns.aulPropTag[0] = PR_OBJECT_TYPE;
  columns.aulPropTag[1] = PR_ENTRYID;
  RefPtr<IMAPITable> contents;
  FRAME_CHECK_HR(OpenContentsTable(address_book_.get(), *list_id, columns, contents.Receive()));
  IUnknown* raw = nullptr;
  for (;;) {
    SRowSetPtr rows;
    FRAME_CHECK_HR(contents->QueryRows(kRowBatch, 0, rows.Receive()));
    if (rows.get() == nullptr || rows.get()->cRows == 0) break;
    for (ULONG r = 0; r < rows.get()->cRows; ++r) {
      const SRow& row = rows.get()->aRow[r];
      if (!HasTag(row, 1, PR_ENTRYID)) continue;
      const SBinary& member_id = row.lpProps[1].Value.bin;
      if (HasTag(row, 0, PR_OBJECT_TYPE) && static_cast<ULONG>(row.lpProps[0].Value.l) == MAPI_DISTLIST) {
        // The same group index is passed down, one level deeper; the depth is what ends the walk
        // when a list holds itself.
        FRAME_CHECK_HR_NO_ASSERT(StoreAllContactsInDistList(group_index, &member_id, depth + 1));
        continue;
      }
      // The row's entry id names the address-book entry. The member is opened for its
      // PR_ORIGINAL_ENTRYID, the key that GetContactGroupIDs compares with.
      FRAME_CHECK_HR(OpenAbEntry(address_book_.get(), member_id, nullptr, 0, &raw));
      RefPtr<IMAPIProp> member(static_cast<IMAPIProp*>(raw));
      Columns<2> wanted;
      wanted.aulPropTag[0] = PR_DISPLAY_NAME_W;
      wanted.aulPropTag[1] = PR_ORIGINAL_ENTRYID;
      ULONG count = 0;
      SPropValue* values = nullptr;
      FRAME_CHECK_HR(member->GetProps(reinterpret_cast<const SPropTagArray*>(&wanted), MAPI_UNICODE, &count, &values));
      MAPIBufferPtr values_holder(values);
      // GetProps can succeed with an error tag in the place of a missing property, so both tags
      // are checked before the values are read.
      if (count != 2 || values[0].ulPropTag != PR_DISPLAY_NAME_W || values[1].ulPropTag != PR_ORIGINAL_ENTRYID) {
        continue;  // a member that stands for no contact
      }
      const SBinary& key = values[1].Value.bin;
      // The key is binary and may hold zero bytes, so it is copied with its length. The copy is
      // needed because the MAPI buffer is freed at the end of this round.
      members_.push_back(MemberRecord{group_index, std::string(reinterpret_cast<const char*>(key.lpb), key.cb)});
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Fills the outputs only once the request went through; on a failure they stay as the caller set
// them. S_OK says just that the service answered, so the caller still has to check login_error and
// then status.
HRESULT ContactSyncTask::CreateVContactGroup(const VContactGroup* group, int32_t* login_error,
                                             MemoryStream** response, VDSTATUS* status) {
  FRAME_BEGIN("ContactSyncTask::CreateVContactGroup", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(group != nullptr && login_error != nullptr && response != nullptr && status != nullptr);
  int32_t login = 0;
  RefPtr<MemoryStream> body;
  VDSTATUS answered = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(connection_->CreateGroupEntry(group, &login, body.Receive(), &answered));
  helper_->NotifyServerReached();
  *login_error = login;
  *response = body.Detach();
  *status = answered;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Collects the groups of one contact by going through all member records. With groups A and B and
// the records (0, k1), (1, k1) and (1, k2), key k1 gives A and B, and k2 gives B. A key without a
// record gives an empty list and S_OK.
HRESULT ContactSyncTask::GetContactGroupIDs(const SBinary* key, std::vector<std::u16string>* ids) {
  FRAME_BEGIN("ContactSyncTask::GetContactGroupIDs", TRACE_CAT_CONTACT);
  if (ids != nullptr) ids->clear();
  FRAME_CHECK_ARG(key != nullptr && ids != nullptr);
  std::vector<std::u16string> collected;
  for (const MemberRecord& member : members_) {
    // The lengths are compared first, so that memcmp never reads past the shorter key.
    if (member.key.size() != key->cb || std::memcmp(member.key.data(), key->lpb, key->cb) != 0) continue;
    // An index past the end means that the two vectors no longer belong together. The call fails,
    // and the caller's list stays empty because the result is moved over only at the end.
    if (member.group_index >= group_ids_.size()) FRAME_FAIL(E_INVALIDARG);
    collected.push_back(group_ids_[member.group_index]);
  }
  *ids = std::move(collected);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
