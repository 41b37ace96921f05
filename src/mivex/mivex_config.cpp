/*
 * Checks the parameters of an Exchange or PST run, builds its configuration and then serves the
 * run from it. CreateInstance comes first and refuses an unusable PST base folder before any task
 * exists. CreateTaskList then fills the task list through a MivexSource, reading the id mappings
 * ahead of the users. SetAdminSession and SetAdminStore keep counted references that other code
 * fetches later, so the getters give null until those have run. ProcessEstimation leaves Exchange
 * runs to the base class and counts PST runs itself through the task's migration entity.
 */
#include "mivex/mivex_config.h"

#include <new>
#include <string>
#include <vector>

#include "mapi/mime/iconverter_session.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/profile_helper.h"
#include "migration_db/error_code_text.h"
#include "migration/engine/migration_estimation_report.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_provider_i.h"
#include "migration/engine/server_migration_task.h"
#include "migration/engine/migration_params.h"
#include "mivex/mivex_provider.h"
#include "mivex/mivex_source.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr unsigned kMessageInvalidBasePath = 61;
constexpr unsigned kMessageText = 47;

// The PST base folder must be a folder this account may list: one it cannot
// read fails every user, so it is refused like a missing one, before any
// user starts, with the folder and the access that is missing named.
bool IsReadableDirectory(const std::u16string& path) {
  FileInfo info;
  const std::string narrow = Utf16ToUtf8(path);
  // A missing path or one that is not a folder is refused without a message here, since
  // CreateInstance reports it. The listing below adds a line of its own because "invalid folder"
  // alone would not tell the administrator that access is the problem.
  if (GetFileSystem()->Stat(narrow, true, &info) != 0 || info.kind != FileKind::kDirectory) return false;
  std::vector<std::string> names;
  const int error = GetFileSystem()->ListDirectory(narrow, &names);
  if (error == 0) return true;
  const std::u16string line =
      FailureCauseLine(u"the PST base folder " + path + u" cannot be read (listed)", HresultFromErrno(error));
  if (!line.empty()) NotifyGlobalOutputWriter(kMessageText, line.c_str());
  return false;
}

}  // namespace

MivexConfig::MivexConfig() = default;
MivexConfig::~MivexConfig() = default;

// Returns the configuration with one reference that the caller must release. Until the last step
// it is held by a RefPtr, so a failure on the way destroys it and leaves the out-parameter null.
HRESULT MivexConfig::CreateInstance(ServerMigrationParams* params, MivexConfig** config) {
  FRAME_BEGIN("MivexConfig::CreateInstance", TRACE_CAT_MIGRATION);
  if (config != nullptr) *config = nullptr;
  FRAME_CHECK_ARG(params != nullptr && config != nullptr && !params->destination_domain.empty());
  // One complete way to reach the source is enough. A server without an administrator, or the
  // reverse, does not count as one.
  FRAME_CHECK_ARG(!params->outlook_profile.empty() ||
                  (!params->source_server.empty() && !params->source_admin.empty()) ||
                  !params->pst_base_folder.empty());
  RefPtr<MivexConfig> created(new (std::nothrow) MivexConfig());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR_NO_ASSERT(created->InitServerMigrationConfig(params));
  // This changes the caller's own parameters: an end date of 5 March becomes 6 March. Calling
  // CreateInstance twice with the same parameters would move it to 7 March. An unset date stays
  // unset, so the run keeps no upper limit.
  if (!params->email_end_date.unset()) FRAME_CHECK_HR(params->email_end_date.AddDays());
  if (params->source_kind == kSourceKindPstFolder && !IsReadableDirectory(params->pst_base_folder)) {
    TRACE_FRAME(TRACE_LEVEL_FATAL, u"Invalid PST base folder %s.", params->pst_base_folder.c_str());
    NotifyGlobalOutputWriter(kMessageInvalidBasePath, params->pst_base_folder.c_str());
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  RefPtr<MivexProvider> provider;
  FRAME_CHECK_HR(MivexProvider::CreateInstance(provider.Receive()));
  FRAME_CHECK_HR(created->SetProvider(provider.get()));
  *config = created.Detach();
  FRAME_RETURN();
}

HRESULT MivexConfig::CreateForRegistry(ServerMigrationParams* params, ServerMigrationConfig** config) {
  if (config != nullptr) *config = nullptr;
  if (config == nullptr) return E_INVALIDARG;
  MivexConfig* created = nullptr;
  // The separate pointer is needed because the address of a MivexConfig pointer does not convert
  // to the address of a base-class pointer; the finished pointer does.
  const HRESULT hr = CreateInstance(params, &created);
  if (SUCCEEDED(hr)) *config = created;
  return hr;
}

HRESULT MivexConfig::GetAdminSession(IMAPISession** session) {
  FRAME_BEGIN("MivexConfig::GetAdminSession", TRACE_CAT_MIGRATION);
  if (session != nullptr) *session = nullptr;
  FRAME_CHECK_ARG(session != nullptr);
  // No session is not an error: the call succeeds and hands out null, so callers must test the
  // pointer as well as the result.
  if (admin_session_) FRAME_CHECK_HR(admin_session_.CopyTo(session));
  FRAME_RETURN();
}

HRESULT MivexConfig::SetAdminSession(IMAPISession* session) {
  FRAME_BEGIN("MivexConfig::SetAdminSession", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(session != nullptr);
  admin_session_.Assign(session);
  // The earlier address book is dropped before the new one is opened, so a failed open cannot
  // leave the new session paired with the old session's book. The new session stays set even then.
  address_book_.Release();
  FRAME_CHECK_HR(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, address_book_.Receive()));
  FRAME_RETURN();
}

HRESULT MivexConfig::SetAdminStore(IMsgStore* store) {
  FRAME_BEGIN("MivexConfig::SetAdminStore", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr);
  admin_store_.Assign(store);
  FRAME_RETURN();
}

bool MivexConfig::TranslateConflictingEvents() { return params() != nullptr && params()->translate_conflicting_events; }

HRESULT MivexConfig::ProcessEstimation(ServerMigrationTask* task, UserEstimation** user_estimation) {
  FRAME_BEGIN("MivexConfig::ProcessEstimation", TRACE_CAT_MIGRATION);
  if (user_estimation != nullptr) *user_estimation = nullptr;
  FRAME_CHECK_ARG(task != nullptr && user_estimation != nullptr && params() != nullptr);
  if (params()->source_kind != kSourceKindPstFolder) {
    FRAME_CHECK_HR_NO_ASSERT(ServerMigrationConfig::ProcessEstimation(task, user_estimation));
    FRAME_RETURN();
  }
  const char16_t* address = task->GetDestinationAddress();
  IMigrationMasterDb* master = master_db();
  OwnedPtr<UserEstimation> user;
  {
    UserEstimation* created = nullptr;
    // The creator writes a raw pointer, which moves into the owning holder at once so that the
    // failure returns below do not leak it.
    FRAME_CHECK_HR(UserEstimation::CreateInstance(task->source_user(), &created));
    user.Reset(created);
  }
  // The master database is optional; without one the counting runs the same and no status is
  // recorded.
  if (master != nullptr) {
    FRAME_CHECK_HR(master->UpdateMigrationUserStatus(migration_id(), address, kUserStatusEstimationRunning, nullptr));
  }
  RefPtr<IMigrationEntity> entity;
  uint32_t contacts = 0;
  uint32_t calendar = 0;
  uint32_t email = 0;
  // From here failures are kept in hr instead of returning, because the user's row must still
  // leave the running state and the estimation must still be handed out.
  HRESULT hr = task->CreateMigrationEntity(entity.Receive());
  if (SUCCEEDED(hr)) hr = entity->GetItemCountToMigrateForPst(user.get(), &contacts, &calendar, &email);
  if (hr == S_OK) {
    // Only the selected types count, though the entity counted them all.
    const int32_t selected = params()->data_types;
    if ((selected & kDataTypeContacts) != 0) AddAggregatedCount(kDataTypeContacts, contacts);
    if ((selected & kDataTypeCalendar) != 0) AddAggregatedCount(kDataTypeCalendar, calendar);
    if ((selected & kDataTypeEmail) != 0) AddAggregatedCount(kDataTypeEmail, email);
  }
  if (master != nullptr) {
    // A success code other than S_OK counts as failed here too, since no counts were added for it.
    // The results of these updates are ignored so that they cannot replace the outcome of the
    // count.
    if (hr != S_OK) {
      master->UpdateMigrationUserStatus(migration_id(), address, kUserStatusEstimationFailed, hr, nullptr);
    } else {
      master->UpdateMigrationUserStatus(migration_id(), address, kUserStatusEstimationSucceeded, nullptr);
    }
  }
  entity.Release();
  *user_estimation = user.Detach();
  // By now the caller owns the estimation even when the result is a failure, and has to free it in
  // both cases.
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

HRESULT MivexConfig::CreateTaskList(std::u16string* error_text) {
  FRAME_BEGIN("MivexConfig::CreateTaskList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(error_text != nullptr && params() != nullptr);
  error_text->clear();
  const ServerMigrationParams* run = params();
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Migration CSV Filename:%s", run->user_list_file.c_str());
  // Clearing first lets a second call start from an empty table instead of adding to the mappings
  // of the first.
  id_mappings_.clear();
  if (!run->id_mapping_file.empty()) FRAME_CHECK_HR_NO_ASSERT(CreateIdMappings(error_text));
  RefPtr<MivexSource> source;
  const HRESULT created = MivexSource::CreateInstance(run->user_list_file.c_str(), run->user_names.c_str(), this,
                                                      true, source.Receive());
  FRAME_CHECK_HR(created);
  // A success without a source means there is nothing to build tasks from; the code of
  // CreateInstance is passed on so the caller can tell this from a filled list.
  if (!source) {
    FRAME_SUCCEEDED(created);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR_NO_ASSERT(source->CreateTaskList(task_list(), error_text));
  FRAME_RETURN();
}

HRESULT MivexConfig::CreateIdMappings(std::u16string* error_text) {
  FRAME_BEGIN("MivexConfig::CreateIdMappings", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(error_text != nullptr && params() != nullptr);
  const ServerMigrationParams* run = params();
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Migration CSV Filename:%s", run->user_list_file.c_str());
  RefPtr<MivexSource> source;
  // The empty user names leave the mapping file as the one input. Unlike in CreateTaskList, a
  // missing source is an error here, because the run named a file.
  FRAME_CHECK_HR(MivexSource::CreateInstance(run->id_mapping_file.c_str(), u"", this, true, source.Receive()));
  if (!source) FRAME_FAIL(E_UNEXPECTED);
  FRAME_CHECK_HR_NO_ASSERT(source->AddIdMappings(&id_mappings_, run->destination_domain.c_str(), error_text));
  FRAME_RETURN();
}

HRESULT MivexConfig::LogConfig() {
  FRAME_BEGIN("MivexConfig::LogConfig", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(ServerMigrationConfig::LogConfig());
  const ServerMigrationParams* run = params();
  std::u16string entry = u"\r\n";
  if (!run->destination_admin.empty()) {
    entry += u"\tVorlix Tessaly Super Admin (for impersonation): " + run->destination_admin + u"\r\n";
  }
  if (run->translate_conflicting_events) entry += u"\tTranslate Event Attendees: Enabled\r\n";
  if (run->source_kind == kSourceKindPstFolder) entry += u"\tPstBaseFolder: " + run->pst_base_folder + u"\r\n";
  CoTaskMemStringW version;
  FRAME_CHECK_HR(ProfileHelper::GetExchangeServerVersionString(run->outlook_profile.c_str(), &version));
  entry += u"\tExchange Server version information: ";
  entry += version.IsNull() ? u"" : version.get();
  entry += u"\r\n";
  // The text goes in as an argument, not as the format, so a percent sign in a folder or account
  // name is printed as it stands.
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"%s", entry.c_str());
  FRAME_RETURN();
}
