/*
 * Fetches the labels of a set of messages and turns them into names or into a decision to leave
 * messages out. UidFetchLabels gives the caller a result list, which
 * FetchLetroLabelsFromMessageFlags reads for names and PurgeMessagesWithExcludedLabels reads to
 * shorten a UID list. Both walk the items of each result, let TryGetLtLabelsExtensionData pick out
 * the labels items, and decode each label through DecodeLetroLabel. The result list stays the
 * caller's throughout, and the raw labels live only as long as it does.
 */
#include "imap_migration/letro_libetpan_utils.h"

#include <libetpan/libetpan.h>
#include <stdlib.h>

#include <set>

#include "imap_migration/imap_failure_report.h"
#include "imap_migration/imap_folder_wrapper.h"
#include "imap_migration/imap_migration.h"
#include "imap_migration/imap_number_bounds.h"
#include "imap_migration/letro_labels_extension.h"
#include "imap_migration/libetpan_logging.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

bool IsSystemLabel(const std::u16string& name) {
  for (const char16_t* system : LetroSystemLabels) {
    // The case must match too: "Sent" is not "SENT" and counts as an ordinary label.
    if (name == system) return true;
  }
  return false;
}

// The UID item of one message's fetch result; 0 when it has none.
uint32_t UidOfResult(const mailimap_msg_att* result) {
  for (clistiter* it = clist_begin(result->att_list); it != nullptr; it = clist_next(it)) {
    const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(it));
    if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static != nullptr &&
        item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID) {
      return item->att_data.att_static->att_data.att_uid;
    }
  }
  return 0;
}

// Whether one label keeps the message out of the migration.
HRESULT LabelExcludes(const char* raw, const std::u16string& reference, HashTable* excluded, bool* excludes) {
  FRAME_BEGIN("LabelExcludes", TRACE_CAT_MIGRATION);
  *excludes = false;
  std::u16string name;
  // A label that does not decode fails the whole purge, whereas FetchLetroLabelsFromMessageFlags
  // skips it.
  FRAME_CHECK_HR(DecodeLetroLabel(raw, &name));
  // A label with no name, such as a lone backslash, excludes nothing.
  if (name.empty()) FRAME_RETURN();
  if (!reference.empty()) {
    bool include = false;
    CoTaskMemStringW relative;
    FRAME_CHECK_HR(IMAPMigration::GetIMAPFullPath(name.c_str(), reference.c_str(), false, &include,
                                                  relative.Receive()));
    // One label outside the prefix is enough to exclude the message, even if its other labels lie
    // inside.
    if (!include) {
      *excludes = true;
      FRAME_RETURN();
    }
    // From here the exclusion test sees the name relative to the prefix. When nothing is left of
    // it, the full name stands.
    if (!relative.IsNull() && relative.get()[0] != u'\0') name = relative.get();
  }
  // The system label test runs on the name as it now is, after the prefix has been taken off.
  FRAME_CHECK_HR(IMAPMigration::IsExcludeFolder(name.c_str(), excluded, !IsSystemLabel(name), excludes));
  FRAME_RETURN();
}

}  // namespace

HRESULT TryGetLtLabelsExtensionData(const mailimap_msg_att_item* item, clist** labels) {
  if (labels != nullptr) *labels = nullptr;
  if (item == nullptr || labels == nullptr) return E_INVALIDARG;
  if (item->att_type != MAILIMAP_MSG_ATT_ITEM_EXTENSION) return S_FALSE;
  const mailimap_extension_data* data = item->att_data.att_extension_data;
  // Other libetpan extensions deliver items of the same kind with data of their own shape, so the
  // descriptor's address must match before ext_data may be cast to a list.
  if (data == nullptr || data->ext_extension != LetroLabelsExtension() || data->ext_data == nullptr) return S_FALSE;
  *labels = static_cast<clist*>(data->ext_data);
  // The list still belongs to the fetch result, so the caller must not free it.
  return S_OK;
}

HRESULT DecodeLetroLabel(const char* raw, std::u16string* name) {
  if (name != nullptr) name->clear();
  if (raw == nullptr || name == nullptr) return E_INVALIDARG;
  // Only one backslash goes: "\Sent" becomes "Sent", and a lone "\" becomes an empty name with
  // S_OK.
  if (raw[0] == '\\') ++raw;
  if (raw[0] == '\0') return S_OK;
  return IMAPFolderWrapper::ConvertFolderName(raw, name);
}

HRESULT LetroLibEtPanUtils::UidFetchLabels(mailimap* session, mailimap_set* set, clist** results,
                                           std::string* beyond) {
  if (results != nullptr) *results = nullptr;
  if (session == nullptr || set == nullptr || results == nullptr) return E_INVALIDARG;
  mailimap_fetch_att* attribute = NewLetroLabelsFetchAtt();
  mailimap_fetch_type* type = attribute != nullptr ? mailimap_fetch_type_new_fetch_att(attribute) : nullptr;
  if (type == nullptr) {
    // The type owns the attribute only once it has been created, so here the attribute is freed on
    // its own.
    if (attribute != nullptr) mailimap_fetch_att_free(attribute);
    return E_OUTOFMEMORY;
  }
  HRESULT hr = S_OK;
  {
    // The capture must outlive the fetch, because both the failure report and the search for
    // oversized numbers read from it; hence the inner block.
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
    const int r = mailimap_uid_fetch(session, set, type, results);
    if (r != MAILIMAP_NO_ERROR) {
      hr = ReportLibetpanFailure(ImapProtocolToDriverCode(r), &capture);
      // What a failed fetch leaves in the list pointer is not a list to free.
      *results = nullptr;
    } else if (std::string found = FindNumberBeyond32Bits(capture.ReceivedText()); !found.empty()) {
      // A UID cut to 32 bits would take another message's labels.
      mailimap_fetch_list_free(*results);
      *results = nullptr;
      if (beyond != nullptr) *beyond = std::move(found);
      hr = kImapCountBeyondBounds;
    }
  }
  mailimap_fetch_type_free(type);
  return hr;
}

HRESULT LetroLibEtPanUtils::FetchLetroLabelsFromMessageFlags(clist* results, LabelList* labels) {
  FRAME_BEGIN("LetroLibEtPanUtils::FetchLetroLabelsFromMessageFlags", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(labels != nullptr);
  bool appended = false;
  for (clistiter* r = results != nullptr ? clist_begin(results) : nullptr; r != nullptr; r = clist_next(r)) {
    const auto* result = static_cast<const mailimap_msg_att*>(clist_content(r));
    for (clistiter* i = clist_begin(result->att_list); i != nullptr; i = clist_next(i)) {
      clist* raw_labels = nullptr;
      const HRESULT hr = TryGetLtLabelsExtensionData(static_cast<const mailimap_msg_att_item*>(clist_content(i)),
                                                     &raw_labels);
      FRAME_CHECK_HR(hr);
      // S_FALSE passes the check above as a success, so items that are not labels have to be
      // skipped by an explicit test for S_OK.
      if (hr != S_OK) continue;
      for (clistiter* l = clist_begin(raw_labels); l != nullptr; l = clist_next(l)) {
        std::u16string name;
        if (FAILED(DecodeLetroLabel(static_cast<const char*>(clist_content(l)), &name)) || name.empty()) continue;
        char16_t* copy = nullptr;
        FRAME_CHECK_HR(CoTaskMemStrDup(name.c_str(), &copy));
        const HRESULT added = labels->Append(copy);
        if (FAILED(added)) {
          // Append takes over the copy only when it succeeds; after a failure it is still ours to
          // free.
          CoTaskMemFree(copy);
          FRAME_FAIL(added);
        }
        appended = true;
      }
    }
  }
  FRAME_SUCCEEDED(appended ? S_OK : S_FALSE);
  FRAME_RETURN();
}

// Works in two passes: the first gathers the UIDs to drop from the results, the second walks the
// list from the cursor. A UID the server did not answer for is never gathered and so stays in the
// list.
HRESULT LetroLibEtPanUtils::PurgeMessagesWithExcludedLabels(clist* results, const std::u16string& reference,
                                                            HashTable* excluded, clist* uids, clistiter** cursor,
                                                            uint32_t count) {
  FRAME_BEGIN("LetroLibEtPanUtils::PurgeMessagesWithExcludedLabels", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(uids != nullptr && cursor != nullptr);
  // A null cursor means the end of the list was reached, so there is nothing to do.
  if (*cursor == nullptr) FRAME_RETURN();
  std::set<uint32_t> dropped;
  for (clistiter* r = results != nullptr ? clist_begin(results) : nullptr; r != nullptr; r = clist_next(r)) {
    const auto* result = static_cast<const mailimap_msg_att*>(clist_content(r));
    const uint32_t uid = UidOfResult(result);
    bool excludes = false;
    // Both inner loops stop at the first label that excludes the message, since further labels
    // cannot bring it back.
    for (clistiter* i = clist_begin(result->att_list); i != nullptr && !excludes; i = clist_next(i)) {
      clist* raw_labels = nullptr;
      const HRESULT hr = TryGetLtLabelsExtensionData(static_cast<const mailimap_msg_att_item*>(clist_content(i)),
                                                     &raw_labels);
      FRAME_CHECK_HR(hr);
      if (hr != S_OK) continue;
      for (clistiter* l = clist_begin(raw_labels); l != nullptr && !excludes; l = clist_next(l)) {
        FRAME_CHECK_HR(LabelExcludes(static_cast<const char*>(clist_content(l)), reference, excluded, &excludes));
      }
    }
    // A result without a UID cannot be matched to a list entry, so its labels have no effect.
    if (excludes && uid != 0) dropped.insert(uid);
  }
  // i counts removed entries as well as kept ones, so the walk covers exactly the fetched batch.
  // With 10, 11, 12, 13 in the list, count 3 and 11 dropped, it steps over 10, removes 11, steps
  // over 12 and leaves the cursor on 13.
  for (uint32_t i = 0; i < count && *cursor != nullptr; ++i) {
    auto* uid = static_cast<uint32_t*>(clist_content(*cursor));
    if (dropped.count(*uid) == 0) {
      *cursor = clist_next(*cursor);
      continue;
    }
    TRACE_LINE("LetroLibEtPanUtils::PurgeMessagesWithExcludedLabels", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
               u"Message with UID %u is marked as \\Deleted.", *uid);
    // The number is freed after the trace has read it and before its cell goes, because
    // clist_delete releases only the cell and returns the next one. The message leaves this list
    // only; no command is sent to the server.
    free(uid);
    *cursor = clist_delete(uids, *cursor);
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
