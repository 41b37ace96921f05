/*
 * Reads the flags and declared sizes of many messages with UID FETCH commands and holds them in
 * two maps keyed by UID. Fetch empties the maps, has BuildSets turn the UIDs into sets of ranges,
 * and runs FetchSet on one set after another until one fails. Take moves a flag set out of its map
 * and so passes ownership on, while DeclaredSize only looks. Clear leaves beyond_ alone, so the
 * number that made a fetch fail can still be read after the maps are dropped.
 */
#include "imap_migration/imap_window_flags.h"

#include <libetpan/imapdriver_tools.h>
#include <libetpan/libetpan.h>

#include <algorithm>

#include "imap_migration/imap_failure_report.h"
#include "imap_migration/imap_number_bounds.h"
#include "imap_migration/libetpan_logging.h"

namespace {

// The FETCH items of libetpan's own flags fetch (UID, then FLAGS), and the
// size the server declares for the message.
mailimap_fetch_type* NewUidFlagsAndSizeFetch() {
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  if (type == nullptr) return nullptr;
  for (mailimap_fetch_att* attribute :
       {mailimap_fetch_att_new_uid(), mailimap_fetch_att_new_flags(), mailimap_fetch_att_new_rfc822_size()}) {
    if (attribute == nullptr || mailimap_fetch_type_new_fetch_att_list_add(type, attribute) != MAILIMAP_NO_ERROR) {
      if (attribute != nullptr) mailimap_fetch_att_free(attribute);
      mailimap_fetch_type_free(type);
      return nullptr;
    }
  }
  return type;
}

}  // namespace

void ImapWindowFlags::Clear() {
  for (auto& [uid, flags] : flags_) mail_flags_free(flags);
  flags_.clear();
  sizes_.clear();
}

bool ImapWindowFlags::DeclaredSize(uint32_t uid, uint32_t* size) const {
  const auto found = sizes_.find(uid);
  // *size is left untouched here, so the caller must go by the return value.
  if (found == sizes_.end()) return false;
  *size = found->second;
  return true;
}

mail_flags* ImapWindowFlags::Take(uint32_t uid) {
  const auto found = flags_.find(uid);
  if (found == flags_.end()) return nullptr;
  mail_flags* flags = found->second;
  // Erasing the entry ends this object's ownership; otherwise Clear would free the same flags
  // again. A second Take for the UID gives null.
  flags_.erase(found);
  return flags;
}

// With ranges = 2, the UIDs 7, 3, 4, 4, 5, 9 become 3, 4, 5, 7, 9 and then the ranges 3-5, 7-7 and
// 9-9: the first set holds two of them, the second holds 9-9.
HRESULT ImapWindowFlags::BuildSets(std::vector<uint32_t> uids, size_t ranges, std::vector<mailimap_set*>* sets) {
  if (sets == nullptr || ranges == 0) return E_INVALIDARG;
  std::sort(uids.begin(), uids.end());
  // std::unique drops only neighbouring repeats, so the sort must come first. A repeat left in
  // would also break a run, because the next value would not be one higher.
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  mailimap_set* set = nullptr;
  size_t in_set = 0;
  for (size_t i = 0; i < uids.size();) {
    size_t last = i;
    while (last + 1 < uids.size() && uids[last + 1] == uids[last] + 1) ++last;
    if (set == nullptr) {
      set = mailimap_set_new_empty();
      if (set == nullptr) return E_OUTOFMEMORY;
      // Handed to the caller before it is filled, so a set whose add fails below is still freed by
      // the caller.
      sets->push_back(set);
      in_set = 0;
    }
    if (mailimap_set_add_interval(set, uids[i], uids[last]) != MAILIMAP_NO_ERROR) return E_OUTOFMEMORY;
    // This only closes the set, which *sets already holds. The next one is made when another range
    // needs it, so 400 ranges at 200 each give two sets and no empty third.
    if (++in_set == ranges) set = nullptr;
    i = last + 1;
  }
  return S_OK;
}

// Sets *code only when the protocol call itself fails. Running out of memory or meeting a number
// beyond 32 bits leaves it at MAIL_NO_ERROR, so the caller must look at the HRESULT too.
HRESULT ImapWindowFlags::FetchSet(mailimap* session, mailimap_set* set, bool capture, int* code) {
  mailimap_fetch_type* type = NewUidFlagsAndSizeFetch();
  if (type == nullptr) return E_OUTOFMEMORY;
  clist* results = nullptr;
  HRESULT hr = S_OK;
  {
    // The answer is always read for its numbers; the requests are kept for
    // the report only when asked.
    EnableLibetpanLogging logging(LIBETPAN_CAPTURE_RESPONSES | (capture ? LIBETPAN_CAPTURE_REQUESTS : 0));
    const int r = mailimap_uid_fetch(session, set, type, &results);
    if (r != MAILIMAP_NO_ERROR) {
      *code = ImapProtocolToDriverCode(r);
      // A lost connection is the caller's to mend (and report when it
      // cannot), unless this is the read after a reconnect.
      if (capture) hr = ReportLibetpanFailure(*code, &logging);
      else hr = IsLibetpanConnectionLoss(*code) ? LibetpanHresult(*code) : ReportLibetpanFailure(*code, nullptr);
    } else {
      // The raw text is searched because the parsed values are already 32 bits wide and no longer
      // show that a number was cut.
      beyond_ = FindNumberBeyond32Bits(logging.ReceivedText());
      if (!beyond_.empty()) {
        // Freed here because the failure returns before the common free at the end of the method.
        mailimap_fetch_list_free(results);
        hr = kImapCountBeyondBounds;
      }
    }
  }
  mailimap_fetch_type_free(type);
  // A failed fetch leaves no list of ours to free (libetpan's own fetches
  // leave it alone too).
  if (FAILED(hr)) return hr;
  // Each answer's UID and its first flags item, as the driver reads one
  // message's answer; a UID answered twice keeps its first flags.
  for (clistiter* it = results != nullptr ? clist_begin(results) : nullptr; it != nullptr && SUCCEEDED(hr);
       it = clist_next(it)) {
    const auto* answer = static_cast<const mailimap_msg_att*>(clist_content(it));
    uint32_t uid = 0;
    bool has_size = false;
    uint32_t size = 0;
    mailimap_msg_att_dynamic* dynamic = nullptr;
    for (clistiter* i = clist_begin(answer->att_list); i != nullptr; i = clist_next(i)) {
      const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(i));
      if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID) {
        uid = item->att_data.att_static->att_data.att_uid;
      } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
                 item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE && !has_size) {
        has_size = true;
        size = item->att_data.att_static->att_data.att_rfc822_size;
      } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC && dynamic == nullptr) {
        dynamic = item->att_data.att_dyn;
      }
    }
    // An answer without a UID cannot be matched to a message and is passed over. The size is kept
    // even if the answer has no flags, and emplace keeps the first size of a repeated UID.
    if (uid != 0 && has_size) sizes_.emplace(uid, size);
    if (uid == 0 || dynamic == nullptr || flags_.count(uid) > 0) continue;
    mail_flags* flags = nullptr;
    if (imap_flags_to_flags(dynamic, &flags) != MAIL_NO_ERROR) {
      // The loop condition tests hr, so this ends the walk and still reaches the free of the
      // results below.
      hr = E_OUTOFMEMORY;
    } else if (!flags_.emplace(uid, flags).second) {
      mail_flags_free(flags);
      hr = E_OUTOFMEMORY;
    }
  }
  if (results != nullptr) mailimap_fetch_list_free(results);
  return hr;
}

HRESULT ImapWindowFlags::Fetch(mailimap* session, const std::vector<uint32_t>& uids, bool capture, int* code) {
  if (code != nullptr) *code = MAIL_NO_ERROR;
  // Runs before the argument check, so even a refused call drops what an earlier fetch left.
  Clear();
  if (session == nullptr || code == nullptr) return E_INVALIDARG;
  std::vector<mailimap_set*> sets;
  HRESULT hr = BuildSets(uids, kRangesPerFetch, &sets);
  for (size_t i = 0; i < sets.size() && SUCCEEDED(hr); ++i) hr = FetchSet(session, sets[i], capture, code);
  for (mailimap_set* set : sets) mailimap_set_free(set);
  // The result is all or nothing: with 450 ranges in three sets, a failure of the third also
  // discards what the first two brought.
  if (FAILED(hr)) Clear();
  return hr;
}
