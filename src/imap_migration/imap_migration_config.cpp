/*
 * Sets up and holds the state of a run that reads from an IMAP server. CreateForRegistry
 * normalises the server type, then CreateInstance checks and cleans the caller's parameters in
 * place before the base class takes them and a provider is attached. The password map has no lock,
 * so AddUserInfo has to be finished before other threads read from it. The estimation databases
 * and the two estimation flags share estimation_lock_: a pass run by RunEstimationPass can
 * register databases that GetEstimationDb hands out later. Destruction drops those databases,
 * deletes their files and wipes the passwords.
 */
#include "imap_migration/imap_migration_config.h"

#include <new>
#include <string>
#include <vector>

#include "imap_migration/imap_migration_db.h"
#include "imap_migration/imap_migration_provider.h"
#include "imap_migration/imap_migration_source.h"
#include "imap_migration/imap_server_types.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr int32_t kHighestSecurity = 2;  // 0 none, 1 SSL, 2 STARTTLS
constexpr int32_t kHighestPort = 65535;

// std::to_string gives only ASCII digits and perhaps a minus sign, so widening char by char yields
// valid UTF-16: -1 becomes "-1".
std::u16string Decimal(int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Output message 70 naming the setting and its value.
void ReportBadSetting(const char16_t* setting, int32_t value) {
  const std::u16string text = std::u16string(setting) + u" " + Decimal(value);
  NotifyGlobalOutputWriter(70, text.c_str());
}

}  // namespace

IMAPMigrationConfig::IMAPMigrationConfig() = default;

IMAPMigrationConfig::~IMAPMigrationConfig() {
  // The names are copied out first, because Release may destroy the database object that owns the
  // string.
  std::vector<std::u16string> files;
  {
    CriticalSectionLock lock(estimation_lock_);
    for (auto& [user, database] : estimation_dbs_) {
      files.push_back(database->file_name());
      database.Release();
    }
    estimation_dbs_.clear();
  }
  // Deletion comes after the releases, since dropping the last reference closes the SQLite
  // connection on the file. Results are ignored, so one file that cannot be deleted does not keep
  // the others from being tried.
  for (const std::u16string& file : files) IMAPMigrationDB::DeleteDbByFileName(file.c_str());
  // The text is wiped while the map still owns it; after clear() there would be nothing left to
  // wipe through.
  for (auto& [user, password] : passwords_) password.Wipe();
  passwords_.clear();
}

// Each step prepares the next: removing the quotes exposes the separator, and removing the
// separator lets the INBOX comparison match. With its single quotes, 'inbox/' becomes inbox/, then
// inbox, then INBOX. A step runs once, so Mail// keeps one slash. The work is done on a copy that
// replaces *prefix at the end.
HRESULT IMAPMigrationConfig::CleanupPathPrefix(std::u16string* prefix) {
  FRAME_BEGIN("IMAPMigrationConfig::CleanupPathPrefix", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(prefix != nullptr);
  std::u16string text = *prefix;
  if (!text.empty() && ((text.front() == u'\'' && text.back() == u'\'') ||
                        (text.front() == u'"' && text.back() == u'"'))) {
    // A lone quote both begins and ends the text: it goes, once.
    text.pop_back();
    if (!text.empty()) text.erase(0, 1);
  }
  // A prefix that is nothing but one separator, such as "/", becomes empty here.
  if (!text.empty() && (text.back() == u'.' || text.back() == u'/' || text.back() == u'\\')) text.pop_back();
  if (WideEqualNoCase(text, u"INBOX")) text = u"INBOX";
  *prefix = std::move(text);
  FRAME_RETURN();
}

HRESULT IMAPMigrationConfig::CreateInstance(ServerMigrationParams* params, IMAPMigrationConfig** config) {
  FRAME_BEGIN("IMAPMigrationConfig::CreateInstance", TRACE_CAT_MIGRATION);
  // Cleared before the arguments are checked, so a caller that looks at the result after a failure
  // finds null and not an old pointer.
  if (config != nullptr) *config = nullptr;
  FRAME_CHECK_ARG(params != nullptr && config != nullptr);
  FRAME_CHECK_ARG(!params->source_server.empty() && !params->destination_domain.empty() &&
                  !params->imap_server_type.empty());
  // Any security but these would talk in plain text, and a port is narrowed
  // to 16 bits when the connection is made: both are refused here.
  if (params->imap_security < 0 || params->imap_security > kHighestSecurity) {
    ReportBadSetting(u"security", params->imap_security);
    FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  // Narrowed to 16 bits, 65536 would become 0 and 70000 would become 4464, a port nobody asked
  // for.
  if (params->imap_port < 0 || params->imap_port > kHighestPort) {
    ReportBadSetting(u"port", params->imap_port);
    FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  // IMAP treats the name INBOX without regard to case, so one spelling lets later comparisons be
  // exact. Only a whole name is respelled: inbox/Old stays as it is.
  for (std::u16string& folder : params->excluded_folders) {
    if (WideEqualNoCase(folder, u"INBOX")) folder = u"INBOX";
  }
  FRAME_CHECK_HR(CleanupPathPrefix(&params->imap_path_prefix));
  // The RefPtr owns the new object until Detach hands its reference to the caller, so a failing
  // step in between releases the half-built configuration.
  RefPtr<IMAPMigrationConfig> created(new (std::nothrow) IMAPMigrationConfig());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(created->InitServerMigrationConfig(params));
  RefPtr<IMAPMigrationProvider> provider;
  FRAME_CHECK_HR(IMAPMigrationProvider::CreateInstance(provider.Receive()));
  FRAME_CHECK_HR(created->SetProvider(provider.get()));
  *config = created.Detach();
  FRAME_RETURN();
}

HRESULT IMAPMigrationConfig::CreateForRegistry(ServerMigrationParams* params, ServerMigrationConfig** config) {
  FRAME_BEGIN("IMAPMigrationConfig::CreateForRegistry", TRACE_CAT_MIGRATION);
  if (config != nullptr) *config = nullptr;
  FRAME_CHECK_ARG(params != nullptr && config != nullptr);
  CoTaskMemStringW long_name;
  // The long name has to be in place first: the default capabilities are looked up by it, and
  // IsAdminLoginEnabled later tests the same stored string.
  FRAME_CHECK_HR(IMAPMigration::ConvertIMAPServerType(params->imap_server_type.c_str(), long_name.Receive()));
  params->imap_server_type = long_name.get();
  // Only the "not chosen" value is replaced; a set the caller chose is kept, even one with no
  // bits.
  if (params->imap_search_caps == kImapCapsNotChosen) {
    FRAME_CHECK_HR(IMAPMigration::GetDefaultIMAPSearchCaps(long_name.get(), &params->imap_search_caps));
  }
  // A pointer of the derived type is needed because the address of a base-class pointer cannot be
  // passed to CreateInstance.
  IMAPMigrationConfig* created = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(CreateInstance(params, &created));
  *config = created;
  FRAME_RETURN();
}

HRESULT IMAPMigrationConfig::GetPasswordForUser(const char16_t* user, char16_t** password) {
  FRAME_BEGIN("IMAPMigrationConfig::GetPasswordForUser", TRACE_CAT_MIGRATION);
  if (password != nullptr) *password = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(user) && password != nullptr);
  const auto found = passwords_.find(user);
  if (found == passwords_.end()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // A known user with an empty password gets an empty string and success, which keeps that case
  // apart from the E_FAIL of an unknown user.
  FRAME_CHECK_HR(CoTaskMemStrDup(found->second.get() != nullptr ? found->second.get() : u"", password));
  FRAME_RETURN();
}

HRESULT IMAPMigrationConfig::AddUserInfo(const char16_t* user, const char16_t* password) {
  FRAME_BEGIN("IMAPMigrationConfig::AddUserInfo", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(user));
  CoTaskMemStringW copy;
  // The copy is made before the map is touched, so a failed allocation adds no entry and leaves a
  // password stored earlier unchanged.
  FRAME_CHECK_HR(CoTaskMemStrDup(password != nullptr ? password : u"", copy.Receive()));
  CoTaskMemStringW& stored = passwords_[user];
  stored.Wipe();
  stored = std::move(copy);
  FRAME_RETURN();
}

// Evaluated from the parameters on each call and not cached. An id without a password, or the
// reverse, counts as no administrator login.
bool IMAPMigrationConfig::IsAdminLoginEnabled() {
  const ServerMigrationParams* run = params();
  if (run == nullptr || run->imap_admin_id.empty() || run->imap_admin_password.empty()) return false;
  return ImapServerTypeTakesAdminLogin(run->imap_server_type);
}

HRESULT IMAPMigrationConfig::CreateTaskList(std::u16string* error_text) {
  FRAME_BEGIN("IMAPMigrationConfig::CreateTaskList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(error_text != nullptr);
  error_text->clear();
  const ServerMigrationParams* run = params();
  FRAME_CHECK_ARG(run != nullptr);
  RefPtr<IMAPMigrationSource> source;
  const HRESULT created = IMAPMigrationSource::CreateInstance(run->user_list_file.c_str(), run->user_names.c_str(),
                                                              this, IsAdminLoginEnabled(), source.Receive());
  FRAME_CHECK_HR(created);
  // Success without a source means there is nothing to build tasks from: the caller gets S_FALSE,
  // an empty error text and an unchanged task list.
  if (!source) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR_NO_ASSERT(source->CreateTaskList(task_list(), error_text));
  FRAME_RETURN();
}

HRESULT IMAPMigrationConfig::LogConfig() {
  FRAME_BEGIN("IMAPMigrationConfig::LogConfig", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(ServerMigrationConfig::LogConfig());
  const ServerMigrationParams* run = params();
  // The values are arguments, never part of the format: a "%" in a prefix
  // shows as it is.
  TRACE_FRAME(TRACE_LEVEL_ALWAYS,
              u"\r\n\tImap Server Type: %s\r\n\tImap Port: %d\r\n\tImap Security: %d\r\n\tImap Path Prefix: %s",
              run->imap_server_type.c_str(), run->imap_port, run->imap_security, run->imap_path_prefix.c_str());
  if (!run->imap_admin_id.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"\r\n\tImap Admin User Id: %s", run->imap_admin_id.c_str());
  }
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"\r\n");
  FRAME_RETURN();
}

HRESULT IMAPMigrationConfig::RunEstimationPass(const std::function<HRESULT()>& pass) {
  FRAME_BEGIN("IMAPMigrationConfig::RunEstimationPass", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(pass != nullptr);
  {
    // Both flags are reset in one locked step, so a repeated pass does not show the finished state
    // of the one before. The lock ends before pass() runs, because AddEstimationDb and
    // GetEstimationDb take it too and would otherwise block users' threads for the whole pass.
    CriticalSectionLock lock(estimation_lock_);
    estimation_running_ = true;
    estimation_finished_ = false;
  }
  const HRESULT hr = pass();
  uint32_t count = 0;
  // The count itself is not used; the call only has to succeed, as the sign that the aggregated
  // e-mail counts can be read.
  if (SUCCEEDED(hr) && SUCCEEDED(GetAggregatedItemCount(kDataTypeEmail, &count))) {
    CriticalSectionLock lock(estimation_lock_);
    estimation_finished_ = true;
    estimation_running_ = false;
  }
  FRAME_CHECK_HR_NO_ASSERT(hr);
  // Hands on the pass's own success code, so an S_FALSE is not flattened to S_OK.
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

bool IMAPMigrationConfig::estimation_running() {
  CriticalSectionLock lock(estimation_lock_);
  return estimation_running_;
}

bool IMAPMigrationConfig::estimation_finished() {
  CriticalSectionLock lock(estimation_lock_);
  return estimation_finished_;
}

HRESULT IMAPMigrationConfig::GetEstimationDb(const char16_t* user, IMAPMigrationDB** database) {
  FRAME_BEGIN("IMAPMigrationConfig::GetEstimationDb", TRACE_CAT_MIGRATION);
  if (database != nullptr) *database = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(user) && database != nullptr);
  CriticalSectionLock lock(estimation_lock_);
  const auto found = estimation_dbs_.find(user);
  if (found == estimation_dbs_.end()) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // The reference is added while the lock is held; otherwise another thread could replace the
  // entry and release the database between the lookup and the AddRef. The caller has to release
  // it.
  found->second->AddRef();
  *database = found->second.get();
  FRAME_RETURN();
}

HRESULT IMAPMigrationConfig::AddEstimationDb(const char16_t* user, IMAPMigrationDB* database) {
  FRAME_BEGIN("IMAPMigrationConfig::AddEstimationDb", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(user) && database != nullptr);
  CriticalSectionLock lock(estimation_lock_);
  // There is one entry per user, created here when missing. A database that is replaced stays
  // alive for callers still holding a reference from GetEstimationDb.
  estimation_dbs_[user].Assign(database);
  FRAME_RETURN();
}
