// The mail service's labels in libetpan fetch results: label names for an
// upload, and the removal from a UID list of the messages whose labels the
// run excludes. A label is the service's folder name in modified UTF-7;
// system labels are flags ("\Inbox") and lose their backslash.
#pragma once

#include <libetpan/clist.h>

#include <cstdint>
#include <string>

#include "migration/engine/migration_source_i.h"
#include "platform/hresult.h"

struct mailimap;
struct mailimap_msg_att_item;
struct mailimap_set;
class HashTable;

// The service's system label names, in this order; compared exactly.
inline constexpr const char16_t* LetroSystemLabels[] = {u"INBOX", u"STARRED", u"SENT", u"ALLMAIL",
                                                       u"DRAFTS", u"SPAM", u"TRASH"};

// S_OK with the item's list of label strings when it is a labels item;
// S_FALSE when it is any other item. E_INVALIDARG for a null item or out.
HRESULT TryGetLtLabelsExtensionData(const mailimap_msg_att_item* item, clist** labels);

// A raw label as a name: one leading backslash dropped, then decoded.
HRESULT DecodeLetroLabel(const char* raw, std::u16string* name);

class LetroLibEtPanUtils {
 public:
  // UID FETCH of the labels attribute for the set, captured both ways; a
  // failure gets the libetpan failure report. An answer holding a UID
  // beyond 32 bits is kImapCountBeyondBounds with no results, the number
  // named in *beyond (when given), not reported here. The results are freed
  // with mailimap_fetch_list_free.
  static HRESULT UidFetchLabels(mailimap* session, mailimap_set* set, clist** results,
                                std::string* beyond = nullptr);

  // Appends the decoded labels of every result (a label that does not
  // decode is skipped): S_OK when any label was appended, else S_FALSE.
  static HRESULT FetchLetroLabelsFromMessageFlags(clist* results, LabelList* labels);

  // Removes from the UID list the messages whose labels exclude them: a
  // label outside the path prefix (when there is one), or one whose
  // top-level name is excluded (exactly, or without regard to case for a
  // system label). The results are those of a UID FETCH of the `count`
  // UIDs from the cursor on, and are matched to them by their UID, so the
  // server's answer order does not matter. The cursor ends on the UID after
  // the batch (null at the end of the list).
  static HRESULT PurgeMessagesWithExcludedLabels(clist* results, const std::u16string& reference,
                                                 HashTable* excluded, clist* uids, clistiter** cursor,
                                                 uint32_t count);
};
