/*
 * Decides which folders and messages of a MAPI store take part in a mail migration and turns a
 * chosen message into MIME text. CreateInstance gathers the settings and looks up the entry ids of
 * the special folders once; the folder tests later compare against those saved ids. For a folder's
 * messages, a date- and stamp-aware walk is wrapped as a migration iterator and, when a user
 * database is set, filtered by what it records as uploaded. TranslateMessage then converts one
 * message and withholds the result if the store could not read a part of it. The size flags feed
 * both the translator and the store's own load bound, so the two share one limit before
 * conversion.
 */
#include "mivex/mapi_migration/email/migration_email_upload_controller.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "mivex/mapi_migration/email/mail_folder_item.h"
#include "mivex/mapi_migration/email/migration_email_fetcher.h"
#include "mivex/mapi_migration/email/migrated_message_filter.h"
#include "mivex/mapi_migration/email/migration_email_translator.h"
#include "migration/email/migration_email_upload_listener.h"
#include "migration/engine/failed_item_line.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "mivex/mapi_migration/mapi_migration_folder_iterator.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "mivex/mapi_migration/mapi_migration_message_iterator.h"
#include "mapi_utilities/store_warnings.h"
#include "platform/code_page.h"
#include "platform/source_results.h"
#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

// 26214400 is 25 * 1024 * 1024, so 25 MiB. The value goes to the translator and, through
// BoundMessageLoads, to the store as well; a change here moves both.
DEFINE_int32(max_msg_size_before_conversion_in_bytes, 26214400,
             u"Max allowed message size before the MIME conversion. Messages bigger than this limit are ignored.");
// Measured against the MIME stream, which is normally larger than the message. Base64 writes 4
// characters for each 3 bytes, so 26214400 bytes of attachment become about 34.95 million
// characters even before line breaks and headers.
DEFINE_int32(max_msg_size_after_conversion_in_bytes, 35882577, u"");
DEFINE_string(exclude_message_classes, u"",
              u"Comma-separated list of message classes that should be excluded from migration.");

namespace {

constexpr ULONG PR_ATTR_HIDDEN = PROP_TAG(PT_BOOLEAN, 0x10F4);
// The folder kind (mapi_object_helpers) of IPF.Note and of its home pages.
constexpr int kFolderKindNote = 3;
constexpr int kFolderKindOutlookHomepage = 6;
// Entries of PR_ADDITIONAL_REN_ENTRYIDS.
constexpr ULONG kRenConflicts = 0;
// These numbers are positions inside a stored multi-valued property, not an enumeration of ours,
// so they cannot be renumbered or reordered.
constexpr ULONG kRenSyncIssues = 1;
constexpr ULONG kRenLocalFailures = 2;
constexpr ULONG kRenServerFailures = 3;
constexpr ULONG kRenJunkEmail = 4;

// The lower-cased text, the key of the excluded set.
HRESULT LowerCased(const char16_t* text, size_t length, CoTaskMemStringW* out) {
  // The copy is made first because the text may be part of a longer path and must not be changed
  // in place. Stored names and looked-up names both pass through here; a different folding on
  // either side would make the lookups miss.
  HRESULT hr = out->AssignN(text, static_cast<unsigned>(length));
  if (FAILED(hr)) return hr;
  for (char16_t* c = out->get(); *c != u'\0'; ++c) *c = WideToLower(*c);
  return S_OK;
}

// A store value holding one entry id, copied into the holder when present.
HRESULT CopyStoreEntryId(FunctionFrame* frame, IMsgStore* store, ULONG tag, ENTRYIDPtr* holder, bool* found) {
  *found = false;
  // A failed read counts as "not found" and still returns S_OK, so a store without the folder does
  // not stop the start of a migration. Only a failure to copy an id that is present reaches the
  // caller.
  MAPIBufferPtr value;
  const HRESULT hr = ReadOneProperty(frame, store, tag, &value);
  // MAPI reports a missing property by returning its tag with the type changed to PT_ERROR, so a
  // tag that differs from the requested one means there is no value to copy.
  if (FAILED(hr) || static_cast<const SPropValue*>(value.get())->ulPropTag != tag) return S_OK;
  *found = true;
  return holder->InitFrom(static_cast<const SPropValue*>(value.get()));
}

HRESULT MapiFolderOf(IMigrationFolder* folder, IMAPIFolder** out) { return folder->GetUnderlyingFolder(out); }

}  // namespace

MigrationEmailUploadController::~MigrationEmailUploadController() = default;

// Builds the controller in a local holder and hands it out only after the last step succeeds. On a
// failure the holder releases the half-built object and the caller's pointer stays null. The label
// prefix, the dates and the excluded folders may be null; the addresses, the store, the cache and
// the guid may not.
HRESULT MigrationEmailUploadController::CreateInstance(
    const char16_t* user_address, const char16_t* user_domain, const char16_t* label_prefix, IMsgStore* store,
    NamedPropCache* cache, const GUID* migration_guid, const DateTime* start_date, const DateTime* end_date,
    int32_t extra_mail_folders, const DynamicArray<char16_t*>* excluded_top_level_folders, IAddrBook* address_book,
    ExchangeAddressCache* address_cache, IConverterSession* converter, uint32_t run_start_low,
    uint32_t run_start_high, bool hidden_folders, MigrationEmailUploadController** out) {
  FRAME_BEGIN("MigrationEmailUploadController::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(user_address));
  FRAME_CHECK_ARG(!IsEmpty(user_domain));
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(cache != nullptr);
  FRAME_CHECK_ARG(migration_guid != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MigrationEmailUploadController> created(new (std::nothrow) MigrationEmailUploadController());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(created->user_address_.Assign(user_address));
  FRAME_CHECK_HR(created->user_domain_.Assign(user_domain));
  if (label_prefix != nullptr) FRAME_CHECK_HR(created->label_prefix_.Assign(label_prefix));
  FRAME_CHECK_HR(MapiMigrationStore::CreateInstance(store, created->store_wrapper_.Receive()));
  created->store_.Assign(store);
  created->cache_.Assign(cache);
  created->address_book_.Assign(address_book);
  created->address_cache_.Assign(address_cache);
  // May be null here: TranslateMessage creates a converter when it first needs one.
  created->converter_.Assign(converter);
  created->hidden_folders_ = hidden_folders;
  created->run_start_.dwLowDateTime = run_start_low;
  created->run_start_.dwHighDateTime = run_start_high;
  created->migration_guid_ = *migration_guid;
  // A null or unset date leaves the member as constructed. The message walk is later given the
  // member's address either way.
  if (start_date != nullptr && !start_date->unset()) FRAME_CHECK_HR(created->start_date_.SetDateTime(start_date));
  if (end_date != nullptr && !end_date->unset()) FRAME_CHECK_HR(created->end_date_.SetDateTime(end_date));
  created->extra_mail_folders_ = extra_mail_folders;
  // Needs store_ to be assigned already, since the lookups read the special folder ids through it.
  FRAME_CHECK_HR(created->InitSpecialFolderProperties());
  // The table is created even when no folder is excluded, because IsExcludeFolder asks for its
  // count without a null test.
  FRAME_CHECK_HR(HashTable::CreateInstance(false, created->excluded_folders_.Receive()));
  if (excluded_top_level_folders != nullptr) {
    for (const char16_t* name : *excluded_top_level_folders) {
      if (IsEmpty(name)) continue;
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Top Level Folder :%s: and all its sub-folders will not be migrated.", name);
      CoTaskMemStringW key;
      // Keys are stored in lower case, so "Archive" and "ARCHIVE" given by the user exclude the
      // same folder.
      FRAME_CHECK_HR(LowerCased(name, WideLength(name), &key));
      FRAME_CHECK_HR(created->excluded_folders_->AddKey(key.get(), static_cast<uint32_t>(key.Length())));
    }
  }
  *out = created.Detach();
  FRAME_RETURN();
}

// Fills special_folders_ for IsSpecialFolder. A folder the store does not have is logged and its
// slot stays empty, which SameEntryId treats as no match. Failing to copy an id that was found
// ends the creation of the controller.
HRESULT MigrationEmailUploadController::InitSpecialFolderProperties() {
  FRAME_BEGIN("MigrationEmailUploadController::InitSpecialFolderProperties", TRACE_CAT_EMAIL);
  ULONG cb = 0;
  LPENTRYID inbox = nullptr;
  // A null message class asks for the store's default receive folder, which is the Inbox. The
  // store allocates the returned id and the caller has to free it.
  if (SUCCEEDED(store_->GetReceiveFolder(nullptr, 0, &cb, &inbox, nullptr)) && inbox != nullptr && cb != 0) {
    // The id is copied before the buffer gets its owner, and the result is checked only
    // afterwards, so the early return on a failed copy frees the buffer too.
    const HRESULT copied = special_folders_[kInbox].InitFrom(cb, inbox);
    MAPIBufferPtr release(inbox);
    FRAME_CHECK_HR(copied);
  } else {
    // Also reached when the call succeeded but reported zero bytes, so a buffer that was handed
    // out is still freed.
    MAPIBufferPtr release(inbox);
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Migration source has no 'Inbox' system folder.");
  }
  bool found = false;
  // CopyStoreEntryId clears the flag on entry, so the same variable can serve both lookups without
  // being reset between them.
  FRAME_CHECK_HR(CopyStoreEntryId(&frame_, store_.get(), PR_IPM_SENTMAIL_ENTRYID, &special_folders_[kSentItems],
                                  &found));
  if (!found) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Migration source has no 'Sent Items' system folder.");
  FRAME_CHECK_HR(CopyStoreEntryId(&frame_, store_.get(), PR_IPM_WASTEBASKET_ENTRYID,
                                  &special_folders_[kDeletedItems], &found));
  if (!found) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Migration source has no 'Deleted Items' system folder.");
  MAPIBufferPtr drafts;
  if (SUCCEEDED(GetRootFolderEntryIdForType(store_.get(), PR_IPM_DRAFTS_ENTRYID,
                                            reinterpret_cast<SPropValue**>(drafts.Receive()))) &&
      drafts.get() != nullptr) {
    FRAME_CHECK_HR(special_folders_[kDrafts].InitFrom(static_cast<const SPropValue*>(drafts.get())));
  } else {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Migration source has no 'Drafts' system folder.");
  }
  // Cleared by hand because it still holds the answer for Deleted Items, and a stale true would
  // hide a missing Junk folder from the test below.
  found = false;
  if (FAILED(GetAdditionalRenFolderEntryIdUsingIndex(store_.get(), kRenJunkEmail, &found,
                                                     &special_folders_[kJunkEmail])) ||
      !found) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Migration source has no 'Junk' system folder.");
  }
  FRAME_CHECK_HR(InitializeSyncIssueFolders());
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::InitializeSyncIssueFolders() {
  FRAME_BEGIN("MigrationEmailUploadController::InitializeSyncIssueFolders", TRACE_CAT_EMAIL);
  // Each pair ties a position in the stored property to a slot of sync_issue_folders_, so the
  // slots need not follow the property's order.
  const struct {
    ULONG index;
    SyncIssueFolder slot;
  } kEntries[] = {{kRenConflicts, kConflicts},
                  {kRenSyncIssues, kSyncIssues},
                  {kRenLocalFailures, kLocalFailures},
                  {kRenServerFailures, kServerFailures}};
  for (const auto& entry : kEntries) {
    bool found = false;
    // A missing one stays empty.
    (void)GetAdditionalRenFolderEntryIdUsingIndex(store_.get(), entry.index, &found,
                                                  &sync_issue_folders_[entry.slot]);
  }
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::GetStore(IMigrationStore** store) {
  FRAME_BEGIN("MigrationEmailUploadController::GetStore", TRACE_CAT_EMAIL);
  if (store != nullptr) *store = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  // The caller receives its own reference and must release it; the controller keeps the wrapper
  // for its path lookups.
  store_wrapper_->AddRef();
  *store = store_wrapper_.get();
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::GetNamedPropCache(NamedPropCache** cache) {
  FRAME_BEGIN("MigrationEmailUploadController::GetNamedPropCache", TRACE_CAT_EMAIL);
  if (cache != nullptr) *cache = nullptr;
  FRAME_CHECK_ARG(cache != nullptr);
  FRAME_CHECK_HR(cache_.CopyTo(cache));
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::GetUploadFolders(IMigrationFolderIterator** folders) {
  FRAME_BEGIN("MigrationEmailUploadController::GetUploadFolders", TRACE_CAT_EMAIL);
  if (folders != nullptr) *folders = nullptr;
  FRAME_CHECK_ARG(folders != nullptr);
  RefPtr<IMAPIFolder> root;
  // The walk starts at the same root from which ShouldSkipEmailFolder measures paths, so folders
  // found by the walk have a path below it.
  FRAME_CHECK_HR(GetIPMRootFolder(store_.get(), root.Receive()));
  MapiMigrationFolderIterator* created = nullptr;
  FRAME_CHECK_HR(MapiMigrationFolderIterator::CreateInstance(this, root.get(), &created));
  *folders = created;
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::GetFolderAction(IMigrationFolder* folder, int32_t* special_kind,
                                                        bool* not_mail_folder) {
  FRAME_BEGIN("MigrationEmailUploadController::GetFolderAction", TRACE_CAT_EMAIL);
  if (special_kind != nullptr) *special_kind = kSpecialFolderNone;
  if (not_mail_folder != nullptr) *not_mail_folder = false;
  FRAME_CHECK_ARG(folder != nullptr);
  RefPtr<IMAPIFolder> mapi;
  FRAME_CHECK_HR(MapiFolderOf(folder, mapi.Receive()));
  // The overload requires both out pointers, so although the clearing above tolerates null, a null
  // one ends in an argument error.
  FRAME_CHECK_HR(GetFolderAction(mapi.get(), special_kind, not_mail_folder));
  FRAME_RETURN();
}

// Reports two independent facts: which special folder this is, and whether its kind is something
// other than mail. A folder of unknown kind counts as mail, while a home page folder (kind 6) does
// not. Both results are written only after both lookups succeeded; after a failure they read
// "none" and false.
HRESULT MigrationEmailUploadController::GetFolderAction(IMAPIFolder* folder, int32_t* special_kind,
                                                        bool* not_mail_folder) {
  FRAME_BEGIN("MigrationEmailUploadController::GetFolderAction", TRACE_CAT_EMAIL);
  if (special_kind != nullptr) *special_kind = kSpecialFolderNone;
  if (not_mail_folder != nullptr) *not_mail_folder = false;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(special_kind != nullptr);
  FRAME_CHECK_ARG(not_mail_folder != nullptr);
  int kind = kFolderKindUnknown;
  FRAME_CHECK_HR(GetFolderKind(folder, &kind));
  int32_t special = kSpecialFolderNone;
  FRAME_CHECK_HR(IsSpecialFolder(folder, &special));
  *not_mail_folder = kind != kFolderKindUnknown && kind != kFolderKindNote;
  *special_kind = special;
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::GetMessageAction(IMigrationFolder* folder, IMigrationMessage* message,
                                                         bool* skip, std::u16string* reason) {
  FRAME_BEGIN("MigrationEmailUploadController::GetMessageAction", TRACE_CAT_EMAIL);
  if (skip != nullptr) *skip = false;
  if (reason != nullptr) reason->clear();
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(skip != nullptr);
  // Only the MAPI message type can give up its IMessage. Another implementation of the interface
  // is refused as a bad argument instead of being cast blindly.
  auto* mapi_message = dynamic_cast<MapiMigrationMessage*>(message);
  FRAME_CHECK_ARG(mapi_message != nullptr);
  RefPtr<IMessage> mapi;
  FRAME_CHECK_HR(mapi_message->GetUnderlyingMessage(mapi.Receive()));
  MailFolderItemVerdict verdict;
  // The verdict rests on the message alone; the folder is checked for null but does not influence
  // the result. The reason is optional and is moved out of the local verdict.
  FRAME_CHECK_HR(JudgeMailFolderItem(mapi.get(), &verdict));
  *skip = !verdict.mail;
  if (reason != nullptr) *reason = std::move(verdict.reason);
  FRAME_RETURN();
}

void MigrationEmailUploadController::BoundMessageLoads() {
  // The service's limit, whatever the logging flags say: they never change
  // which mail migrates.
  const int32_t limit = FLAGS_max_msg_size_before_conversion_in_bytes;
  // A zero or negative flag becomes 0 before the cast. Without the test, -1 would turn into a huge
  // unsigned number.
  uint64_t bound = limit > 0 ? static_cast<uint64_t>(limit) : 0;
  // Opened for its failure record alone, a message may be larger, within a
  // bound of ours.
  if (wide_loads_) bound = std::max(bound, kFailureRecordLoadBytes);
  // The bound is set on the store, not on a message or folder, so it stays in force until this
  // method sets it again.
  SPropValue value{};
  value.ulPropTag = PR_MAX_MESSAGE_LOAD_BYTES;
  value.Value.li.QuadPart = static_cast<int64_t>(bound);
  // A store without the setting loads messages as it always did.
  const HRESULT hr = store_->SetProps(1, &value, nullptr);
  if (FAILED(hr)) {
    TRACE_LINE("MigrationEmailUploadController::BoundMessageLoads", TRACE_LEVEL_WARNING, TRACE_CAT_EMAIL,
               u"The store takes no bound on the bytes of one message (Error:%08x).", static_cast<uint32_t>(hr));
  }
}

// Switches between the ordinary bound and the wider one for failure records. The store is told at
// once, but only on a real change, so repeated calls with the same value cost nothing. A caller
// that passes true has to pass false later to get the ordinary bound back.
void MigrationEmailUploadController::WidenMessageLoads(bool wide) {
  if (wide_loads_ == wide) return;
  wide_loads_ = wide;
  BoundMessageLoads();
}

// The configured limit alone: widening the loads for failure records does not raise it.
uint64_t MigrationEmailUploadController::DeclaredSizeLimit() {
  if (FLAGS_max_msg_size_before_conversion_in_bytes <= 0) return 0;
  return static_cast<uint64_t>(FLAGS_max_msg_size_before_conversion_in_bytes);
}

// Either pointer may be null when the caller wants only one limit. Zero and negative flags are
// both reported as 0.
void MigrationEmailUploadController::GetMessageSizeLimits(uint64_t* before_conversion, uint64_t* after_conversion) {
  const auto bytes = [](int32_t limit) { return limit > 0 ? static_cast<uint64_t>(limit) : uint64_t{0}; };
  if (before_conversion != nullptr) *before_conversion = bytes(FLAGS_max_msg_size_before_conversion_in_bytes);
  if (after_conversion != nullptr) *after_conversion = bytes(FLAGS_max_msg_size_after_conversion_in_bytes);
}

HRESULT MigrationEmailUploadController::GetLetroLabels(IMigrationMessage* /*message*/, IMigrationFolder* /*folder*/,
                                                       uint32_t* /*label_flags*/, LabelList* /*labels*/) {
  // Adds no labels and leaves the out values untouched, so the caller must have initialised them.
  return S_OK;
}

// Builds the iterator in layers: the fetcher's walk over the folder, the wrapper that presents it
// as migration messages, and, if the folder is known to the user database, a filter on top. The
// caller gets the outermost layer.
HRESULT MigrationEmailUploadController::GetMessagesForUpload(IMigrationFolder* folder,
                                                             IMigrationMessageIterator** messages) {
  FRAME_BEGIN("MigrationEmailUploadController::GetMessagesForUpload", TRACE_CAT_EMAIL);
  if (messages != nullptr) *messages = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(messages != nullptr);
  RefPtr<IMAPIFolder> mapi;
  FRAME_CHECK_HR(MapiFolderOf(folder, mapi.Receive()));
  // The store's tags, resolved once for every folder's walk.
  RefPtr<SyncNamedPropTags> tags;
  if (cache_) FRAME_CHECK_HR(cache_->GetSyncNamedPropTags(tags.Receive()));
  // Set before the walk is created, so that the bound already holds when messages are opened. If
  // loads were widened earlier, they stay wide here.
  BoundMessageLoads();
  EmailIteratorParams params;
  // The guid and the dates are passed as addresses of this controller's members, and the tags as a
  // plain pointer from the local holder.
  params.guid = &migration_guid_;
  params.run_start = run_start_;
  params.whole_folder = whole_folders_;
  params.start_date = &start_date_;
  params.end_date = &end_date_;
  params.tags = tags.get();
  // Receives the guid the fetcher used; the value is not needed here.
  GUID used{};
  RefPtr<IMessageIterator> walk;
  FRAME_CHECK_HR(MigrationEmailFetcher::CreateEmailIterator(mapi.get(), false, params, &used, walk.Receive()));
  RefPtr<MapiMigrationMessageIterator> wrapped;
  FRAME_CHECK_HR(MapiMigrationMessageIterator::CreateInstance(walk.get(), wrapped.Receive()));
  // The user's database leaves out what it records as uploaded, stamps or
  // not: a run stopped between a message's row and its stamp recorded the
  // upload, and the message, still unstamped, would otherwise go up again.
  int32_t folder_id = 0;
  // The database test must come first, since FindRecordedFolder uses user_db_ without checking it.
  // A folder without a row, or one whose lookup fails, is walked unfiltered, so a database problem
  // does not keep its mail from being uploaded.
  if (!user_db_ || !FindRecordedFolder(folder, &folder_id)) {
    *messages = wrapped.Detach();
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(MigratedMessageFilter::CreateInstance(wrapped.get(), user_db_.get(), folder_id, messages));
  FRAME_RETURN();
}

// Must be called before GetMessagesForUpload for the filter to take effect; a null database leaves
// the filter off. The store name is the first part of the folder names looked up in the database
// and also appears in the report on repaired messages.
HRESULT MigrationEmailUploadController::SetMigratedItemsDb(IMigrationUserDb* user_db, const char16_t* store_name) {
  FRAME_BEGIN("MigrationEmailUploadController::SetMigratedItemsDb", TRACE_CAT_EMAIL);
  user_db_.Assign(user_db);
  FRAME_CHECK_HR(store_name_.Assign(store_name == nullptr ? u"" : store_name));
  FRAME_RETURN();
}

// Looks the folder up by the name "store/path". With the store name "Mail", the folder
// "Inbox/Work" is looked up as "Mail/Inbox/Work" and the root as "Mail/Root Folder". The database
// rows must be written in the same form, or nothing is found. A failure in any step gives the same
// false as a folder without a row.
bool MigrationEmailUploadController::FindRecordedFolder(IMigrationFolder* folder, int32_t* folder_id) {
  bool under_root = false;
  CoTaskMemStringW path;
  if (FAILED(store_wrapper_->GetFullFolderPath(folder, &under_root, path.Receive()))) return false;
  CoTaskMemStringW name;
  const char16_t* shown = path.get() == nullptr || path.get()[0] == u'\0' ? u"Root Folder" : path.get();
  if (FAILED(name.Format(u"%s/%s", store_name_.get(), shown))) return false;
  bool found = false;
  return SUCCEEDED(user_db_->GetFolderId(name.get(), &found, folder_id)) && found;
}

HRESULT MigrationEmailUploadController::TranslateMessage(IMigrationFolder* folder, IMigrationMessage* message,
                                                         IStream** mime) {
  FRAME_BEGIN("MigrationEmailUploadController::TranslateMessage", TRACE_CAT_EMAIL);
  if (mime != nullptr) *mime = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(mime != nullptr);
  auto* mapi_message = dynamic_cast<MapiMigrationMessage*>(message);
  FRAME_CHECK_ARG(mapi_message != nullptr);
  // The converter is created once and kept, so later messages reuse it.
  if (!converter_) FRAME_CHECK_HR(CreateMimeConverterSession(converter_.Receive()));
  RefPtr<IMAPIFolder> mapi_folder;
  RefPtr<IMessage> mapi;
  FRAME_CHECK_HR(MapiFolderOf(folder, mapi_folder.Receive()));
  FRAME_CHECK_HR(mapi_message->GetUnderlyingMessage(mapi.Receive()));
  // A new translator serves each message, while the converter, the caches and the address book are
  // shared between them. The size flags are read again each time.
  RefPtr<EmailMessageTranslator> translator(new (std::nothrow) EmailMessageTranslator(
      cache_.get(), converter_.get(), FLAGS_max_msg_size_before_conversion_in_bytes,
      FLAGS_max_msg_size_after_conversion_in_bytes, user_domain_.get(), address_cache_.get(), address_book_.get(),
      user_address_.get()));
  if (!translator) FRAME_FAIL(E_OUTOFMEMORY);
  // Must exist before Translate runs, because the questions put to it below concern what the store
  // reported during the conversion.
  StoreWarningScope warnings;
  // A failure here is an ordinary outcome for a single message, such as one that is too large, so
  // it raises no assertion. The stream is not cleared on this path: with 0x80041066 it may hold
  // the MIME text for the failure record, and the caller then owns it.
  FRAME_CHECK_HR_NO_ASSERT(translator->Translate(mapi_folder.get(), mapi.get(), mime));
  // A part the store could not read was left out of the MIME text: the
  // message fails, named, rather than go up without it.
  const std::vector<std::string> lost = warnings.LostParts();
  if (!lost.empty()) {
    for (const std::string& line : lost) {
      const std::u16string text = Utf8ToUtf16(line);
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"A part of the message cannot be read: %s", text.c_str());
    }
    // The text was converted without the lost part. It is released so that the caller cannot take
    // an incomplete message for a usable one, unlike the oversized case, where the text may be
    // kept.
    if (*mime != nullptr) {
      (*mime)->Release();
      *mime = nullptr;
    }
    FRAME_FAIL_NO_ASSERT(HR_MESSAGE_PART_UNREADABLE);
  }
  // A message read from repaired data goes up, named, so that no repair
  // passes unseen.
  if (warnings.HeardRepairedData()) TellRepairedMessage(folder, message);
  FRAME_RETURN();
}

// Returns nothing, because a problem in writing the report must not fail a message that converted
// well. Each detail is fetched on its own, and one that cannot be read is freed and passed on as
// null while the others are still shown.
void MigrationEmailUploadController::TellRepairedMessage(IMigrationFolder* folder, IMigrationMessage* message) {
  bool under_root = false;
  CoTaskMemStringW path;
  if (!store_wrapper_ || FAILED(store_wrapper_->GetFullFolderPath(folder, &under_root, path.Receive()))) path.Free();
  CoTaskMemStringW subject;
  if (FAILED(message->GetMessageSubject(subject.Receive()))) subject.Free();
  CoTaskMemStringW hex;
  BinaryValue id;
  if (SUCCEEDED(message->GetMessageId(&id))) (void)id.ToHexString(hex.Receive());
  const std::u16string line = RepairedItemLine(u"message", subject.get(), hex.get(), path.get(), store_name_.get());
  // The finished line is passed as an argument to "%s", not as the format itself, since a subject
  // may contain percent signs.
  TRACE_LINE("MigrationEmailUploadController::TranslateMessage", TRACE_LEVEL_WARNING, TRACE_CAT_EMAIL, u"%s",
             line.c_str());
  NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
}

HRESULT MigrationEmailUploadController::SameEntryId(const ENTRYIDPtr& known, ULONG cb, const ENTRYID* entry_id,
                                                    bool* same) {
  *same = false;
  // An empty slot means the store has no such folder, so it matches nothing and is not sent to the
  // comparison.
  if (known.get() == nullptr || known.size() == 0) return S_OK;
  // The store does the comparison because two entry ids for the same folder can differ in their
  // bytes; comparing memory would miss such matches.
  return CompareStoreEntryIds(store_.get(), known.size(), known.get(), cb, entry_id, same);
}

HRESULT MigrationEmailUploadController::IsSpecialFolder(IMAPIFolder* folder, int32_t* kind) {
  FRAME_BEGIN("MigrationEmailUploadController::IsSpecialFolder", TRACE_CAT_EMAIL);
  if (kind != nullptr) *kind = kSpecialFolderNone;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(kind != nullptr);
  SBinaryPtr entry_id;
  FRAME_CHECK_HR(GetPropertyBinary(folder, PR_ENTRYID, &entry_id));
  FRAME_CHECK_HR(IsSpecialFolder(entry_id.cb, reinterpret_cast<const ENTRYID*>(entry_id.lpb), kind));
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::IsSpecialFolder(ULONG cb, const ENTRYID* entry_id, int32_t* kind) {
  FRAME_BEGIN("MigrationEmailUploadController::IsSpecialFolder", TRACE_CAT_EMAIL);
  if (kind != nullptr) *kind = kSpecialFolderNone;
  FRAME_CHECK_ARG(entry_id != nullptr && cb != 0);
  FRAME_CHECK_ARG(kind != nullptr);
  const struct {
    SpecialFolder slot;
    int32_t kind;
  } kOrder[] = {{kInbox, kSpecialFolderInbox},
                {kSentItems, kSpecialFolderSentItems},
                {kDrafts, kSpecialFolderDrafts},
                {kDeletedItems, kSpecialFolderDeletedItems},
                {kJunkEmail, kSpecialFolderJunkEmail}};
  for (const auto& entry : kOrder) {
    bool same = false;
    // A failed comparison ends the lookup with an error instead of passing for "not special",
    // which could let Junk or Deleted Items through.
    FRAME_CHECK_HR(SameEntryId(special_folders_[entry.slot], cb, entry_id, &same));
    if (same) {
      *kind = entry.kind;
      break;
    }
  }
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::IsSyncIssueFolder(ULONG cb, const ENTRYID* entry_id, bool* sync_issue) {
  FRAME_BEGIN("MigrationEmailUploadController::IsSyncIssueFolder", TRACE_CAT_EMAIL);
  if (sync_issue != nullptr) *sync_issue = false;
  FRAME_CHECK_ARG(entry_id != nullptr && cb != 0);
  FRAME_CHECK_ARG(sync_issue != nullptr);
  // Slots left empty at creation give no match, so a store without these folders has none of its
  // folders skipped here.
  for (const ENTRYIDPtr& known : sync_issue_folders_) {
    bool same = false;
    FRAME_CHECK_HR(SameEntryId(known, cb, entry_id, &same));
    if (same) {
      *sync_issue = true;
      break;
    }
  }
  FRAME_RETURN();
}

// Only the first part of the path is looked up, so excluding a top-level folder excludes
// everything below it. For "Archive/2010/May" the scan stops at length 7 and the key is "archive";
// a folder "Inbox/Archive" gives "inbox" and is not affected.
HRESULT MigrationEmailUploadController::IsExcludeFolder(const char16_t* path, bool* excluded) {
  FRAME_BEGIN("MigrationEmailUploadController::IsExcludeFolder", TRACE_CAT_EMAIL);
  if (excluded != nullptr) *excluded = false;
  FRAME_CHECK_ARG(path != nullptr);
  FRAME_CHECK_ARG(excluded != nullptr);
  if (excluded_folders_->GetCount() == 0) FRAME_RETURN();
  size_t length = 0;
  while (path[length] != u'\0' && path[length] != u'/') ++length;
  CoTaskMemStringW top;
  // The lookup is compared with S_OK exactly, because S_FALSE is a success code too and SUCCEEDED
  // would take it for a hit.
  FRAME_CHECK_HR(LowerCased(path, length, &top));
  *excluded = excluded_folders_->Contains(top.get(), static_cast<uint32_t>(top.Length())) == S_OK;
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadController::IsHiddenFolder(IMAPIFolder* folder, bool* hidden) {
  FRAME_BEGIN("MigrationEmailUploadController::IsHiddenFolder", TRACE_CAT_EMAIL);
  if (hidden != nullptr) *hidden = false;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(hidden != nullptr);
  bool found = false;
  bool value = false;
  // A folder that does not carry the property counts as visible.
  FRAME_CHECK_HR(GetPropertyBool(folder, PR_ATTR_HIDDEN, &found, &value));
  *hidden = found && value;
  FRAME_RETURN();
}

// Runs its tests in a fixed order: special folders and home pages, sync issue folders, the root,
// the place in the tree and the excluded names, and last the hidden mark. The first test that
// decides ends the method, so an excluded folder stays out even when hidden folders are wanted.
HRESULT MigrationEmailUploadController::ShouldSkipEmailFolder(IMAPIFolder* folder, bool* skip) {
  FRAME_BEGIN("MigrationEmailUploadController::ShouldSkipEmailFolder", TRACE_CAT_EMAIL);
  if (skip != nullptr) *skip = false;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(skip != nullptr);
  int kind = kFolderKindUnknown;
  FRAME_CHECK_HR(GetFolderKind(folder, &kind));
  SBinaryPtr entry_id;
  FRAME_CHECK_HR(GetPropertyBinary(folder, PR_ENTRYID, &entry_id));
  const auto* id = reinterpret_cast<const ENTRYID*>(entry_id.lpb);
  int32_t special = kSpecialFolderNone;
  FRAME_CHECK_HR(IsSpecialFolder(entry_id.cb, id, &special));
  // Junk and Deleted Items are skipped unless their own bit is set in extra_mail_folders_; with
  // only the junk bit set, Junk goes on to the later tests and Deleted Items stops here. Home page
  // folders have no such option.
  if ((special == kSpecialFolderJunkEmail && (extra_mail_folders_ & kExtraMailFolderJunkEmail) == 0) ||
      (special == kSpecialFolderDeletedItems && (extra_mail_folders_ & kExtraMailFolderDeletedItems) == 0) ||
      kind == kFolderKindOutlookHomepage) {
    *skip = true;
    FRAME_RETURN();
  }
  bool sync_issue = false;
  FRAME_CHECK_HR(IsSyncIssueFolder(entry_id.cb, id, &sync_issue));
  if (sync_issue) {
    *skip = true;
    FRAME_RETURN();
  }
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR(GetIPMRootFolder(store_.get(), root.Receive()));
  bool same = false;
  FRAME_CHECK_HR(AreSameFolder(store_.get(), root.get(), folder, &same));
  // The root is kept without further tests: it is the starting point of the paths, so it has no
  // top-level name to look up.
  if (same) FRAME_RETURN();
  bool under_root = false;
  CoTaskMemStringW path;
  FRAME_CHECK_HR(GetFullMapiPathForFolder(store_.get(), root.get(), folder, &under_root, path.Receive()));
  bool excluded = false;
  // The names are checked only for a folder below the root, since the path is measured from there.
  // A folder outside the root is skipped by the next test whatever it is called.
  if (under_root) FRAME_CHECK_HR(IsExcludeFolder(path.IsNull() ? u"" : path.get(), &excluded));
  if (!under_root || excluded) {
    *skip = true;
    FRAME_RETURN();
  }
  // When hidden folders are wanted, the property need not be read at all.
  if (hidden_folders_) FRAME_RETURN();
  bool hidden = false;
  FRAME_CHECK_HR(IsHiddenFolder(folder, &hidden));
  if (hidden) {
    // The name is read only for the log line. This is the one skip the method logs, as the user
    // cannot see such a folder in the mail client.
    CoTaskMemStringW name;
    FRAME_CHECK_HR(GetPropertyString(folder, PR_DISPLAY_NAME_W, name.Receive()));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Skipping hidden folder: '%s'", name.get());
    *skip = true;
  }
  FRAME_RETURN();
}
