/*
 * Turns the settings of a migration into one restriction and opens an iterator over the folder
 * rows that satisfy it. The migration GUID is settled first, because the first condition leaves
 * out messages stamped with it. Further conditions on class, modification time, dates and excluded
 * classes are gathered in a list and joined by a final AND. The GUID goes back to the caller
 * together with the iterator, so the caller learns which value was used.
 */
#include "mivex/mapi_migration/email/migration_email_fetcher.h"

#include <memory>
#include <vector>

#include "utilities/commandlineflags/flags.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_restriction.h"
#include "mapi_utilities/restriction_tree.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/guid.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_lists.h"
#include "utilities/core/tracer.h"

DECLARE_string(exclude_message_classes);

namespace {

// Each entry becomes one branch of an OR, so a class added here widens what is offered from
// folders that are not taken whole.
const char16_t* const kOfferedClasses[] = {u"IPM.Note",
                                           u"IPM.Post",
                                           u"IPM.Schedule.Meeting.Request",
                                           u"IPM.Schedule.Meeting.Canceled",
                                           u"IPM.Schedule.Meeting.Resp",
                                           u"IPM"};
constexpr ULONG kOfferedClassCount = sizeof(kOfferedClasses) / sizeof(kOfferedClasses[0]);

// The date condition: the submit time compares, or, for an item without
// one, the delivery time does.
HRESULT DateCondition(RestrictionTree* tree, ULONG relop, const DateTime* date, SRestriction** out) {
  FILETIME limit{};
  HRESULT hr = date->GetFILETIME(&limit);
  SRestriction* submitted = nullptr;
  SRestriction* delivered = nullptr;
  if (SUCCEEDED(hr)) hr = tree->Time(PR_CLIENT_SUBMIT_TIME, relop, &limit, &submitted);
  if (SUCCEEDED(hr)) hr = tree->Time(PR_MESSAGE_DELIVERY_TIME, relop, &limit, &delivered);
  if (FAILED(hr)) return hr;
  // The delivery time counts only where no submit time exists. With RELOP_GE and a limit of 1
  // March, an item submitted on 20 February and delivered on 2 March stays out, while one with no
  // submit time and the same delivery time is let in.
  SRestriction* unsubmitted = tree->Join(RES_AND, {tree->Not(tree->Exist(PR_CLIENT_SUBMIT_TIME)), delivered});
  *out = tree->Join(RES_OR, {submitted, unsubmitted});
  return S_OK;
}

bool IsSet(const DateTime* date) { return date != nullptr && !date->unset(); }

// Frees the texts of a token list when it goes.
class TokenList {
 public:
  ~TokenList() { FreeStringArray(list); }
  DynamicArray<char16_t*> list;
};

}  // namespace

HRESULT MigrationEmailFetcher::GetMigrationGUID(bool create_new, IMAPIProp* holder, GUID* guid) {
  FRAME_BEGIN("MigrationEmailFetcher::GetMigrationGUID", TRACE_CAT_EMAIL);
  if (guid != nullptr) *guid = GUID{};
  FRAME_CHECK_ARG(holder != nullptr);
  FRAME_CHECK_ARG(guid != nullptr);
  GUID value{};
  bool found = false;
  // With create_new set the old GUID is not even read and gets overwritten. Messages stamped with
  // the old value then no longer match the stamp condition and are offered again.
  if (!create_new) FRAME_CHECK_HR(GetPropertyGuid(holder, PR_MIGRATION_GUID, &found, &value));
  if (create_new || !found) {
    FRAME_CHECK_HR(CoCreateGuid(&value));
    FRAME_CHECK_HR(SetPropertyGuid(holder, PR_MIGRATION_GUID, &value));
    // Saved before the value is returned: if saving fails, the caller gets the error and a zeroed
    // GUID, not one the holder may have lost.
    FRAME_CHECK_HR(holder->SaveChanges(0));
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"GUID={%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
              static_cast<unsigned>(value.Data1), static_cast<unsigned>(value.Data2),
              static_cast<unsigned>(value.Data3), value.Data4[0], value.Data4[1], value.Data4[2], value.Data4[3],
              value.Data4[4], value.Data4[5], value.Data4[6], value.Data4[7]);
  *guid = value;
  FRAME_RETURN();
}

HRESULT MigrationEmailFetcher::CreateEmailIterator(IMAPIFolder* folder, bool create_new_guid,
                                                   const EmailIteratorParams& params, GUID* used_guid,
                                                   IMessageIterator** out) {
  FRAME_BEGIN("MigrationEmailFetcher::CreateEmailIterator", TRACE_CAT_EMAIL);
  if (used_guid != nullptr) *used_guid = GUID{};
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(used_guid != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  // One source is enough. When both are given, params.guid wins, and neither the holder nor
  // create_new_guid is looked at.
  FRAME_CHECK_ARG(params.guid != nullptr || params.guid_holder != nullptr);

  TokenList excluded;
  FRAME_CHECK_HR(Tokenize(FLAGS_exclude_message_classes, excluded.list));

  RefPtr<SyncNamedPropTags> tags;
  if (params.tags != nullptr) tags.Assign(params.tags);
  else FRAME_CHECK_HR(SyncNamedPropTags::CreateInstance(folder, tags.Receive()));

  GUID guid{};
  if (params.guid != nullptr) {
    guid = *params.guid;
  } else {
    FRAME_CHECK_HR(GetMigrationGUID(create_new_guid, params.guid_holder, &guid));
  }

  // The conditions are pointers to nodes obtained through this tree, so it has to live until the
  // iterator has been created.
  RestrictionTree tree;
  std::vector<SRestriction*> conditions;
  // Not yet stamped with this migration's GUID.
  auto stamped = std::make_unique<GUIDRestriction>();
  FRAME_CHECK_HR(stamped->Initialize(tags->PR_MIGRATION_ERROR, &guid));
  // Added outside the whole_folder test, so a folder offered whole also leaves out what already
  // bears this GUID.
  conditions.push_back(tree.Not(tree.Keep(std::move(stamped))->Get()));
  if (!params.whole_folder) {
    // Of an offered class.
    conditions.push_back(tree.Exist(PR_MESSAGE_CLASS_W));
    std::vector<SRestriction*> classes;
    for (ULONG i = 0; i < kOfferedClassCount; ++i) {
      SRestriction* node = tree.Node();
      FRAME_CHECK_HR(SetMessageClassRestriction(node, tree.Value(), kOfferedClasses[i]));
      classes.push_back(node);
    }
    conditions.push_back(tree.Join(RES_OR, classes));
    // Not changed since the run began (our own stamps change items); an item
    // without a modification time is offered.
    SRestriction* unchanged = nullptr;
    // With a run start of 09:00, an item last changed at 09:00 is offered and one changed at 09:01
    // is not. A run_start left at its zero default would shut out practically every item that has
    // a modification time, so callers must set it unless whole_folder is on.
    FRAME_CHECK_HR(tree.Time(PR_LAST_MODIFICATION_TIME, RELOP_LE, &params.run_start, &unchanged));
    conditions.push_back(tree.Join(RES_OR, {unchanged, tree.Not(tree.Exist(PR_LAST_MODIFICATION_TIME))}));
  }
  // Both limits are inclusive and are joined by AND, so a start date later than the end date gives
  // an empty walk.
  if (IsSet(params.start_date)) {
    SRestriction* condition = nullptr;
    FRAME_CHECK_HR(DateCondition(&tree, RELOP_GE, params.start_date, &condition));
    conditions.push_back(condition);
  }
  if (IsSet(params.end_date)) {
    SRestriction* condition = nullptr;
    FRAME_CHECK_HR(DateCondition(&tree, RELOP_LE, params.end_date, &condition));
    conditions.push_back(condition);
  }
  for (char16_t* message_class : excluded.list) {
    SRestriction* node = tree.Node();
    FRAME_CHECK_HR(SetMessageClassRestrictionExact(node, tree.Value(), message_class));
    // Each exclusion is a negated branch of the AND, so it wins over the offered classes.
    conditions.push_back(tree.Not(node));
  }
  SRestriction* all = tree.Join(RES_AND, conditions);

  // The declared size lets an oversized message be refused unopened, and
  // the subject names a message that cannot be opened.
  SizedSPropTagArray<4> columns{4, {PR_ENTRYID, PR_RECORD_KEY, PR_MESSAGE_SIZE, PR_SUBJECT_W}};
  // The outputs are set only once the walk exists. After a failure here the caller sees a zeroed
  // GUID and a null iterator, though a newly made GUID may already be saved on the holder.
  RefPtr<IMessageIterator> walk;
  FRAME_CHECK_HR(CreateFolderMessageIterator(folder, columns.get(), all, walk.Receive()));
  *used_guid = guid;
  *out = walk.Detach();
  FRAME_RETURN();
}
