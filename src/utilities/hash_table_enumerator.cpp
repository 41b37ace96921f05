/*
 * Steps through a table's entries by keeping a link to the current one and asking the table for
 * the next. Creation takes a reference to the table and then its lock, if it uses one; destruction
 * gives them up in reverse. MoveNext must find an entry before GetCurrent can return a key.
 */
#include "utilities/hash_table_enumerator.h"

#include <new>

#include "utilities/core/function_frame.h"

HRESULT HashTableEnumerator::CreateInstance(HashTable* table, HashTableEnumerator** out) {
  FRAME_BEGIN("HashTableEnumerator::CreateInstance", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(table != nullptr && out != nullptr);
  RefPtr<HashTableEnumerator> enumerator(new (std::nothrow) HashTableEnumerator());
  if (!enumerator) FRAME_FAIL(E_OUTOFMEMORY);
  enumerator->table_.Assign(table);
  // If locking fails, the RefPtr drops the new enumerator and out stays null.
  if (table->UsesLock()) FRAME_CHECK_HR(enumerator->lock_.Lock(table->GetLock()));
  *out = enumerator.Detach();
  FRAME_RETURN();
}

HashTableEnumerator::~HashTableEnumerator() {
  // Unlock before the table (and its lock) may go with the last reference.
  lock_.Unlock();
  table_.Release();
}

HRESULT HashTableEnumerator::MoveNext(bool* has) {
  FRAME_BEGIN("HashTableEnumerator::MoveNext", TRACE_CAT_GENERIC);
  if (has != nullptr) *has = false;
  FRAME_CHECK_ARG(has != nullptr);
  // After the end the current entry stays where it was and the key is
  // cleared, so further calls keep answering false.
  if (finished_) FRAME_RETURN();
  HashTableLink next = nullptr;
  if (current_ == nullptr) {
    FRAME_CHECK_HR(table_->GetFirstEntry(&next));
  } else {
    // The link must survive between calls, so nothing may be inserted during the walk: growth
    // would replace the bucket array it may point into.
    FRAME_CHECK_HR(table_->GetNextEntry(current_, &next));
  }
  // An empty table and the end of the walk both arrive here, as S_FALSE with a null link.
  if (next == nullptr) {
    current_key_ = nullptr;
    current_key_chars_ = 0;
    finished_ = true;
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  current_ = next;
  current_key_ = reinterpret_cast<const char16_t*>((*next)->key);
  current_key_chars_ = (*next)->key_size / 2;
  *has = true;
  FRAME_RETURN();
}

HRESULT HashTableEnumerator::GetCurrent(const char16_t** key, uint32_t* key_chars) {
  FRAME_BEGIN("HashTableEnumerator::GetCurrent", TRACE_CAT_GENERIC);
  if (key != nullptr) *key = nullptr;
  if (key_chars != nullptr) *key_chars = 0;
  FRAME_CHECK_ARG(key != nullptr && key_chars != nullptr);
  // Null marks both the time before the first entry and after the last, since stored keys have a
  // non-null address.
  if (current_key_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  *key = current_key_;
  *key_chars = current_key_chars_;
  FRAME_RETURN();
}
