// The attendee helpers of recurring meetings: one added attendee, the merged
// attendee list of an exception, and the master's attendees an exception
// removed.
#include <memory>
#include <new>
#include <vector>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"

namespace {

// A row without the flags column yields 0, so the callers treat it as a normal attendee, neither
// deleted nor exceptional.
ULONG FlagsOf(const SRow& row) {
  return row.cValues > kColRecipientFlags && row.lpProps[kColRecipientFlags].ulPropTag == PR_RECIPIENT_FLAGS
             ? row.lpProps[kColRecipientFlags].Value.ul
             : 0;
}

// The row's own SMTP address, or none.
HRESULT EmailOf(const SRow* row, CoTaskMemStringW* email) {
  return RecipientHelper::TryGetSMTPEmailForRecipientRow(false, row, email->Receive());
}

}  // namespace

// Adds one To attendee in SMTP form, built from the address and name found in the row. A row
// without a usable address adds nothing and returns S_FALSE. The message is changed but not saved
// here.
HRESULT RecipientHelper::TryAddRecipient(IMessage* message, const SRow* row, bool exceptional_response) {
  FRAME_BEGIN("RecipientHelper::TryAddRecipient", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(row != nullptr);
  CoTaskMemStringW email;
  CoTaskMemStringW name;
  FRAME_CHECK_HR(TryGetEmailAndDisplayName(row, email.Receive(), name.Receive()));
  if (frame_.result() == S_FALSE) FRAME_RETURN();
  SBinary entry_id{};
  FRAME_CHECK_HR(CreateAddressBookEntryId(name.get(), u"SMTP", email.get(), &entry_id));
  // Takes ownership of the entry ID bytes. Both entry ID properties below point at this one
  // buffer, so it must live until ModifyRecipients has returned.
  std::unique_ptr<BYTE[]> entry_bytes(entry_id.lpb);
  ADRLISTPtr list;
  // The count must match the slots filled below, 0 to 10. The strings and binaries stay owned by
  // the locals above; the list only points at them.
  FRAME_CHECK_HR(CreateSingleAddressList(11, list.Receive()));
  SPropValue* v = list.get()->aEntries[0].rgPropVals;
  v[0].ulPropTag = PR_SMTP_ADDRESS_W;
  v[0].Value.lpszW = email.get();
  v[1].ulPropTag = PR_EMAIL_ADDRESS_W;
  v[1].Value.lpszW = email.get();
  v[2].ulPropTag = PR_ENTRYID;
  v[2].Value.bin = entry_id;
  v[3].ulPropTag = PR_RECIPIENT_ENTRYID;
  v[3].Value.bin = entry_id;
  v[4].ulPropTag = PR_ADDRTYPE_W;
  v[4].Value.lpszW = const_cast<char16_t*>(u"SMTP");
  v[5].ulPropTag = PR_DISPLAY_NAME_W;
  v[5].Value.lpszW = name.get();
  v[6].ulPropTag = PR_RECIPIENT_DISPLAY_NAME_W;
  v[6].Value.lpszW = name.get();
  v[7].ulPropTag = PR_RECIPIENT_FLAGS;
  v[7].Value.ul = exceptional_response ? (kRecipSendable | kRecipExceptionalResponse) : kRecipSendable;
  v[8].ulPropTag = PR_RECIPIENT_TYPE;
  v[8].Value.ul = MAPI_TO;
  v[9].ulPropTag = PR_RECIPIENT_STATUS;
  v[9].Value.ul = 5;
  v[10].ulPropTag = PR_RECIPIENT_TRACKSTATUS;
  v[10].Value.ul = 5;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, message->ModifyRecipients(MODRECIP_ADD, list.get())));
  FRAME_RETURN();
}

// Searches from start for the first row with the same SMTP address, ignoring case and flags.
// S_FALSE means the wanted row has no address to search for; a search without a match is S_OK with
// found false.
HRESULT RecipientHelper::TryFindRecipientInRecipientRowsByEmail(const SRow* row, const SRowSet* rows, ULONG start,
                                                                ULONG* index, bool* found) {
  FRAME_BEGIN("RecipientHelper::TryFindRecipientInRecipientRowsByEmail", TRACE_CAT_SYNC);
  if (index != nullptr) *index = 0;
  if (found != nullptr) *found = false;
  FRAME_CHECK_ARG(row != nullptr && rows != nullptr && index != nullptr && found != nullptr);
  CoTaskMemStringW wanted;
  FRAME_CHECK_HR(EmailOf(row, &wanted));
  if (frame_.result() == S_FALSE) FRAME_RETURN();
  for (ULONG i = start; i < rows->cRows; ++i) {
    CoTaskMemStringW other;
    FRAME_CHECK_HR(EmailOf(&rows->aRow[i], &other));
    if (frame_.result() == S_OK && AreStringsEqualNoCase(wanted.get(), other.get())) {
      *index = i;
      *found = true;
      break;
    }
  }
  // The last row compared may have had no address and left S_FALSE in the frame. Without this
  // reset the caller would read that as "the wanted row has no address".
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// The same search over an array of row pointers, used on the merged list while it is being filled.
// A null array is accepted when count is 0.
HRESULT RecipientHelper::TryFindRecipientInRecipientRowsByEmail(const SRow* row, SRow* const* rows, ULONG count,
                                                                ULONG* index, bool* found) {
  FRAME_BEGIN("RecipientHelper::TryFindRecipientInRecipientRowsByEmail", TRACE_CAT_SYNC);
  if (index != nullptr) *index = 0;
  if (found != nullptr) *found = false;
  FRAME_CHECK_ARG(row != nullptr && (rows != nullptr || count == 0) && index != nullptr && found != nullptr);
  CoTaskMemStringW wanted;
  FRAME_CHECK_HR(EmailOf(row, &wanted));
  if (frame_.result() == S_FALSE) FRAME_RETURN();
  for (ULONG i = 0; i < count; ++i) {
    CoTaskMemStringW other;
    FRAME_CHECK_HR(EmailOf(rows[i], &other));
    if (frame_.result() == S_OK && AreStringsEqualNoCase(wanted.get(), other.get())) {
      *index = i;
      *found = true;
      break;
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Sorts the matches for one address into three kinds and gives the index of the first of each, or
// -1. Matches at 2 (normal), 4 (deleted) and 6 (normal) give normal 2, deleted 4 and exceptional
// -1.
HRESULT RecipientHelper::FindAllRecipientsInRecipientRowsByEmail(const SRow* row, const SRowSet* rows, int* deleted,
                                                                 int* exceptional, int* normal) {
  FRAME_BEGIN("RecipientHelper::FindAllRecipientsInRecipientRowsByEmail", TRACE_CAT_SYNC);
  if (deleted != nullptr) *deleted = -1;
  if (exceptional != nullptr) *exceptional = -1;
  if (normal != nullptr) *normal = -1;
  FRAME_CHECK_ARG(row != nullptr && rows != nullptr && deleted != nullptr && exceptional != nullptr &&
                  normal != nullptr);
  ULONG start = 0;
  for (;;) {
    ULONG index = 0;
    bool found = false;
    FRAME_CHECK_HR(TryFindRecipientInRecipientRowsByEmail(row, rows, start, &index, &found));
    if (frame_.result() == S_FALSE) FRAME_RETURN();
    if (!found) break;
    const ULONG flags = FlagsOf(rows->aRow[index]);
    // The deleted flag is tested first, so a row with both flags counts as deleted only.
    int* slot = (flags & kRecipExceptionalDeleted) != 0    ? deleted
                : (flags & kRecipExceptionalResponse) != 0 ? exceptional
                                                           : normal;
    if (*slot < 0) *slot = static_cast<int>(index);
    // Searching on from the row after the match is what makes the loop advance and end.
    start = index + 1;
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Builds the attendee list that holds for one exception, master order first. With A, B and C in
// the master and B deleted, C exceptional and D normal in the exception, the result is A from the
// master, then C and D from the exception. The merged pointers refer into the two row sets, so the
// caller must keep both alive while using the array; the array itself comes from new[].
HRESULT RecipientHelper::GetMergedRecipientsForException(IMessage* exception, IMessage* master,
                                                         SRowSet** exception_rows, SRowSet** master_rows,
                                                         SRow*** merged, ULONG* count) {
  FRAME_BEGIN("RecipientHelper::GetMergedRecipientsForException", TRACE_CAT_SYNC);
  if (exception_rows != nullptr) *exception_rows = nullptr;
  if (master_rows != nullptr) *master_rows = nullptr;
  if (merged != nullptr) *merged = nullptr;
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(exception != nullptr && master != nullptr && exception_rows != nullptr &&
                  master_rows != nullptr && merged != nullptr && count != nullptr);
  SRowSetPtr masters;
  SRowSetPtr exceptions;
  FRAME_CHECK_HR(GetRecipients(master, masters.Receive()));
  FRAME_CHECK_HR(GetRecipients(exception, exceptions.Receive()));
  // An upper bound: each pass of the two loops below adds at most one pointer, so filled can't
  // exceed the sum of the row counts. An empty result still gets a one-element array, so merged is
  // not null on success.
  const ULONG room = masters.get()->cRows + exceptions.get()->cRows;
  std::unique_ptr<SRow*[]> array(new (std::nothrow) SRow*[room == 0 ? 1 : room]);
  if (!array) FRAME_FAIL(E_OUTOFMEMORY);
  ULONG filled = 0;
  for (ULONG i = 0; i < masters.get()->cRows; ++i) {
    SRow* row = &masters.get()->aRow[i];
    int deleted = -1;
    int exceptional = -1;
    int normal = -1;
    FRAME_CHECK_HR(FindAllRecipientsInRecipientRowsByEmail(row, exceptions.get(), &deleted, &exceptional, &normal));
    // A master row without an SMTP address can't be matched and is left out of the result.
    if (frame_.result() == S_FALSE) continue;
    // An attendee the exception doesn't mention is taken from the master. Otherwise an exceptional
    // row wins over a normal one, and an attendee with only a deleted row is left out.
    if (deleted < 0 && exceptional < 0 && normal < 0) {
      array[filled++] = row;
    } else if (exceptional >= 0) {
      array[filled++] = &exceptions.get()->aRow[exceptional];
    } else if (normal >= 0) {
      array[filled++] = &exceptions.get()->aRow[normal];
    }
  }
  // The second pass adds attendees that exist only in the exception.
  for (ULONG i = 0; i < exceptions.get()->cRows; ++i) {
    SRow* row = &exceptions.get()->aRow[i];
    if ((FlagsOf(*row) & kRecipExceptionalDeleted) != 0) continue;
    ULONG index = 0;
    bool found = false;
    // Looks in the merged list rather than the master, so an attendee taken in the first pass, or
    // listed twice in the exception, is not added again.
    FRAME_CHECK_HR(TryFindRecipientInRecipientRowsByEmail(row, array.get(), filled, &index, &found));
    if (frame_.result() == S_FALSE || found) continue;
    int deleted = -1;
    int exceptional = -1;
    int normal = -1;
    // The row at hand may be a normal one with an exceptional row further on for the same address;
    // the exceptional one is preferred here too.
    FRAME_CHECK_HR(FindAllRecipientsInRecipientRowsByEmail(row, exceptions.get(), &deleted, &exceptional, &normal));
    if (exceptional >= 0) {
      array[filled++] = &exceptions.get()->aRow[exceptional];
    } else if (normal >= 0) {
      array[filled++] = &exceptions.get()->aRow[normal];
    }
  }
  *exception_rows = exceptions.Detach();
  *master_rows = masters.Detach();
  *merged = array.release();
  *count = filled;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Writes each master attendee the exception lacks into the exception as a row marked deleted.
// GetMergedRecipientsForException relies on such rows to leave the attendee out.
HRESULT RecipientHelper::AddRemovedAttendeesToException(IMessage* master, IMessage* exception) {
  FRAME_BEGIN("RecipientHelper::AddRemovedAttendeesToException", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(master != nullptr);
  FRAME_CHECK_ARG(exception != nullptr);
  SRowSetPtr masters;
  SRowSetPtr exceptions;
  FRAME_CHECK_HR(GetRecipients(master, masters.Receive()));
  FRAME_CHECK_HR(GetRecipients(exception, exceptions.Receive()));
  for (ULONG i = 0; i < masters.get()->cRows; ++i) {
    SRow* row = &masters.get()->aRow[i];
    ULONG index = 0;
    bool found = false;
    FRAME_CHECK_HR(TryFindRecipientInRecipientRowsByEmail(row, exceptions.get(), 0, &index, &found));
    // The search ignores flags, so an attendee already marked deleted in the exception counts as
    // found and gets no second row.
    if (frame_.result() == S_FALSE || found) continue;
    SPropValue* values = row->lpProps;
    // The tag is set along with the value because the column may hold an error tag when the master
    // has no such property. This must happen before the present columns are gathered, or these
    // three would be dropped.
    values[kColRecipientFlags].ulPropTag = PR_RECIPIENT_FLAGS;
    values[kColRecipientFlags].Value.ul = kRecipSendable | kRecipExceptionalDeleted;
    values[kColRecipientStatus].ulPropTag = PR_RECIPIENT_STATUS;
    values[kColRecipientStatus].Value.ul = 0;
    values[kColRecipientTrackStatus].ulPropTag = PR_RECIPIENT_TRACKSTATUS;
    values[kColRecipientTrackStatus].Value.ul = 0;
    // Only present columns are written; an absent one keeps its error tag.
    std::vector<SPropValue> present;
    for (ULONG column = 0; column < row->cValues && column < kRecipientColumnCount; ++column) {
      if (values[column].ulPropTag == kRecipientColumnTags[column]) present.push_back(values[column]);
    }
    ADRLISTPtr list;
    FRAME_CHECK_HR(CreateSingleAddressList(kRecipientColumnCount, list.Receive()));
    // Only the property structures are copied. Their strings and binaries still belong to the
    // master rows, which outlive the call below.
    for (size_t k = 0; k < present.size(); ++k) list.get()->aEntries[0].rgPropVals[k] = present[k];
    list.get()->aEntries[0].cValues = static_cast<ULONG>(present.size());
    FRAME_CHECK_HR(ReportExtendedError(&frame_, exception, exception->ModifyRecipients(MODRECIP_ADD, list.get())));
  }
  FRAME_RETURN();
}
