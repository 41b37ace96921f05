/*
 * Borrow lends a free slot of the same SQL text or prepares a new one; Return resets the
 * statement, then frees its slot, found through lent_.
 */
#include "mapi/local_store/statement_cache.h"

SqliteStatement* StatementCache::Borrow(const char* sql, HRESULT* hr) {
  *hr = S_OK;
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::unique_ptr<Slot>>& slots = slots_[sql];
  for (const std::unique_ptr<Slot>& slot : slots) {
    if (!slot->lent) {
      slot->lent = true;
      lent_[&slot->statement] = slot.get();
      return &slot->statement;
    }
  }
  auto slot = std::make_unique<Slot>();
  if (FAILED(*hr = slot->statement.PrepareQuery(database_, sql))) return nullptr;
  slot->lent = true;
  SqliteStatement* statement = &slot->statement;
  lent_[statement] = slot.get();
  // Each slot is its own allocation, so statements already lent stay where they are when the
  // vector grows.
  slots.push_back(std::move(slot));
  return statement;
}

void StatementCache::Return(SqliteStatement* statement) {
  // A failed step leaves its code in the reset's answer; the caller has it.
  statement->Reset();
  statement->ClearBindings();
  // Until here the slot still counts as lent, so no other caller can get it half reset.
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = lent_.find(statement);
  if (found == lent_.end()) return;
  found->second->lent = false;
  lent_.erase(found);
}
