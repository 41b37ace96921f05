/*
 * Builds the upload controller for one MAPI store from the user context and the run's parameters,
 * and makes the builder reachable through the step registry. The arguments are checked first, then
 * the named-property cache is taken or made, and then the controller is created and configured.
 * The controller and the optional stamping support are given the same cache. The outputs are
 * filled last, so a failure on the way hands out neither object.
 */
#include "mivex/mapi_migration/email/mapi_email_step.h"

#include "mivex/mapi_migration/email/migration_email_upload_controller.h"
#include "mivex/mapi_migration/mapi_migration_support.h"
#include "migration/engine/migration_config.h"
#include "migration/engine/migration_store_status.h"
#include "migration/engine/migration_params.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"

namespace {

// The run's excluded top-level folders as the controller takes them; the
// array borrows the parameters' texts and is emptied without freeing them.
class BorrowedNames {
 public:
  ~BorrowedNames() { names_.Free(); }
  // The array holds c_str() pointers, so the vector and its strings must outlive this object and
  // stay unchanged meanwhile.
  HRESULT Fill(const std::vector<std::u16string>& names) {
    for (const std::u16string& name : names) {
      const HRESULT hr = names_.Append(const_cast<char16_t*>(name.c_str()));
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  const DynamicArray<char16_t*>* get() const { return &names_; }

 private:
  DynamicArray<char16_t*> names_;
};

}  // namespace

HRESULT CreateMapiEmailController(const MapiUserContext& context, IEmailUploadController** controller,
                                  IMigrationSupport** support) {
  FRAME_BEGIN("CreateMapiEmailController", TRACE_CAT_MIGRATION);
  if (controller != nullptr) *controller = nullptr;
  if (support != nullptr) *support = nullptr;
  FRAME_CHECK_ARG(controller != nullptr);
  FRAME_CHECK_ARG(context.store != nullptr && context.config != nullptr && context.config->params() != nullptr);
  FRAME_CHECK_ARG(!IsEmpty(context.destination) && !IsEmpty(context.domain));
  const ServerMigrationParams* run = context.config->params();
  RefPtr<NamedPropCache> cache;
  if (context.named_props != nullptr) {
    cache.Assign(context.named_props);
  } else {
    FRAME_CHECK_HR(NamedPropCache::CreateInstance(context.store, cache.Receive()));
  }
  // Declared at function scope so that the array outlives the CreateInstance call that is given
  // its address.
  BorrowedNames excluded;
  FRAME_CHECK_HR(excluded.Fill(run->excluded_folders));
  const FILETIME* run_start = context.config->GetMigrationStartTime();
  RefPtr<MigrationEmailUploadController> created;
  FRAME_CHECK_HR_NO_ASSERT(MigrationEmailUploadController::CreateInstance(
      context.destination, context.domain, IsEmpty(context.label_prefix) ? nullptr : context.label_prefix,
      context.store, cache.get(), &context.migration_guid, &run->email_start_date, &run->email_end_date,
      run->extra_mail_folders, excluded.get(), context.address_book, context.address_cache, context.converter,
      run_start->dwLowDateTime, run_start->dwHighDateTime, run->hidden_folders, created.Receive()));
  // A PST file does not change during the run: its folders are offered
  // whole.
  created->SetWholeFolders(run->source_kind == kSourceKindPstFolder);
  // Takes both: the database holds the records and the status supplies the store name that goes
  // with them. With either one missing, creation still succeeds, without a database of migrated
  // items.
  if (context.user_db != nullptr && context.store_status != nullptr) {
    FRAME_CHECK_HR(created->SetMigratedItemsDb(context.user_db, context.store_status->store_name()));
  }
  if (support != nullptr) {
    RefPtr<MapiMigrationSupport> stamps;
    FRAME_CHECK_HR(MapiMigrationSupport::CreateInstance(cache.get(), context.store, stamps.Receive()));
    *support = stamps.Detach();
  }
  *controller = created.Detach();
  FRAME_RETURN();
}

void RegisterMapiEmailStep() {
  // Writes a single slot, so registering again stores the same pointer and leaves the other steps
  // as they are.
  MapiUserStepRegistry::Update(
      [](MapiUserSteps* steps) { steps->create_email_controller = &CreateMapiEmailController; });
}
