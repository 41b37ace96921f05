/*
 * Presents one IMAP folder to the migration engine and opens iterators over its messages.
 * CreateInstance stores a wrapper reference in folder_, which the destructor drops. Callers that
 * hold only the engine's interface get back to the adapter through FromInterface, whose null
 * result GetFilteredMessagesIterator treats as a bad argument.
 */
#include <new>

#include "imap_migration/imap_folder_wrapper.h"
#include "imap_migration/imap_migration_adapters.h"

IMAPMigrationFolder::~IMAPMigrationFolder() { folder_.Release(); }

HRESULT IMAPMigrationFolder::CreateInstance(IMAPFolderWrapper* folder, IMAPMigrationFolder** created) {
  if (created != nullptr) *created = nullptr;
  if (folder == nullptr || created == nullptr) return E_INVALIDARG;
  auto* made = new (std::nothrow) IMAPMigrationFolder();
  if (made == nullptr) return E_OUTOFMEMORY;
  made->folder_.Assign(folder);
  *created = made;
  return S_OK;
}

IMAPMigrationFolder* IMAPMigrationFolder::FromInterface(IMigrationFolder* folder) {
  // dynamic_cast gives null for a null pointer as well as for another implementation, so one check
  // covers both.
  return dynamic_cast<IMAPMigrationFolder*>(folder);
}

HRESULT IMAPMigrationFolder::GetUnderlyingFolder(IMAPIFolder** folder) {
  if (folder != nullptr) *folder = nullptr;
  // IMAPIFolder is MAPI's folder interface, which an IMAP folder does not have; the overload below
  // hands out the IMAP wrapper instead.
  return folder == nullptr ? E_INVALIDARG : E_NOTIMPL;
}

HRESULT IMAPMigrationFolder::GetUnderlyingFolder(IMAPFolderWrapper** folder) { return folder_.CopyTo(folder); }

HRESULT IMAPMigrationFolder::GetFilteredMessagesIterator(IMigrationFolder* folder, const void* migration_guid,
                                                         const DateTime* start, const DateTime* end,
                                                         IMigrationMessageIterator** iterator) {
  if (iterator != nullptr) *iterator = nullptr;
  // The iterator is opened on the folder passed in, not on this object's own folder_.
  IMAPMigrationFolder* imap_folder = FromInterface(folder);
  if (imap_folder == nullptr || iterator == nullptr) return E_INVALIDARG;
  IMAPMigrationMessageIterator* created = nullptr;
  const HRESULT hr = IMAPMigrationMessageIterator::CreateInstance(imap_folder->folder_.get(), migration_guid, start,
                                                                 end, &created);
  if (SUCCEEDED(hr)) *iterator = created;
  return hr;
}
