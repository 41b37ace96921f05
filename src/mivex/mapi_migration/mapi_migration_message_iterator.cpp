/*
 * Presents MAPI messages to the mail source one at a time, in two ways. The first class follows a
 * live walk over table rows and takes identity, size and subject from the current row, so only
 * GetCurrent opens a message. The second runs through a walk once when it is created, keeps the
 * entry ids, and later opens them again from the folder, the last one first. In both, Reset puts
 * the caller on the first message to hand out, MoveNext goes on from there, and has_current tells
 * whether there is one. Both pass a failed open of the current message through the same
 * translation of error codes.
 */
#include "mivex/mapi_migration/mapi_migration_message_iterator.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "migration/email/email_upload_results.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "mapi_utilities/property_helpers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// What opening a message answered, in the system's own words: a message the
// store refuses as too complex to read whole is one whose embedded messages
// loop or nest too deep (the code means other things elsewhere); one it
// refuses as too big holds more than the store may load for the service's
// size limit, and is too large for the service.
HRESULT MessageOpenResult(HRESULT opened) {
  if (opened == MAPI_E_TOO_COMPLEX) return HR_MESSAGE_TOO_COMPLEX;
  if (opened == MAPI_E_TOO_BIG) return HR_UPLOAD_MESSAGE_TOO_LARGE;
  // Success and every other failure pass through unchanged, so a caller can wrap the opening call
  // itself in this function and check the result once.
  return opened;
}
}  // namespace

// Takes the walk as it stands and does not move it; Reset is what brings it to its first row.
HRESULT MapiMigrationMessageIterator::CreateInstance(IMessageIterator* walk, MapiMigrationMessageIterator** out) {
  FRAME_BEGIN("MapiMigrationMessageIterator::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(walk != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MapiMigrationMessageIterator> created(new (std::nothrow) MapiMigrationMessageIterator());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->walk_.Assign(walk);
  *out = created.Detach();
  FRAME_RETURN();
}

// Rewinds the walk and at once steps to its first row, so has_current already speaks of that row.
// A caller therefore handles the current message before it calls MoveNext, or it would skip the
// first one.
HRESULT MapiMigrationMessageIterator::Reset(bool* has_current) {
  FRAME_BEGIN("MapiMigrationMessageIterator::Reset", TRACE_CAT_EMAIL);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  FRAME_CHECK_HR(walk_->Reset());
  FRAME_CHECK_HR(walk_->MoveNext(has_current));
  FRAME_RETURN();
}

HRESULT MapiMigrationMessageIterator::MoveNext(bool* has_current) {
  FRAME_BEGIN("MapiMigrationMessageIterator::MoveNext", TRACE_CAT_EMAIL);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  FRAME_CHECK_HR(walk_->MoveNext(has_current));
  FRAME_RETURN();
}

// Gives a pointer into the walk's own row, not a copy, so the key must be used or copied before
// the walk moves on.
HRESULT MapiMigrationMessageIterator::CurrentRecordKey(const SBinary** key) {
  FRAME_BEGIN("MapiMigrationMessageIterator::CurrentRecordKey", TRACE_CAT_EMAIL);
  *key = nullptr;
  SRow* row = nullptr;
  FRAME_CHECK_HR(walk_->GetCurrentRow(&row));
  // The count is tested before the second column is touched. The tag is compared as well because
  // MAPI keeps the place of a column it has no value for, but marks it with an error type in the
  // tag; the value there is then not a binary.
  if (row == nullptr || row->cValues < 2 || row->lpProps[1].ulPropTag != PR_RECORD_KEY) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"PR_RECORD_KEY not found.");
    FRAME_FAIL(E_FAIL);
  }
  *key = &row->lpProps[1].Value.bin;
  FRAME_RETURN();
}

// Opens the message first and then takes its identity from the same row, so the identity equals
// what GetCurrentId gives without opening anything.
HRESULT MapiMigrationMessageIterator::GetCurrent(bool read_only, IMigrationMessage** message) {
  FRAME_BEGIN("MapiMigrationMessageIterator::GetCurrent", TRACE_CAT_EMAIL);
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  RefPtr<IMessage> opened;
  FRAME_CHECK_HR(MessageOpenResult(walk_->GetCurrent(read_only, opened.Receive())));
  const SBinary* key = nullptr;
  FRAME_CHECK_HR(CurrentRecordKey(&key));
  MapiMigrationMessage* wrapped = nullptr;
  // The wrapper arrives in a plain pointer and goes straight to the caller, who has to release it.
  // Nothing that can fail may be put between this call and the hand-over without a holder for it.
  FRAME_CHECK_HR(MapiMigrationMessage::CreateInstance(opened.get(), key->lpb, key->cb, &wrapped));
  *message = wrapped;
  FRAME_RETURN();
}

// Answers from the table row alone, so a message can be recognized without the cost of opening it.
// The bytes belong to the row and are not for the caller to free.
HRESULT MapiMigrationMessageIterator::GetCurrentId(const BYTE** id, uint32_t* length) {
  FRAME_BEGIN("MapiMigrationMessageIterator::GetCurrentId", TRACE_CAT_EMAIL);
  if (id != nullptr) *id = nullptr;
  if (length != nullptr) *length = 0;
  FRAME_CHECK_ARG(id != nullptr);
  FRAME_CHECK_ARG(length != nullptr);
  const SBinary* key = nullptr;
  FRAME_CHECK_HR(CurrentRecordKey(&key));
  *id = key->lpb;
  *length = key->cb;
  FRAME_RETURN();
}

// A walk without the size column is no failure: the call succeeds with found false and size 0.
HRESULT MapiMigrationMessageIterator::GetCurrentDeclaredSize(bool* found, uint64_t* size) {
  FRAME_BEGIN("MapiMigrationMessageIterator::GetCurrentDeclaredSize", TRACE_CAT_EMAIL);
  if (found != nullptr) *found = false;
  if (size != nullptr) *size = 0;
  FRAME_CHECK_ARG(found != nullptr && size != nullptr);
  SRow* row = nullptr;
  FRAME_CHECK_HR(walk_->GetCurrentRow(&row));
  for (ULONG i = 0; row != nullptr && i < row->cValues; ++i) {
    // The property is a signed 32-bit number. A negative one is passed over because the widening
    // cast would turn -1 into 18446744073709551615, a size that any limit would refuse.
    if (row->lpProps[i].ulPropTag == PR_MESSAGE_SIZE && row->lpProps[i].Value.l >= 0) {
      *size = static_cast<uint64_t>(row->lpProps[i].Value.l);
      *found = true;
    }
  }
  FRAME_RETURN();
}

// Copies the text, so unlike the record key it stays good after the walk moves. A missing column,
// a missing value and an empty subject all give an empty string with success.
HRESULT MapiMigrationMessageIterator::GetCurrentSubject(std::u16string* subject) {
  FRAME_BEGIN("MapiMigrationMessageIterator::GetCurrentSubject", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(subject != nullptr);
  subject->clear();
  SRow* row = nullptr;
  FRAME_CHECK_HR(walk_->GetCurrentRow(&row));
  for (ULONG i = 0; row != nullptr && i < row->cValues; ++i) {
    if (row->lpProps[i].ulPropTag == PR_SUBJECT_W && row->lpProps[i].Value.lpszW != nullptr) {
      *subject = row->lpProps[i].Value.lpszW;
    }
  }
  FRAME_RETURN();
}

HRESULT MapiMigrationMessageIterator::GetMessageCount(int32_t* count) {
  FRAME_BEGIN("MapiMigrationMessageIterator::GetMessageCount", TRACE_CAT_EMAIL);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(count != nullptr);
  ULONG rows = 0;
  FRAME_CHECK_HR(walk_->GetMessageCount(&rows));
  *count = static_cast<int32_t>(rows);
  FRAME_RETURN();
}

// Uses the walk only during this call and does not keep it; later opens go through the folder.
// Each message is released before the next is opened, so only the entry ids pile up in memory.
HRESULT RMapiMigrationMessageIterator::CreateInstance(IMAPIFolder* folder, IMessageIterator* walk,
                                                      RMapiMigrationMessageIterator** out) {
  FRAME_BEGIN("RMapiMigrationMessageIterator::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(walk != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<RMapiMigrationMessageIterator> created(new (std::nothrow) RMapiMigrationMessageIterator());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->folder_.Assign(folder);
  FRAME_CHECK_HR(walk->Reset());
  bool has_current = false;
  FRAME_CHECK_HR(walk->MoveNext(&has_current));
  while (has_current) {
    RefPtr<IMessage> message;
    FRAME_CHECK_HR(walk->GetCurrent(true, message.Receive()));
    SBinaryPtr entry_id;
    FRAME_CHECK_HR(GetPropertyBinary(message.get(), PR_ENTRYID, &entry_id));
    // An entry id is binary and may hold zero bytes, so it is stored with its length; the string
    // serves as a byte buffer here, not as text.
    created->entry_ids_.emplace_back(reinterpret_cast<const char*>(entry_id.lpb), entry_id.cb);
    FRAME_CHECK_HR(walk->MoveNext(&has_current));
  }
  // The position starts one past the last id, because MoveNext steps down before it reports. With
  // three ids it starts at 3 and the messages come as 2, 1, 0.
  created->position_ = static_cast<int32_t>(created->entry_ids_.size());
  *out = created.Detach();
  FRAME_RETURN();
}

// Goes back to one past the end and steps once, which lands on the last id. With no ids the
// position is 0, MoveNext finds nothing and has_current stays false.
HRESULT RMapiMigrationMessageIterator::Reset(bool* has_current) {
  FRAME_BEGIN("RMapiMigrationMessageIterator::Reset", TRACE_CAT_EMAIL);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  position_ = static_cast<int32_t>(entry_ids_.size());
  FRAME_CHECK_HR(MoveNext(has_current));
  FRAME_RETURN();
}

HRESULT RMapiMigrationMessageIterator::MoveNext(bool* has_current) {
  FRAME_BEGIN("RMapiMigrationMessageIterator::MoveNext", TRACE_CAT_EMAIL);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  // At the end the position stays at 0 and is not moved below it, so has_current is the only sign
  // that the walk is over; a caller must not go by whether GetCurrent still works.
  if (position_ > 0) {
    --position_;
    *has_current = true;
  }
  FRAME_RETURN();
}

HRESULT RMapiMigrationMessageIterator::GetCurrent(bool /*read_only*/, IMigrationMessage** message) {
  FRAME_BEGIN("RMapiMigrationMessageIterator::GetCurrent", TRACE_CAT_EMAIL);
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  // Fails before the first Reset or MoveNext, when the position still equals the number of ids,
  // and for an empty list.
  if (!HasPosition()) FRAME_FAIL(HR_INVALID_STATE);
  const std::string& entry_id = entry_ids_[static_cast<size_t>(position_)];
  ULONG type = 0;
  RefPtr<IUnknown> opened;
  FRAME_CHECK_HR(MessageOpenResult(folder_->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                                      reinterpret_cast<const ENTRYID*>(entry_id.data()),
                                                      &IID_IMessage, MAPI_MODIFY, &type, opened.Receive())));
  // The store answers with a bare IUnknown, and the static cast below holds only for a message, so
  // the object type is tested first.
  if (type != MAPI_MESSAGE) FRAME_FAIL(E_FAIL);
  MapiMigrationMessage* wrapped = nullptr;
  // The identity is the entry id here, not the record key the other walk uses. Identities of the
  // two walks cannot be compared with each other.
  FRAME_CHECK_HR(MapiMigrationMessage::CreateInstance(static_cast<IMessage*>(opened.get()),
                                                      reinterpret_cast<const BYTE*>(entry_id.data()),
                                                      static_cast<uint32_t>(entry_id.size()), &wrapped));
  *message = wrapped;
  FRAME_RETURN();
}

// The pointer leads into the gathered list, which is not changed after creation, so it stays good
// as long as this object lives, even when the position moves.
HRESULT RMapiMigrationMessageIterator::GetCurrentId(const BYTE** id, uint32_t* length) {
  FRAME_BEGIN("RMapiMigrationMessageIterator::GetCurrentId", TRACE_CAT_EMAIL);
  if (id != nullptr) *id = nullptr;
  if (length != nullptr) *length = 0;
  FRAME_CHECK_ARG(id != nullptr);
  FRAME_CHECK_ARG(length != nullptr);
  if (!HasPosition()) FRAME_FAIL(HR_INVALID_STATE);
  const std::string& entry_id = entry_ids_[static_cast<size_t>(position_)];
  *id = reinterpret_cast<const BYTE*>(entry_id.data());
  *length = static_cast<uint32_t>(entry_id.size());
  FRAME_RETURN();
}

HRESULT RMapiMigrationMessageIterator::GetMessageCount(int32_t* count) {
  FRAME_BEGIN("RMapiMigrationMessageIterator::GetMessageCount", TRACE_CAT_EMAIL);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(count != nullptr);
  *count = static_cast<int32_t>(entry_ids_.size());
  FRAME_RETURN();
}
