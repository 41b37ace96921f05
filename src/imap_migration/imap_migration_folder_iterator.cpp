/*
 * Walks the folders of an IMAP store and hands each out as an IMAPMigrationFolder. The position
 * lives in the store wrapper, not here, so two iterators over one store would move each other.
 * CreateInstance does not touch that position: call Reset first, then GetCurrent and MoveNext
 * while has_current is true.
 */
#include <new>

#include "imap_migration/imap_folder_wrapper.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imap_migration/imap_store_wrapper.h"
#include "utilities/core/function_frame.h"

IMAPMigrationFolderIterator::~IMAPMigrationFolderIterator() { store_.Release(); }

HRESULT IMAPMigrationFolderIterator::CreateInstance(IMAPStoreWrapper* store,
                                                    IMAPMigrationFolderIterator** iterator) {
  if (iterator != nullptr) *iterator = nullptr;
  if (store == nullptr || iterator == nullptr) return E_INVALIDARG;
  auto* created = new (std::nothrow) IMAPMigrationFolderIterator();
  if (created == nullptr) return E_OUTOFMEMORY;
  created->store_.Assign(store);
  *iterator = created;
  return S_OK;
}

HRESULT IMAPMigrationFolderIterator::Reset(bool* has_current) {
  if (has_current != nullptr) *has_current = false;
  if (has_current == nullptr) return E_INVALIDARG;
  HRESULT hr = store_->Reset();
  int32_t count = 0;
  // The count is asked for only after a successful reset; a store with no folders gives S_OK with
  // has_current false.
  if (SUCCEEDED(hr)) hr = store_->GetFolderCount(&count);
  if (FAILED(hr)) return hr;
  *has_current = count > 0;
  return S_OK;
}

HRESULT IMAPMigrationFolderIterator::MoveNext(bool* has_current) { return store_->MoveNext(has_current); }

HRESULT IMAPMigrationFolderIterator::GetCurrent(IMigrationFolder** folder) {
  FRAME_BEGIN("IMAPMigrationFolderIterator::GetCurrent", TRACE_CAT_MIGRATION);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  // Holds the wrapper just for this call; the new adapter is assigned its own reference in
  // CreateInstance.
  RefPtr<IMAPFolderWrapper> wrapper;
  FRAME_CHECK_HR_NO_ASSERT(store_->GetCurrent(wrapper.Receive()));
  IMAPMigrationFolder* created = nullptr;
  FRAME_CHECK_HR(IMAPMigrationFolder::CreateInstance(wrapper.get(), &created));
  *folder = created;
  FRAME_RETURN();
}

HRESULT IMAPMigrationFolderIterator::GetFolderCount(int32_t* count) { return store_->GetFolderCount(count); }
