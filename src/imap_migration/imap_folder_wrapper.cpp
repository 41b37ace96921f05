/*
 * Presents one selected IMAP folder as a window of message UIDs still to migrate, and fetches the
 * messages behind them. InitWithMessageFilter fills uids_ from a server search or from the
 * estimation database, then removes what was migrated before; GetCurrent reads the window's flags
 * once and fetches the message at the cursor. The UIDs are heap values held by the list, so code
 * that removes one must free it. They have a meaning only under the folder's UIDVALIDITY, which is
 * therefore checked after a new selection. Search, flags read and fetch each reconnect once when
 * the connection is gone.
 */
#include "imap_migration/imap_folder_wrapper.h"

#include <libetpan/libetpan.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "imap_migration/imap_failure_report.h"
#include "imap_migration/imap_message_size_limit.h"
#include "imap_migration/imap_message_wrapper.h"
#include "imap_migration/imap_migration_db.h"
#include "imap_migration/imap_search_keys.h"
#include "imap_migration/imap_store_wrapper.h"
#include "imap_migration/letro_libetpan_utils.h"
#include "imap_migration/libetpan_logging.h"
#include "imap_migration/libetpan_uids.h"
#include "imap_migration/modified_utf7.h"
#include "migration/engine/migration_output_writer.h"
#include "platform/code_page.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/hash_table.h"

namespace {

// The label fetch of the mail service asks for this many UIDs at most.
constexpr uint32_t kLabelBatch = 50;

clist* NewEmptyUidList() { return clist_new(); }

// Frees the cells and the UIDs they point to; clist_free, used where UIDs move to another list,
// frees the cells alone.
void FreeUidList(clist* uids) {
  if (uids != nullptr) mailimap_search_result_free(uids);
}

// Drops (and frees) every entry of the list whose UID is in `seen` or came
// before in the list; the others are added to `seen`. A server that answers
// a UID twice would otherwise have that message uploaded twice.
void DropRepeatedUids(clist* uids, std::unordered_set<uint32_t>* seen) {
  for (clistiter* it = uids != nullptr ? clist_begin(uids) : nullptr; it != nullptr;) {
    auto* uid = static_cast<uint32_t*>(clist_content(it));
    // For 4, 9, 4 the second insert of 4 reports false, so that UID is freed and its cell removed;
    // clist_delete hands back the next cell to go on with.
    if (seen->insert(*uid).second) {
      it = clist_next(it);
    } else {
      free(uid);
      it = clist_delete(uids, it);
    }
  }
}

}  // namespace

// Asks SEARCH for "*", the last message of the folder, and takes the highest number answered,
// capped by exists. With exists 5000 and an answer of 120 the result is 120; a successful answer
// without numbers gives 0, and a failure to build the key gives exists.
uint32_t LastSequenceNumber(mailimap* session, uint32_t exists) {
  mailimap_set* last = mailimap_set_new_single(0);  // 0 is "*"
  mailimap_search_key* key = last != nullptr ? mailimap_search_key_new_set(last) : nullptr;
  if (key == nullptr) {
    if (last != nullptr) mailimap_set_free(last);
    return exists;
  }
  clist* found = nullptr;
  const int r = mailimap_search(session, nullptr, key, &found);
  mailimap_search_key_free(key);
  uint32_t highest = 0;
  for (clistiter* it = found != nullptr ? clist_begin(found) : nullptr; it != nullptr; it = clist_next(it)) {
    highest = std::max(highest, *static_cast<uint32_t*>(clist_content(it)));
  }
  FreeUidList(found);
  // A failed search leaves the count as the server gave it (a lost
  // connection shows at the first window's search).
  return r == MAILIMAP_NO_ERROR ? std::min(exists, highest) : exists;
}

uint32_t BoundedMessageTotal(uint32_t exists, uint32_t uid_next) {
  // Every message has its own UID below UIDNEXT.
  if (uid_next == 0) return exists;
  // With EXISTS 5000 and UIDNEXT 101 the possible UIDs are 1 to 100, so the total is 100; UIDNEXT
  // 1 gives 0.
  return std::min(exists, uid_next - 1);
}

// A delimiter of 0 or "/" leaves the name as it is; with "." the name "Work.2023" becomes
// "Work/2023". The cast through unsigned char keeps a delimiter byte above 127 from being widened
// as a negative value.
void ShowDelimiterAsSlash(std::u16string* name, char delimiter) {
  const char16_t shown = static_cast<unsigned char>(delimiter);
  if (shown == 0 || shown == u'/') return;
  for (char16_t& c : *name) c = c == shown ? u'/' : c;
}

IMAPFolderWrapper::~IMAPFolderWrapper() {
  Clear();
  if (folder_ != nullptr) {
    mailfolder_disconnect(folder_);
    mailfolder_free(folder_);
    folder_ = nullptr;
  }
  estimation_db_.Release();
  user_db_.Release();
  store_.Release();
}

HRESULT IMAPFolderWrapper::ConvertFolderName(const char* raw_name, std::u16string* name) {
  if (name != nullptr) name->clear();
  if (raw_name == nullptr || name == nullptr) return E_INVALIDARG;
  *name = DecodeModifiedUtf7(raw_name);
  return S_OK;
}

// On success the wrapper owns the folder; on failure the caller keeps it. The folder must be
// selected already, because the message total and the UIDVALIDITY are read from the session's
// current selection.
HRESULT IMAPFolderWrapper::CreateInstance(IMAPStoreWrapper* store, const char* raw_name, char delimiter,
                                          mailfolder* folder, IMAPMigrationDB* user_db,
                                          IMAPMigrationDB* estimation_db, bool estimation_running,
                                          bool estimation_finished, int32_t search_caps, bool letro,
                                          HashTable* excluded, const std::u16string* list_reference,
                                          IMAPFolderWrapper** wrapper) {
  FRAME_BEGIN("IMAPFolderWrapper::CreateInstance", TRACE_CAT_MIGRATION);
  if (wrapper != nullptr) *wrapper = nullptr;
  FRAME_CHECK_ARG(store != nullptr && raw_name != nullptr && raw_name[0] != '\0' && folder != nullptr &&
                  user_db != nullptr && wrapper != nullptr);
  RefPtr<IMAPFolderWrapper> created(new (std::nothrow) IMAPFolderWrapper());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(ConvertFolderName(raw_name, &created->name_));
  TRACE_LINE("IMAPFolderWrapper::CreateInstance", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION, u"IMAP Folder: %s",
             created->name_.c_str());
  created->store_.Assign(store);
  created->user_db_.Assign(user_db);
  created->estimation_db_.Assign(estimation_db);
  created->estimation_running_ = estimation_running;
  created->estimation_finished_ = estimation_finished;
  created->search_caps_ = search_caps;
  created->letro_ = letro;
  created->excluded_ = excluded;
  created->list_reference_ = list_reference;
  created->delimiter_ = static_cast<unsigned char>(delimiter);
  created->folder_ = folder;
  mailimap* session = created->Session();
  if (session != nullptr && session->imap_selection_info != nullptr) {
    uint32_t exists = session->imap_selection_info->sel_exists;
    // Without UIDNEXT nothing bounds EXISTS: the last message's sequence
    // number says where the folder really ends.
    if (session->imap_selection_info->sel_uidnext == 0 && exists > 0) exists = LastSequenceNumber(session, exists);
    created->message_total_ = BoundedMessageTotal(exists, session->imap_selection_info->sel_uidnext);
    if (created->message_total_ != session->imap_selection_info->sel_exists) {
      TRACE_LINE("IMAPFolderWrapper::CreateInstance", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
                 u"Folder %s: the server says %u messages exist below UIDNEXT %u; %u are searched.",
                 created->name_.c_str(), session->imap_selection_info->sel_exists,
                 session->imap_selection_info->sel_uidnext, created->message_total_);
    }
  }
  // The folder was selected just before: its UIDVALIDITY is checked before
  // any UID of it is looked up.
  const HRESULT checked = created->CheckUidValidity();
  // created is released on the way out, and its destructor would free the caller's folder if
  // folder_ still pointed to it.
  if (FAILED(checked)) {
    created->folder_ = nullptr;  // stays with the caller
    FRAME_FAIL(checked);
  }
  *wrapper = created.Detach();
  FRAME_RETURN();
}

// name_ keeps the server's delimiter because both databases are asked by it; the slash form is
// made in the caller's copy.
HRESULT IMAPFolderWrapper::GetFolderName(std::u16string* name) const {
  if (name == nullptr) return E_INVALIDARG;
  *name = name_;
  ShowDelimiterAsSlash(name, static_cast<char>(delimiter_));
  return S_OK;
}

// Looks the session up on each call rather than storing it, because Reconnect can replace folder_.
// The cast holds only for a folder of libetpan's IMAP driver, whose session data is an
// imap_session_state_data.
mailimap* IMAPFolderWrapper::Session() const {
  if (folder_ == nullptr || folder_->fld_session == nullptr || folder_->fld_session->sess_data == nullptr) {
    return nullptr;
  }
  return static_cast<imap_session_state_data*>(folder_->fld_session->sess_data)->imap_session;
}

HRESULT IMAPFolderWrapper::EnsureSelected() {
  FRAME_BEGIN("IMAPFolderWrapper::EnsureSelected", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR_NO_ASSERT(store_->SelectFolder(folder_));
  // checked_selection_ is the store's selection count at the last UIDVALIDITY check; a different
  // count means that a selection came since, perhaps with renumbered UIDs.
  if (checked_selection_ != store_->selection_count()) FRAME_CHECK_HR(CheckUidValidity());
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Compares the UIDVALIDITY of the current selection with the recorded one through user_db_ and
// warns when the folder was reset. Without a selection it returns S_OK but leaves
// checked_selection_ alone, and so does a failure: the check stays due.
HRESULT IMAPFolderWrapper::CheckUidValidity() {
  mailimap* session = Session();
  if (session == nullptr || session->imap_selection_info == nullptr || !user_db_) return S_OK;
  uint32_t recorded = 0;
  // Counted before the check, so the warning gives the number recorded under the old numbering
  // even if the reset changes the records.
  HRESULT hr = user_db_->GetMessageCountInFolder(name_.c_str(), &recorded);
  bool reset = false;
  if (SUCCEEDED(hr)) {
    hr = user_db_->CheckUidValidity(name_.c_str(), session->imap_selection_info->sel_uidvalidity, &reset);
  }
  if (FAILED(hr)) return hr;
  if (reset) {
    // RFC 3501: the folder's UIDs name other messages now, so none of the
    // records can tell a migrated message; the whole folder goes up again,
    // and what went up before arrives a second time.
    std::u16string shown;
    GetFolderName(&shown);
    const std::u16string line =
        u"Warning: The IMAP server renumbered folder \"" + VisibleFolderName(shown) + u"\" of user=" + store_->user() +
        u" (its UIDVALIDITY changed): all its messages are sent again, and the " +
        Utf8ToUtf16(std::to_string(recorded)) + u" migrated before arrive a second time.";
    TRACE_LINE("IMAPFolderWrapper::CheckUidValidity", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION, u"%s", line.c_str());
    NotifyGlobalOutputWriter(47, line.c_str());
  }
  checked_selection_ = store_->selection_count();
  return S_OK;
}

// Drops the window but not the folder. cursor_ points into uids_ and must go with it, and clearing
// window_flags_read_ makes the next GetCurrent read the flags of the new window.
void IMAPFolderWrapper::Clear() {
  FreeUidList(uids_);
  uids_ = nullptr;
  cursor_ = nullptr;
  oversize_.clear();
  window_flags_.Clear();
  window_flags_read_ = false;
}

// Until an estimation has finished this is the server's bounded count; afterwards it is the number
// of UIDs the estimation database holds for the folder, and 0 when that database is absent or
// fails.
uint32_t IMAPFolderWrapper::GetTotalMessageCount() const {
  if (!estimation_finished_) return message_total_;
  uint32_t count = 0;
  if (!estimation_db_ || FAILED(estimation_db_->GetMessageCountInFolder(name_.c_str(), &count))) return 0;
  return count;
}

// Builds the window in a fixed order: select, gather UIDs, remove the migrated ones, remove those
// with excluded labels, record the estimate, place the cursor. A failing step skips the rest and
// the window is cleared, so no half-filtered list stays behind.
HRESULT IMAPFolderWrapper::InitWithMessageFilter(const DateTime* start, const DateTime* end, uint32_t first,
                                                 uint32_t last) {
  FRAME_BEGIN("IMAPFolderWrapper::InitWithMessageFilter", TRACE_CAT_MIGRATION);
  Clear();
  HRESULT hr = EnsureSelected();
  if (SUCCEEDED(hr) && estimation_finished_) {
    // After a finished estimation the dates and labels are not applied again: FillEstimationDB
    // recorded the UIDs after those steps. The filter for migrated messages still runs, as some
    // may have gone up since the estimation.
    hr = InitFromEstimationDB(first, last);
    if (SUCCEEDED(hr) && clist_count(uids_) > 0) hr = FilterUidsFoundInDB();
  } else if (SUCCEEDED(hr)) {
    hr = SearchWindowReconnecting(start, end, first, last);
    if (SUCCEEDED(hr) && clist_count(uids_) > 0) hr = FilterUidsFoundInDB();
    if (SUCCEEDED(hr) && letro_ && excluded_ != nullptr && excluded_->GetCount() > 0) {
      hr = FilterUidsOfExcludedMessages();
    }
    if (SUCCEEDED(hr) && estimation_running_) hr = FillEstimationDB();
  }
  if (SUCCEEDED(hr)) hr = Reset();
  if (FAILED(hr)) {
    TRACE_LINE("IMAPFolderWrapper::InitWithMessageFilter", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"Error while processing folder %s", name_.c_str());
    Clear();
    FRAME_FAIL_NO_ASSERT(hr);
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT IMAPFolderWrapper::InitFromEstimationDB(uint32_t first, uint32_t last) {
  FRAME_BEGIN("IMAPFolderWrapper::InitFromEstimationDB", TRACE_CAT_MIGRATION);
  TRACE_LINE("IMAPFolderWrapper::InitFromEstimationDB", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
             u"Adding estimated message uids for folder %s:", name_.c_str());
  uids_ = NewEmptyUidList();
  if (uids_ == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  if (!estimation_db_) FRAME_FAIL(E_UNEXPECTED);
  LibetpanUids sink(uids_);
  FRAME_CHECK_HR(estimation_db_->ProcessMessageIds(name_.c_str(), first, last, &sink));
  std::unordered_set<uint32_t> seen;
  DropRepeatedUids(uids_, &seen);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Runs one UID SEARCH for the window, for the messages above the size limit or for the others, and
// hands the caller a list without repeats that the caller must free. With report_loss false a lost
// connection is returned without a report, so that the caller can reconnect first.
HRESULT IMAPFolderWrapper::RunUidSearch(const DateTime* start, const DateTime* end, uint32_t first, uint32_t last,
                                        bool above_limit, bool report_loss, clist** uids) {
  FRAME_BEGIN("IMAPFolderWrapper::RunUidSearch", TRACE_CAT_MIGRATION);
  *uids = nullptr;
  mailimap* session = Session();
  if (session == nullptr) FRAME_FAIL(E_UNEXPECTED);
  mailimap_search_key* key = nullptr;
  FRAME_CHECK_HR(BuildWindowSearchKey(search_caps_, start, end, first, last,
                                      above_limit ? ImapSizeKey::kAbove : ImapSizeKey::kAtMost,
                                      MaxMessageSizeAfterConversion(), &key));
  clist* found = nullptr;
  HRESULT hr = S_OK;
  {
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
    const int r = mailimap_uid_search(session, nullptr, key, &found);
    if (r != MAILIMAP_NO_ERROR) {
      const int code = ImapProtocolToDriverCode(r);
      hr = !report_loss && IsLibetpanConnectionLoss(code) ? LibetpanHresult(code) : ReportLibetpanFailure(code, &capture);
    } else {
      // A UID libetpan cut to 32 bits would name another message.
      hr = store_->CheckAnswerNumbers(folder_->fld_pathname, capture);
    }
  }
  mailimap_search_key_free(key);
  if (FAILED(hr)) {
    // found can hold a list even here, when the search succeeded and the check of its numbers
    // failed.
    FreeUidList(found);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  // Callers count and walk the list without a null test, so an answer that left found null becomes
  // an empty list.
  if (found == nullptr) found = NewEmptyUidList();
  if (found == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  std::unordered_set<uint32_t> seen;
  DropRepeatedUids(found, &seen);
  *uids = found;
  FRAME_RETURN();
}

HRESULT IMAPFolderWrapper::SearchWindowReconnecting(const DateTime* start, const DateTime* end, uint32_t first,
                                                    uint32_t last) {
  // The server may have ended the session since the last command (a kicked
  // session between two passes of the upload): the selection still looks
  // current, and only the search finds out.
  HRESULT hr = SearchWindow(start, end, first, last, false);
  if (!IsLibetpanConnectionLossResult(hr)) return hr;
  // The first of the two size searches may have filled uids_ before the second lost the
  // connection. The retry overwrites that pointer, so the list is freed first.
  Clear();
  hr = Reconnect();
  return SUCCEEDED(hr) ? SearchWindow(start, end, first, last, true) : hr;
}

// Searches twice where the server can search by size, and merges both answers into uids_ with the
// large ones noted in oversize_. If the first answer is 9, 3, 7 and the second 7, 5, the 7 is
// dropped from the second, oversize_ becomes {5} and uids_ becomes 3, 5, 7, 9.
HRESULT IMAPFolderWrapper::SearchWindow(const DateTime* start, const DateTime* end, uint32_t first, uint32_t last,
                                        bool report_loss) {
  FRAME_BEGIN("IMAPFolderWrapper::SearchWindow", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR_NO_ASSERT(RunUidSearch(start, end, first, last, false, report_loss, &uids_));
  // Without the size search the one answer stands as the window, in the order the server gave, and
  // oversize_ stays empty.
  if ((search_caps_ & kImapSearchSize) == 0) FRAME_RETURN();
  clist* above = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(RunUidSearch(start, end, first, last, true, report_loss, &above));
  // One list in ascending UID order, the oversize UIDs marked.
  // A UID in both answers stays in the first only (the size the window's
  // flags read declares still refuses it when it is too large).
  std::vector<uint32_t*> merged;
  std::unordered_set<uint32_t> seen;
  for (clistiter* it = clist_begin(uids_); it != nullptr; it = clist_next(it)) {
    merged.push_back(static_cast<uint32_t*>(clist_content(it)));
    seen.insert(*merged.back());
  }
  DropRepeatedUids(above, &seen);
  for (clistiter* it = clist_begin(above); it != nullptr; it = clist_next(it)) {
    auto* uid = static_cast<uint32_t*>(clist_content(it));
    oversize_.insert(*uid);
    merged.push_back(uid);
  }
  // merged now holds the pointers to these UIDs, and clist_free releases the cells alone. The same
  // is done to the old uids_ below, so the UIDs go into the new list without being copied.
  clist_free(above);
  std::sort(merged.begin(), merged.end(), [](const uint32_t* a, const uint32_t* b) { return *a < *b; });
  clist_free(uids_);
  uids_ = NewEmptyUidList();
  HRESULT hr = uids_ == nullptr ? E_OUTOFMEMORY : S_OK;
  size_t i = 0;
  for (; i < merged.size() && SUCCEEDED(hr); ++i) {
    if (clist_append(uids_, merged[i]) < 0) hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    // UIDs already appended belong to uids_; the rest are freed here. i has moved past the failed
    // append: when the third of five fails, i is 3 and indexes 2, 3 and 4 are freed. When the new
    // list itself could not be made, i is 0 and all are freed.
    for (size_t j = i > 0 ? i - 1 : 0; j < merged.size(); ++j) free(merged[j]);
    FRAME_FAIL(hr);
  }
  for (uint32_t uid : oversize_) {
    TRACE_LINE("IMAPFolderWrapper::SearchWindow", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"Message with UID %u in %s is larger than %u bytes.", uid, name_.c_str(),
               MaxMessageSizeAfterConversion());
  }
  FRAME_RETURN();
}

HRESULT IMAPFolderWrapper::FilterUidsFoundInDB() {
  FRAME_BEGIN("IMAPFolderWrapper::FilterUidsFoundInDB", TRACE_CAT_MIGRATION);
  // Stays true when the query below fails, so a database error leads to a lookup of the UIDs and
  // not to skipping the filter. A folder not yet started has no migrated messages to find, which
  // saves those lookups.
  bool started = true;
  if (SUCCEEDED(user_db_->HasFolderMigrationStarted(name_.c_str(), &started)) && !started) FRAME_RETURN();
  for (clistiter* it = clist_begin(uids_); it != nullptr;) {
    auto* uid = static_cast<uint32_t*>(clist_content(it));
    bool has = false;
    FRAME_CHECK_HR(user_db_->HasMessageId(name_.c_str(), *uid, &has));
    if (has) {
      TRACE_LINE("IMAPFolderWrapper::FilterUidsFoundInDB", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
                 u"Message with UID %u in %s already migrated.", *uid, name_.c_str());
      oversize_.erase(*uid);
      free(uid);
      it = clist_delete(uids_, it);
    } else {
      TRACE_LINE("IMAPFolderWrapper::FilterUidsFoundInDB", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
                 u"Message with UID %u in %s NOT already migrated.", *uid, name_.c_str());
      it = clist_next(it);
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Asks for the labels of up to kLabelBatch UIDs at a time and lets PurgeMessagesWithExcludedLabels
// work on that batch in uids_; 120 UIDs with none purged take three fetches, of 50, 50 and 20. The
// outer loop relies on the purge to move cursor past the batch.
HRESULT IMAPFolderWrapper::FilterUidsOfExcludedMessages() {
  FRAME_BEGIN("IMAPFolderWrapper::FilterUidsOfExcludedMessages", TRACE_CAT_MIGRATION);
  mailimap* session = Session();
  if (session == nullptr) FRAME_FAIL(E_UNEXPECTED);
  const std::u16string reference = list_reference_ != nullptr ? *list_reference_ : std::u16string();
  clistiter* cursor = clist_begin(uids_);
  while (cursor != nullptr) {
    mailimap_set* set = mailimap_set_new_empty();
    if (set == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
    uint32_t count = 0;
    HRESULT hr = S_OK;
    for (clistiter* it = cursor; it != nullptr && count < kLabelBatch; it = clist_next(it), ++count) {
      if (mailimap_set_add_single(set, *static_cast<uint32_t*>(clist_content(it))) != MAILIMAP_NO_ERROR) {
        hr = E_OUTOFMEMORY;
        break;
      }
    }
    clist* results = nullptr;
    std::string beyond;
    if (SUCCEEDED(hr)) hr = LetroLibEtPanUtils::UidFetchLabels(session, set, &results, &beyond);
    if (hr == kImapCountBeyondBounds) hr = store_->ReportNumberBeyond32Bits(folder_->fld_pathname, beyond);
    if (SUCCEEDED(hr)) {
      hr = LetroLibEtPanUtils::PurgeMessagesWithExcludedLabels(results, reference, excluded_, uids_, &cursor, count);
    }
    if (results != nullptr) mailimap_fetch_list_free(results);
    mailimap_set_free(set);
    if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  }
  // Purged UIDs no longer count as oversize.
  for (auto it = oversize_.begin(); it != oversize_.end();) {
    bool present = false;
    for (clistiter* u = clist_begin(uids_); u != nullptr && !present; u = clist_next(u)) {
      present = *static_cast<uint32_t*>(clist_content(u)) == *it;
    }
    it = present ? std::next(it) : oversize_.erase(it);
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT IMAPFolderWrapper::FillEstimationDB() {
  FRAME_BEGIN("IMAPFolderWrapper::FillEstimationDB", TRACE_CAT_MIGRATION);
  if (!estimation_db_) FRAME_FAIL(E_UNEXPECTED);
  for (clistiter* it = clist_begin(uids_); it != nullptr; it = clist_next(it)) {
    const uint32_t uid = *static_cast<uint32_t*>(clist_content(it));
    FRAME_CHECK_HR(estimation_db_->AddMessageId(name_.c_str(), uid));
    TRACE_LINE("IMAPFolderWrapper::FillEstimationDB", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
               u"Added message with UID %u in folder %s to migration DB.", uid, name_.c_str());
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT IMAPFolderWrapper::Reset() {
  if (uids_ == nullptr) return E_UNEXPECTED;
  cursor_ = clist_end(uids_);
  return S_OK;
}

HRESULT IMAPFolderWrapper::MoveNext(bool* has_current) {
  if (has_current != nullptr) *has_current = false;
  if (has_current == nullptr) return E_INVALIDARG;
  if (cursor_ == nullptr) return E_UNEXPECTED;
  cursor_ = clist_previous(cursor_);
  *has_current = cursor_ != nullptr;
  return S_OK;
}

HRESULT IMAPFolderWrapper::GetCurrentUid(uint32_t* uid) const {
  if (uid == nullptr) return E_INVALIDARG;
  *uid = 0;
  if (cursor_ == nullptr) return E_UNEXPECTED;
  *uid = *static_cast<const uint32_t*>(clist_content(cursor_));
  return S_OK;
}

HRESULT IMAPFolderWrapper::GetMessageCount(int32_t* count) const {
  if (count == nullptr) return E_INVALIDARG;
  *count = 0;
  if (uids_ == nullptr) return E_UNEXPECTED;
  *count = clist_count(uids_);
  return S_OK;
}

// Adds behind what the vector already holds, last list entry first: a window of 3, 5, 9 adds 9, 5,
// 3. A window not yet built adds nothing.
HRESULT IMAPFolderWrapper::AppendUidsToList(std::vector<uint32_t>* uids) const {
  if (uids == nullptr) return E_INVALIDARG;
  for (clistiter* it = uids_ != nullptr ? clist_end(uids_) : nullptr; it != nullptr; it = clist_previous(it)) {
    uids->push_back(*static_cast<const uint32_t*>(clist_content(it)));
  }
  return S_OK;
}

// On success the caller owns the message, and flags points to flags that the message frees. code
// carries the driver's result, by which the caller recognizes a loss worth one reconnect;
// kImapConnectionLost leaves it at MAIL_NO_ERROR, so no second try follows.
HRESULT IMAPFolderWrapper::FetchMessage(uint32_t uid, bool capture_flags, mailmessage** message, mail_flags** flags,
                                        int* code) {
  *message = nullptr;
  *flags = nullptr;
  *code = MAIL_NO_ERROR;
  mailimap* session = Session();
  // libetpan drops the selection (and the session) when the stream breaks,
  // so a fetch without one is a lost connection: the upload ends and runs
  // again, never failing every later message of the folder one by one.
  if (session == nullptr || session->imap_selection_info == nullptr) return kImapConnectionLost;
  // The message key libetpan's IMAP driver expects: "<UIDVALIDITY>-<UID>".
  const std::string key = std::to_string(session->imap_selection_info->sel_uidvalidity) + "-" + std::to_string(uid);
  mailmessage* found = nullptr;
  {
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_REQUESTS);
    // UIDVALIDITY 1700 and UID 42 make the key "1700-42".
    const int r = mailfolder_get_message_by_uid(folder_, key.c_str(), &found);
    if (r != MAIL_NO_ERROR) {
      *code = r;
      return ReportLibetpanFailure(r, &capture);
    }
  }
  // Flags the window's read found make the driver's own read unnecessary
  // (the message frees them), unless the server has spoken unasked: then
  // the connection is likely going (a BYE, a close), and the message's own
  // read finds out and mends it as it always did.
  if (!ServerSpokeUnasked()) found->msg_flags = window_flags_.Take(uid);
  int r = MAIL_NO_ERROR;
  // GetCurrent asks for the captured read on its second try, where a failure is reported even if
  // it is a lost connection.
  if (capture_flags) {
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
    r = mailmessage_get_flags(found, flags);
    if (r != MAIL_NO_ERROR) {
      mailmessage_free(found);
      *flags = nullptr;
      *code = r;
      return ReportLibetpanFailure(r, &capture);
    }
  } else {
    r = mailmessage_get_flags(found, flags);
    if (r != MAIL_NO_ERROR) {
      mailmessage_free(found);
      *flags = nullptr;
      *code = r;
      // A lost connection is the caller's to mend (and report when it cannot).
      return IsLibetpanConnectionLoss(r) ? LibetpanHresult(r) : ReportLibetpanFailure(r, nullptr);
    }
  }
  *message = found;
  return S_OK;
}

// Doubt counts as yes: without a session, stream or descriptor the answer is true, and
// FetchMessage then leaves the flags to the message's own read.
bool IMAPFolderWrapper::ServerSpokeUnasked() const {
  mailimap* session = Session();
  if (session == nullptr || session->imap_stream == nullptr) return true;
  // Between commands an IMAP server says nothing; input now is a BYE or
  // the end of the connection.
  if (session->imap_stream->read_buffer_len > 0) return true;
  mailstream_low* low = mailstream_get_low(session->imap_stream);
  const int fd = low != nullptr ? mailstream_low_get_fd(low) : -1;
  if (fd < 0) return true;
  pollfd waiting{fd, POLLIN, 0};
  // A timeout of 0 returns at once. Pending input, a hang-up and a failure of poll itself (-1) all
  // count as spoken.
  return poll(&waiting, 1, 0) != 0;
}

// The store receives the address of folder_ and can put another folder there, so a session pointer
// taken before this call must not be used after it. UIDVALIDITY is checked because the server may
// have renumbered the folder in the meantime.
HRESULT IMAPFolderWrapper::Reconnect() {
  const HRESULT hr = store_->ReconnectToImapServer(&folder_);
  return FAILED(hr) ? hr : CheckUidValidity();
}

HRESULT IMAPFolderWrapper::ReadWindowFlags() {
  // Set before the read, so GetCurrent starts it once per window even when it fails; later
  // messages go straight on to FetchMessage.
  window_flags_read_ = true;
  mailimap* session = Session();
  // As in FetchMessage: no selection is a lost connection.
  if (session == nullptr || session->imap_selection_info == nullptr) return kImapConnectionLost;
  std::vector<uint32_t> uids;
  HRESULT hr = AppendUidsToList(&uids);
  int code = MAIL_NO_ERROR;
  if (SUCCEEDED(hr)) hr = window_flags_.Fetch(session, uids, false, &code);
  if (FAILED(hr) && IsLibetpanConnectionLoss(code)) {
    hr = Reconnect();
    // Session() is called anew because the reconnect may have replaced the folder that session was
    // taken from.
    if (SUCCEEDED(hr)) hr = window_flags_.Fetch(Session(), uids, true, &code);
  }
  if (hr == kImapCountBeyondBounds) return store_->ReportNumberBeyond32Bits(folder_->fld_pathname, window_flags_.beyond());
  return hr;
}

// Strictly larger counts: a message of exactly the limit is not oversize by its declared size, and
// neither is one of unknown size that no search marked.
bool IMAPFolderWrapper::IsOversize(uint32_t uid) const {
  if (oversize_.count(uid) > 0) return true;
  // The size the window's read found: a server that cannot search by size
  // still declares each message's size, and the text is never fetched.
  uint32_t size = 0;
  const uint32_t limit = MaxMessageSizeAfterConversion();
  if (!window_flags_.DeclaredSize(uid, &size) || size <= limit) return false;
  TRACE_LINE("IMAPFolderWrapper::IsOversize", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
             u"Message with UID %u in %s is declared with %u bytes, more than %u.", uid, name_.c_str(), size, limit);
  return true;
}

HRESULT IMAPFolderWrapper::GetCurrent(IMAPMessageWrapper** message) {
  FRAME_BEGIN("IMAPFolderWrapper::GetCurrent", TRACE_CAT_MIGRATION);
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  if (cursor_ == nullptr) FRAME_FAIL(E_UNEXPECTED);
  const uint32_t uid = *static_cast<const uint32_t*>(clist_content(cursor_));
  // Another folder of the same store may have been selected since the last call, and the UID would
  // name a different message there.
  HRESULT hr = EnsureSelected();
  mailmessage* found = nullptr;
  mail_flags* flags = nullptr;
  int code = MAIL_NO_ERROR;
  if (SUCCEEDED(hr) && !window_flags_read_) hr = ReadWindowFlags();
  // The first flags read runs outside any capture; one that finds the
  // connection gone reconnects once and reads again, captured.
  if (SUCCEEDED(hr)) {
    hr = FetchMessage(uid, false, &found, &flags, &code);
    if (FAILED(hr) && IsLibetpanConnectionLoss(code)) {
      hr = Reconnect();
      if (SUCCEEDED(hr)) hr = FetchMessage(uid, true, &found, &flags, &code);
    }
  }
  if (SUCCEEDED(hr)) {
    hr = IMAPMessageWrapper::CreateInstance(found, uid, name_, user_db_.get(), flags, IsOversize(uid), message);
    // The message wrapper has not taken found over when its creation fails; freeing it here frees
    // the flags too.
    if (FAILED(hr)) mailmessage_free(found);
  }
  // libetpan's loss codes become the one result the engine acts on: code 8, as 0x80042008, goes
  // out as kImapConnectionLost. Other failures pass unchanged.
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(IsLibetpanConnectionLossResult(hr) ? kImapConnectionLost : hr);
  FRAME_RETURN();
}
