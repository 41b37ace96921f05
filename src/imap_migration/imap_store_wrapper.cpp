/*
 * Keeps one logged-in IMAP session per source user and walks that user's folders over it.
 * CreateInstance connects and builds the folder list; callers then alternate GetCurrent and
 * MoveNext, and GetCurrent selects the folder on the session, opens the databases and hands out a
 * folder wrapper. The methods share a belief about which mailbox is selected: selected_ and
 * libetpan's own note must agree with the server, so selects, failures and reconnects update them.
 * kinds_ and refusals_ run parallel to folders_ by index, so the list must not change after they
 * are filled.
 */
#include "imap_migration/imap_store_wrapper.h"

#include <libetpan/libetpan.h>
#include <stdlib.h>
#include <strings.h>

#include <new>
#include <string>
#include <unordered_set>

#include "imap_migration/imap_connection.h"
#include "imap_migration/imap_failure_report.h"
#include "imap_migration/imap_folder_wrapper.h"
#include "imap_migration/imap_list_reference.h"
#include "imap_migration/imap_migration.h"
#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_migration_db.h"
#include "imap_migration/imap_number_bounds.h"
#include "imap_migration/imap_sent_folder_names.h"
#include "imap_migration/libetpan_logging.h"
#include "imap_migration/modified_utf7.h"
#include "migration/email/label_limits.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/hash_table.h"

namespace {

bool IsSentName(const char* name) {
  for (const char* sent : SentFolderNames) {
    if (strcasecmp(name, sent) == 0) return true;
  }
  return false;
}

// The entry's selectability flag (libetpan's "single flag") is \Noselect.
bool IsNoselect(const mailimap_mailbox_list* entry) {
  const mailimap_mbx_list_flags* flags = entry->mb_flag;
  return flags != nullptr && flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG &&
         flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT;
}

// The kind an XLIST entry's first matching flag gives while that kind is
// still missing; -1 for none.
int32_t LetroKindOf(const mailimap_mailbox_list* entry, const bool found[3]) {
  // found is indexed by ImapFolderKind. A flag whose kind is already taken does not end the
  // search: the entry's later flags still get their turn. AllMail matches in any case, Trash and
  // Spam only as written here.
  if (entry->mb_flag == nullptr || entry->mb_flag->mbf_oflags == nullptr) return -1;
  for (clistiter* it = clist_begin(entry->mb_flag->mbf_oflags); it != nullptr; it = clist_next(it)) {
    const auto* flag = static_cast<const mailimap_mbx_list_oflag*>(clist_content(it));
    if (flag->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || flag->of_flag_ext == nullptr) continue;
    if (strcasecmp(flag->of_flag_ext, "AllMail") == 0 && !found[kImapFolderAllMail]) return kImapFolderAllMail;
    if (strcmp(flag->of_flag_ext, "Trash") == 0 && !found[kImapFolderTrash]) return kImapFolderTrash;
    if (strcmp(flag->of_flag_ext, "Spam") == 0 && !found[kImapFolderSpam]) return kImapFolderSpam;
  }
  return -1;
}

// Moves a libetpan list's entries into the vector and frees the list.
void TakeEntries(clist* list, std::vector<mailimap_mailbox_list*>* entries) {
  if (list == nullptr) return;
  for (clistiter* it = clist_begin(list); it != nullptr; it = clist_next(it)) {
    entries->push_back(static_cast<mailimap_mailbox_list*>(clist_content(it)));
  }
  // clist_free releases the list's cells but not what they point to, so each entry now belongs to
  // the vector and needs its own mailimap_mailbox_list_free.
  clist_free(list);
}

}  // namespace

// Works on indices and leaves the names alone. For INBOX, Work, Sent the order 0, 1, 2 becomes 1,
// 2, 0 when INBOX moves to the end, then 2, 1, 0 when Sent moves to the front.
std::vector<size_t> SentFirstInboxLastOrder(const std::vector<std::string>& raw_names) {
  std::vector<size_t> order;
  for (size_t i = 0; i < raw_names.size(); ++i) order.push_back(i);
  if (raw_names.size() < 2) return order;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t inbox = kNone;
  size_t sent = kNone;
  // The scan stops once both entries are known. Of several names in the sent table, the last one
  // before INBOX wins; if none precedes INBOX, the first one after it does. Without an INBOX the
  // whole list is scanned and the last match stays.
  for (size_t i = 0; i < raw_names.size(); ++i) {
    if (strcasecmp(raw_names[i].c_str(), "inbox") == 0) {
      inbox = i;
      if (sent != kNone) break;
    } else if (IsSentName(raw_names[i].c_str())) {
      sent = i;
      if (inbox != kNone) break;
    }
  }
  // Only when no full name matched does a part of a name count, and here the first match wins. The
  // search knows two spellings, so "SENT" inside a longer name is not found.
  if (sent == kNone) {
    for (size_t i = 0; i < raw_names.size() && sent == kNone; ++i) {
      if (raw_names[i].find("Sent") != std::string::npos || raw_names[i].find("sent") != std::string::npos) sent = i;
    }
  }
  if (inbox != kNone) {
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(inbox));
    order.push_back(inbox);
  } else {
    TRACE_LINE("IMAPStoreWrapper::MoveInboxToEndOfFolderListAndSentToBeginning", TRACE_LEVEL_INFO,
               TRACE_CAT_MIGRATION, u"INBOX NOT moved to the end of folder list");
  }
  if (sent != kNone) {
    // Removing INBOX may have shifted the positions, so the sent entry is looked up by its value
    // and not by its position.
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == sent) {
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    order.insert(order.begin(), sent);
  } else {
    TRACE_LINE("IMAPStoreWrapper::MoveInboxToEndOfFolderListAndSentToBeginning", TRACE_LEVEL_INFO,
               TRACE_CAT_MIGRATION, u"Sent items NOT moved to the beginning of folder list");
  }
  return order;
}

IMAPStoreWrapper::IMAPStoreWrapper() = default;

IMAPStoreWrapper::~IMAPStoreWrapper() {
  kinds_.clear();
  // The vector holds plain pointers that the store owns, so clearing it alone would not free the
  // entries.
  for (mailimap_mailbox_list* entry : folders_) mailimap_mailbox_list_free(entry);
  folders_.clear();
  if (storage_ != nullptr) {
    mailstorage_disconnect(storage_);
    mailstorage_free(storage_);
    storage_ = nullptr;
  }
  config_.Release();
  excluded_.Release();
  user_db_.Release();
}

bool IMAPStoreWrapper::IsLetroImapHost(const char* host) { return IsLetroImapHostName(host); }

HRESULT IMAPStoreWrapper::CreateInstance(const char16_t* user, IMAPMigrationConfig* config,
                                         IMAPStoreWrapper** wrapper) {
  FRAME_BEGIN("IMAPStoreWrapper::CreateInstance", TRACE_CAT_MIGRATION);
  if (wrapper != nullptr) *wrapper = nullptr;
  FRAME_CHECK_ARG(user != nullptr && user[0] != u'\0' && config != nullptr && wrapper != nullptr);
  ServerMigrationParams* params = config->params();
  const std::string host = Utf16ToUtf8(params->source_server);
  mailstorage* storage = mailstorage_new(nullptr);
  if (storage == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  const HRESULT connected = ConnectToSourceImapServer(user, config, storage, true);
  if (FAILED(connected)) {
    mailstorage_free(storage);
    FRAME_FAIL_NO_ASSERT(connected);
  }
  RefPtr<IMAPStoreWrapper> created(new (std::nothrow) IMAPStoreWrapper());
  if (!created) {
    mailstorage_disconnect(storage);
    mailstorage_free(storage);
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  // From here on the wrapper owns the storage. A later failure drops the last reference to the
  // wrapper, and its destructor disconnects and frees the storage; freeing it here as well would
  // free it twice.
  created->storage_ = storage;
  // selected_ must mirror the mailbox open on the server, because SelectFolder skips the SELECT
  // when the names match. A connect with true as its last argument is counted as a selection of
  // INBOX, here and after the reconnects.
  created->selected_ = "INBOX";
  created->selections_ = 1;
  created->config_.Assign(config);
  created->administrator_login_ = config->IsAdminLoginEnabled();
  created->letro_ = IsLetroImapHost(host.c_str());
  created->search_caps_ = params->imap_search_caps;
  if (created->letro_) {
    FRAME_CHECK_HR(HashTable::CreateInstance(true, created->excluded_.Receive()));
    for (const std::u16string& folder : params->excluded_folders) {
      // The key length counts the terminating null: "Work" is added with length 5. For other
      // servers excluded_ stays null and is handed to the folder wrappers that way.
      FRAME_CHECK_HR(created->excluded_->AddKey(folder.c_str(), static_cast<uint32_t>(folder.size() + 1)));
      TRACE_LINE("IMAPStoreWrapper::CreateInstance", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
                 u"Top Level Folder :%s: and all its sub-folders will not be migrated.", folder.c_str());
    }
  }
  created->wide_user_ = user;
  created->user_name_ = Utf16ToUtf8(user);
  if (!params->imap_path_prefix.empty()) {
    created->list_reference_ = ExpandListReference(params->imap_path_prefix, created->wide_user_);
  }
  // Needs letro_, search_caps_, list_reference_ and administrator_login_ already set: they choose
  // the listing command, its reference and which entries the filter keeps.
  FRAME_CHECK_HR(created->InitFolderList());
  created->estimation_running_ = config->estimation_running();
  created->estimation_finished_ = config->estimation_finished();
  // Done before the wrapper is handed out, so no GetCurrent of this store has opened the
  // estimation database yet.
  if (created->estimation_running_) FRAME_CHECK_HR(created->DeleteEstimationDB());
  *wrapper = created.Detach();
  FRAME_RETURN();
}

HRESULT IMAPStoreWrapper::Reset() {
  cursor_ = 0;
  return S_OK;
}

HRESULT IMAPStoreWrapper::MoveNext(bool* has_current) {
  FRAME_BEGIN("IMAPStoreWrapper::MoveNext", TRACE_CAT_MIGRATION);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  // The cursor already stands on the first folder after creation, so a caller reads with
  // GetCurrent before the first MoveNext. With three folders it goes 1, 2, 3 and stays at 3, with
  // has_current true, true, false. In an empty list it stays at 0 and gives false.
  if (cursor_ < folders_.size()) ++cursor_;
  *has_current = cursor_ < folders_.size();
  FRAME_RETURN();
}

// Includes the folders with a refused name, since they stay in the list and fail only in
// GetCurrent.
HRESULT IMAPStoreWrapper::GetFolderCount(int32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = static_cast<int32_t>(folders_.size());
  return S_OK;
}

std::vector<std::string> IMAPStoreWrapper::FolderNames() const {
  std::vector<std::string> names;
  for (const mailimap_mailbox_list* entry : folders_) names.emplace_back(entry->mb_name);
  return names;
}

HRESULT IMAPStoreWrapper::InitFolderList() {
  FRAME_BEGIN("IMAPStoreWrapper::InitFolderList", TRACE_CAT_MIGRATION);
  if (!folders_.empty()) FRAME_RETURN();
  if (storage_ == nullptr || storage_->sto_session == nullptr) FRAME_FAIL(E_FAIL);
  // This list takes no reference and is neither reordered nor filtered. refusals_ stays empty as
  // well, which is why GetCurrent compares the cursor with its size before reading it.
  if (letro_) {
    FRAME_CHECK_HR(InitEssentialFolderListForLetro());
    cursor_ = 0;
    FRAME_RETURN();
  }
  // The reference goes on the wire in modified UTF-7, like every name.
  const std::string reference =
      (search_caps_ & 0x20) != 0 ? EncodeModifiedUtf7(list_reference_) : std::string();
  clist* list = nullptr;
  int r = ListAll(reference, &list);
  // Only a lost connection is worth a second LIST, and only one; another error goes straight to
  // the report below.
  if (r != MAILIMAP_NO_ERROR && IsLibetpanConnectionLoss(ImapProtocolToDriverCode(r))) {
    // The connection broke in the middle of the answer (a restart, a cut):
    // connect once more and list again.
    TRACE_LINE("IMAPStoreWrapper::InitFolderList", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"The folder list was cut off; reconnecting to IMAP server.");
    mailstorage_disconnect(storage_);
    // Cleared before the connect, so that a failed one leaves no mailbox name behind that the
    // server no longer has open.
    selected_.clear();
    FRAME_CHECK_HR_NO_ASSERT(ConnectToSourceImapServer(wide_user_.c_str(), config_.get(), storage_, true));
    selected_ = "INBOX";
    ++selections_;
    r = ListAll(reference, &list);
  }
  if (r != MAILIMAP_NO_ERROR) {
    if (list != nullptr) mailimap_list_result_free(list);
    FRAME_FAIL_NO_ASSERT(ReportLibetpanFailure(ImapProtocolToDriverCode(r), nullptr));
  }
  TakeEntries(list, &folders_);
  FRAME_CHECK_HR(MoveInboxToEndOfFolderListAndSentToBeginning());
  FRAME_CHECK_HR(FilterInvalidFolders());
  // Must come last: refusals_ is matched to folders_ by index, so reordering or filtering
  // afterwards would pin a refusal on the wrong folder. The final order also decides which of two
  // folders with the same shown name is the earlier one.
  FindRefusedNames();
  cursor_ = 0;
  FRAME_RETURN();
}

void IMAPStoreWrapper::FindRefusedNames() {
  refusals_.assign(folders_.size(), nullptr);
  std::unordered_set<std::u16string> shown;
  for (size_t i = 0; i < folders_.size(); ++i) {
    std::u16string name;
    // The slot is passed along to receive the reason. A name refused here never enters shown, so
    // it cannot make a later folder a duplicate.
    if (!DecodeFolderNameExactly(folders_[i]->mb_name, &name, &refusals_[i])) continue;
    ShowDelimiterAsSlash(&name, folders_[i]->mb_delimiter);
    // Its label (the name below the reference) would be beyond the service's
    // limits: no label of it is ever asked for.
    if (name.size() > kMaxLabelNameChars + list_reference_.size() ||
        LabelLevels(name) > kMaxLabelLevels + LabelLevels(list_reference_)) {
      // name still contains the reference while the label does not, so the limits are raised by
      // the reference's own length and levels. A reference of 8 characters allows a name of
      // kMaxLabelNameChars + 8.
      refusals_[i] = "it is longer or deeper than a label may be";
    } else if (!shown.insert(name).second) {
      // insert reports false for a name already present, so the first folder keeps the name and
      // the later ones are refused.
      refusals_[i] = "an earlier folder is shown under the same name";
    }
  }
}

int IMAPStoreWrapper::ListAll(const std::string& reference, clist** list) {
  *list = nullptr;
  if (storage_->sto_session == nullptr) return MAILIMAP_ERROR_STREAM;
  EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
  mailimap* imap = static_cast<imap_session_state_data*>(storage_->sto_session->sess_data)->imap_session;
  // In IMAP the pattern "*" also matches across hierarchy delimiters, unlike "%", so one request
  // brings the subfolders of every depth.
  const int r = mailimap_list(imap, reference.c_str(), "*", list);
  capture.Trace(TRACE_LEVEL_ALWAYS);
  return r;
}

HRESULT IMAPStoreWrapper::InitEssentialFolderListForLetro() {
  FRAME_BEGIN("IMAPStoreWrapper::InitEssentialFolderListForLetro", TRACE_CAT_MIGRATION);
  clist* list = nullptr;
  int r = MAIL_NO_ERROR;
  {
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
    mailimap* imap = static_cast<imap_session_state_data*>(storage_->sto_session->sess_data)->imap_session;
    r = mailimap_xlist(imap, "", "*", &list);
    capture.Trace(TRACE_LEVEL_ALWAYS);
  }
  if (r != MAILIMAP_NO_ERROR) {
    if (list != nullptr) mailimap_list_result_free(list);
    FRAME_FAIL_NO_ASSERT(ReportLibetpanFailure(ImapProtocolToDriverCode(r), nullptr));
  }
  std::vector<mailimap_mailbox_list*> entries;
  TakeEntries(list, &entries);
  bool found[3] = {false, false, false};
  for (mailimap_mailbox_list* entry : entries) {
    // The first entry of each kind is kept, so at most three remain. With the flags AllMail,
    // Trash, AllMail in that order, the first two give kinds 0 and 2 and the third entry is freed.
    // Each entry is either freed or moved to folders_, and kinds_ grows with folders_ to keep the
    // indices matched.
    const bool all_found = found[0] && found[1] && found[2];
    const int32_t kind = all_found ? -1 : LetroKindOf(entry, found);
    if (kind < 0) {
      mailimap_mailbox_list_free(entry);
      continue;
    }
    found[kind] = true;
    folders_.push_back(entry);
    kinds_.push_back(kind);
  }
  FRAME_RETURN();
}

HRESULT IMAPStoreWrapper::MoveInboxToEndOfFolderListAndSentToBeginning() {
  const std::vector<size_t> order = SentFirstInboxLastOrder(FolderNames());
  std::vector<mailimap_mailbox_list*> ordered;
  ordered.reserve(order.size());
  // The order holds each index exactly once. A missing index would leak its entry, and a repeated
  // one would have the destructor free it twice.
  for (size_t index : order) ordered.push_back(folders_[index]);
  folders_ = std::move(ordered);
  return S_OK;
}

HRESULT IMAPStoreWrapper::FilterInvalidFolders() {
  FRAME_BEGIN("IMAPStoreWrapper::FilterInvalidFolders", TRACE_CAT_MIGRATION);
  std::vector<mailimap_mailbox_list*> kept;
  HRESULT hr = S_OK;
  size_t i = 0;
  for (; i < folders_.size() && SUCCEEDED(hr); ++i) {
    mailimap_mailbox_list* entry = folders_[i];
    bool include = false;
    if (!IsNoselect(entry)) {
      std::u16string name;
      hr = IMAPFolderWrapper::ConvertFolderName(entry->mb_name, &name);
      // Name and reference must use the same separator before they are compared. Only the include
      // answer is used here; the relative path is dropped with its holder.
      std::u16string reference = list_reference_;
      ShowDelimiterAsSlash(&name, entry->mb_delimiter);
      ShowDelimiterAsSlash(&reference, entry->mb_delimiter);
      CoTaskMemStringW relative;
      if (SUCCEEDED(hr)) {
        hr = IMAPMigration::GetIMAPFullPath(name.c_str(), reference.c_str(), administrator_login_, &include,
                                            relative.Receive());
      }
    }
    if (include) {
      kept.push_back(entry);
    } else if (SUCCEEDED(hr)) {
      mailimap_mailbox_list_free(entry);
    } else {
      // Cancels the loop's ++i, so the tail copy below starts at the failed entry. If index 2 of 4
      // fails, i goes to 1 and back to 2, and entries 2 and 3 are kept. At index 0 the unsigned
      // value wraps round and returns to 0.
      --i;  // the entry that failed stays in the list
    }
  }
  for (; i < folders_.size(); ++i) kept.push_back(folders_[i]);
  folders_ = std::move(kept);
  // Checked only after folders_ holds the kept entries: returning earlier would leave pointers to
  // freed entries for the destructor to free again.
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

HRESULT IMAPStoreWrapper::DeleteEstimationDB() {
  FRAME_BEGIN("IMAPStoreWrapper::DeleteEstimationDB", TRACE_CAT_MIGRATION);
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(IMAPMigrationDB::GetDbPath(folder.Receive()));
  std::string name;
  FRAME_CHECK_HR(IMAPMigrationDB::GetEstimationFileName(user_name_.c_str(), &name));
  // Name and folder are obtained just as OpenDatabases obtains them for the estimation database;
  // the two must stay in step, or the wrong file would be deleted.
  FRAME_CHECK_HR(IMAPMigrationDB::DeleteDb(name.c_str(), Utf16ToUtf8(folder.get()).c_str()));
  FRAME_RETURN();
}

HRESULT IMAPStoreWrapper::OpenDatabases(IMAPMigrationDB** estimation) {
  FRAME_BEGIN("IMAPStoreWrapper::OpenDatabases", TRACE_CAT_MIGRATION);
  *estimation = nullptr;
  CoTaskMemStringW wide_folder;
  FRAME_CHECK_HR(IMAPMigrationDB::GetDbPath(wide_folder.Receive()));
  const std::string folder = Utf16ToUtf8(wide_folder.get());
  if (!user_db_) FRAME_CHECK_HR(IMAPMigrationDB::CreateInstance(user_name_.c_str(), folder.c_str(), user_db_.Receive()));
  RefPtr<IMAPMigrationDB> found;
  FRAME_CHECK_HR(config_->GetEstimationDb(wide_user_.c_str(), found.Receive()));
  // The configuration keeps one estimation database per user. The first folder creates and
  // registers it and later folders find it there, while user_db_ is opened once and kept by the
  // store.
  if (!found) {
    std::string name;
    FRAME_CHECK_HR(IMAPMigrationDB::GetEstimationFileName(user_name_.c_str(), &name));
    FRAME_CHECK_HR(IMAPMigrationDB::CreateInstance(name.c_str(), folder.c_str(), found.Receive()));
    FRAME_CHECK_HR(config_->AddEstimationDb(wide_user_.c_str(), found.get()));
  }
  *estimation = found.Detach();
  FRAME_RETURN();
}

HRESULT IMAPStoreWrapper::AttachFolder(mailfolder* folder) {
  if (storage_ == nullptr || storage_->sto_session == nullptr) return E_FAIL;
  if (folder->fld_session == storage_->sto_session) return S_OK;
  // A folder still tied to another session has to leave it before its fields are overwritten.
  if (folder->fld_session != nullptr) mailfolder_disconnect(folder);
  if (clist_append(storage_->sto_shared_folders, folder) < 0) return E_OUTOFMEMORY;
  folder->fld_session = storage_->sto_session;
  // Marks the session as borrowed, so that disconnecting the folder only takes it off the
  // storage's list and does not log the session out. fld_pos is the cell used for that removal; it
  // is the last cell only because the append came just before.
  folder->fld_shared_session = 1;
  folder->fld_pos = clist_end(storage_->sto_shared_folders);
  return S_OK;
}

void IMAPStoreWrapper::ForgetSelection() {
  selected_.clear();
  if (storage_ == nullptr || storage_->sto_session == nullptr) return;
  // libetpan's driver skips a SELECT of the mailbox it believes selected.
  auto* state = static_cast<imap_session_state_data*>(storage_->sto_session->sess_data);
  // The driver allocated this string on the C heap, so free is its counterpart. The null pointer
  // then tells the driver that no mailbox is selected.
  free(state->imap_mailbox);
  state->imap_mailbox = nullptr;
}

HRESULT IMAPStoreWrapper::SelectFolder(mailfolder* folder) {
  FRAME_BEGIN("IMAPStoreWrapper::SelectFolder", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr && folder->fld_pathname != nullptr);
  if (storage_ == nullptr) FRAME_FAIL(E_FAIL);
  if (storage_->sto_session == nullptr) {
    // A reconnect failed before: try once more rather than letting libetpan
    // open a connection of its own.
    FRAME_CHECK_HR_NO_ASSERT(ReconnectToImapServer(&folder));
    // The reconnect has already attached and selected the folder, so nothing is left to do.
    FRAME_RETURN();
  }
  // Comes before the name check, because a folder needs the session even when its mailbox is the
  // selected one and no SELECT follows.
  FRAME_CHECK_HR(AttachFolder(folder));
  if (selected_ == folder->fld_pathname) FRAME_RETURN();
  int r = MAIL_NO_ERROR;
  {
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES);
    r = mailfolder_connect(folder);
    // The counts are read from the captured answer, so this must run while capture is alive.
    // selected_ is set only after the check has passed.
    if (r == MAIL_NO_ERROR) FRAME_CHECK_HR_NO_ASSERT(CheckSelectedCounts(folder, capture));
  }
  if (r == MAIL_NO_ERROR) {
    selected_ = folder->fld_pathname;
    ++selections_;
    FRAME_RETURN();
  }
  // In IMAP a failed SELECT leaves no mailbox selected, not even the previous one, so the old name
  // must not let a later call skip its SELECT.
  ForgetSelection();
  std::u16string name;
  FRAME_CHECK_HR(IMAPFolderWrapper::ConvertFolderName(folder->fld_pathname, &name));
  TRACE_LINE("IMAPStoreWrapper::SelectFolder", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
             u"Failed to connect to folder %s", name.c_str());
  // A login error or a lost connection can be cured by a new session. Other errors concern this
  // mailbox and are reported without a reconnect.
  if (r == MAIL_ERROR_LOGIN || IsLibetpanConnectionLoss(r)) {
    FRAME_CHECK_HR_NO_ASSERT(ReconnectToImapServer(&folder));
    FRAME_RETURN();
  }
  FRAME_FAIL_NO_ASSERT(ReportLibetpanFailure(r, nullptr));
}

HRESULT IMAPStoreWrapper::CheckSelectedCounts(mailfolder* folder, const EnableLibetpanLogging& capture) {
  // An empty result means that every number fits. One that does not would mislead the reader of
  // the folder: 4294967301 cut to 32 bits is 5.
  const std::string beyond = FindNumberBeyond32Bits(capture.ReceivedText());
  if (beyond.empty()) return S_OK;
  // libetpan kept the number cut to 32 bits: the folder is not walked by it.
  ForgetSelection();
  return ReportNumberBeyond32Bits(folder->fld_pathname, beyond);
}

// Unlike CheckSelectedCounts, this leaves the selection as it is.
HRESULT IMAPStoreWrapper::CheckAnswerNumbers(const char* raw_folder, const EnableLibetpanLogging& capture) {
  const std::string beyond = FindNumberBeyond32Bits(capture.ReceivedText());
  return beyond.empty() ? S_OK : ReportNumberBeyond32Bits(raw_folder, beyond);
}

HRESULT IMAPStoreWrapper::ReportNumberBeyond32Bits(const char* raw_folder, const std::string& number) {
  const std::u16string shown = VisibleFolderName(DecodeModifiedUtf7(raw_folder != nullptr ? raw_folder : ""));
  const std::u16string line = u"Failure: Folder \"" + shown + u"\" of user=" + VisibleFolderName(wide_user_) +
                              u" is not migrated: the server answered a number beyond 32 bits (" +
                              VisibleFolderName(Utf8ToUtf16(number)) + u"), a protocol error of the server.";
  TRACE_LINE("IMAPStoreWrapper::ReportNumberBeyond32Bits", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"%s",
             line.c_str());
  NotifyGlobalOutputWriter(47, line.c_str());
  return kImapCountBeyondBounds;
}

HRESULT IMAPStoreWrapper::ReconnectToImapServer(mailfolder** folder) {
  FRAME_BEGIN("IMAPStoreWrapper::ReconnectToImapServer", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr && *folder != nullptr);
  if (storage_ == nullptr) FRAME_FAIL(E_FAIL);
  TRACE_LINE("IMAPStoreWrapper::ReconnectToImapServer", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
             u"Reconnecting to IMAP server.");
  // The folder leaves the old session while that session still exists; after that the storage can
  // be disconnected and connected again.
  mailfolder_disconnect(*folder);
  mailstorage_disconnect(storage_);
  selected_.clear();
  HRESULT hr = ConnectToSourceImapServer(wide_user_.c_str(), config_.get(), storage_, true);
  if (SUCCEEDED(hr)) {
    selected_ = "INBOX";
    // A successful reconnect adds two to the counter, one for INBOX and one for the folder. The
    // value shows that something was selected since the last look, not how many folders were
    // opened.
    ++selections_;
    hr = AttachFolder(*folder);
  }
  if (SUCCEEDED(hr)) {
    int r = MAIL_NO_ERROR;
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
    r = mailfolder_connect(*folder);
    if (r == MAIL_NO_ERROR) {
      const HRESULT counted = CheckSelectedCounts(*folder, capture);
      // A count beyond the bounds is returned as it is, whereas a failed connect, attach or select
      // ends in kImapConnectionLost. The fault lies in the server's answer about this folder, so
      // running the user again is not asked for.
      if (FAILED(counted)) FRAME_FAIL_NO_ASSERT(counted);
      selected_ = (*folder)->fld_pathname;
      ++selections_;
    } else {
      ForgetSelection();
      hr = ReportLibetpanFailure(r, &capture);
    }
  }
  // The connection is lost for good; the engine runs the user again.
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(kImapConnectionLost);
  FRAME_RETURN();
}

HRESULT IMAPStoreWrapper::GetCurrent(IMAPFolderWrapper** folder_wrapper) {
  FRAME_BEGIN("IMAPStoreWrapper::GetCurrent", TRACE_CAT_MIGRATION);
  if (folder_wrapper != nullptr) *folder_wrapper = nullptr;
  FRAME_CHECK_ARG(folder_wrapper != nullptr);
  if (cursor_ >= folders_.size()) FRAME_FAIL(E_FAIL);
  const mailimap_mailbox_list* entry = folders_[cursor_];
  if (cursor_ < refusals_.size() && refusals_[cursor_] != nullptr) {
    // Never selected: its messages would land under another folder's label
    // or database key.
    const std::u16string shown = VisibleFolderName(DecodeModifiedUtf7(entry->mb_name));
    const std::u16string line = u"Failure: Folder \"" + shown + u"\" of user=" + wide_user_ +
                                u" is not migrated: " + Utf8ToUtf16(refusals_[cursor_]) + u".";
    TRACE_LINE("IMAPStoreWrapper::GetCurrent", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"%s", line.c_str());
    NotifyGlobalOutputWriter(47, line.c_str());
    FRAME_FAIL_NO_ASSERT(kImapFolderNameRefused);
  }
  // This method owns the folder until the wrapper has been created. Only the failure branch below
  // frees it; after success it stays with the wrapper.
  mailfolder* folder = mailfolder_new(storage_, entry->mb_name, nullptr);
  if (folder == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  HRESULT hr = SelectFolder(folder);
  RefPtr<IMAPMigrationDB> estimation;
  if (SUCCEEDED(hr)) hr = OpenDatabases(estimation.Receive());
  RefPtr<IMAPFolderWrapper> created;
  if (SUCCEEDED(hr)) {
    hr = IMAPFolderWrapper::CreateInstance(this, entry->mb_name, entry->mb_delimiter, folder, user_db_.get(),
                                           estimation.get(), estimation_running_, estimation_finished_, search_caps_,
                                           letro_, excluded_.get(), &list_reference_, created.Receive());
  }
  if (FAILED(hr)) {
    // Takes the folder off the storage's shared list before its memory goes; otherwise the list
    // would keep a pointer to freed memory.
    mailfolder_disconnect(folder);
    mailfolder_free(folder);
    // A connection loss from any of the steps above becomes the one result on which the engine
    // runs the user again; other failures pass unchanged.
    FRAME_FAIL_NO_ASSERT(IsLibetpanConnectionLossResult(hr) ? kImapConnectionLost : hr);
  }
  // An all-mail folder gets false for both flags.
  if (letro_ && cursor_ < kinds_.size()) {
    created->is_spam = kinds_[cursor_] == kImapFolderSpam;
    created->is_trash = kinds_[cursor_] == kImapFolderTrash;
  }
  *folder_wrapper = created.Detach();
  FRAME_RETURN();
}

HRESULT IMAPStoreWrapper::CreateStorageAndConnectToImapServer(const char16_t* user, IMAPMigrationConfig* config,
                                                              mailstorage** storage) {
  FRAME_BEGIN("IMAPStoreWrapper::CreateStorageAndConnectToImapServer", TRACE_CAT_MIGRATION);
  if (storage != nullptr) *storage = nullptr;
  FRAME_CHECK_ARG(user != nullptr && user[0] != u'\0' && config != nullptr && storage != nullptr);
  mailstorage* created = mailstorage_new(nullptr);
  if (created == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *storage = created;
  // *storage is already set here, so it is null only after bad arguments or a failed allocation,
  // and the caller must release it after a failed connect too.
  FRAME_CHECK_HR_NO_ASSERT(ConnectToSourceImapServer(user, config, created, false));
  FRAME_RETURN();
}

HRESULT IMAPStoreWrapper::DisconnectFromImapServer(mailstorage* storage) {
  // Null is accepted, so a caller can pass on whatever CreateStorageAndConnectToImapServer left in
  // its pointer.
  if (storage != nullptr) {
    mailstorage_disconnect(storage);
    mailstorage_free(storage);
  }
  return S_OK;
}
