#include "imap_migration/imap_folder_wrapper.h"

#include <libetpan/libetpan.h>

#include <new>

#include "imap_migration/imap_migration_db.h"
#include "imap_migration/imap_store_wrapper.h"
#include "imap_migration/modified_utf7.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

void ShowDelimiterAsSlash(std::u16string* name, char delimiter) {
  const char16_t shown = static_cast<unsigned char>(delimiter);
  if (shown == 0 || shown == u'/') return;
  for (char16_t& c : *name) c = c == shown ? u'/' : c;
}

IMAPFolderWrapper::~IMAPFolderWrapper() {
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
  *wrapper = created.Detach();
  FRAME_RETURN();
}

HRESULT IMAPFolderWrapper::GetFolderName(std::u16string* name) const {
  if (name == nullptr) return E_INVALIDARG;
  *name = name_;
  ShowDelimiterAsSlash(name, static_cast<char>(delimiter_));
  return S_OK;
}

HRESULT IMAPFolderWrapper::EnsureSelected() { return store_->SelectFolder(folder_); }
