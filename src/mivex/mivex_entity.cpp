/*
 * Carries one user from source to destination, either from an Exchange mailbox or from the PST
 * files below the user's folder. CreateInstance runs Init, which prepares the destination login,
 * the user database and the user status before it opens the source. For PST runs that step records
 * each store's entry id in pst_stores_ and its open result in pst_store_failures_; the two lists
 * share their indexes and must change together. Estimation counts items and can remove PST stores
 * from both lists, and Migrate then works on what is left. PST stores are reopened by entry id
 * when needed, while the mailbox stays open for the entity's lifetime.
 */
#include "mivex/mivex_entity.h"

#include <cstring>
#include <new>

#include "mapi/mime/iconverter_session.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi/pst/pst_provider.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/profile_helper.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/engine/common_utils.h"
#include "migration_db/error_code_text.h"
#include "migration/engine/migration_common.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_estimation_report.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_store_status.h"
#include "migration_db/migration_user_db_i.h"
#include "migration/engine/migration_user_status.h"
#include "mivex/pst_helper.h"
#include "migration/engine/server_migration_task.h"
#include "mivex/mivex.h"
#include "mivex/mivex_config.h"
#include "platform/class_objects.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/source_results.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/transport/vdata_login.h"

namespace {

// What the opening of a PST file answered, in the system's own words: a
// logon refused is a file protected by a password, corrupt data a damaged
// file (the message-store codes mean other things elsewhere).
HRESULT PstOpenResult(HRESULT opened) {
  if (opened == MAPI_E_LOGON_FAILED) return HR_PST_PASSWORD_PROTECTED;
  if (opened == MAPI_E_CORRUPT_DATA) return HR_PST_DAMAGED;
  // HR_PST_OFFLINE_STORE (an OST named .pst) passes as it is.
  return opened;
}

using LogonFn = HRESULT (*)(uintptr_t, const void*, const void*, ULONG, void**);

// MAPI_NEW_SESSION keeps the logon from joining a session the process already shares, which would
// show another profile's stores. MAPI_UNICODE is not set, so the profile name has to be passed as
// ANSI text.
constexpr ULONG kPstLogonFlags = MAPI_EXTENDED | MAPI_NEW_SESSION;
// The length of ".pst", cut from the end of a file's path to make its name.
constexpr size_t kPstSuffixLength = 4;

// Logs off and releases a PST store when the scope ends.
class PstStoreHolder {
 public:
  ~PstStoreHolder() { (void)Close(); }
  IMsgStore* get() const { return store_.get(); }
  IMsgStore** Receive() { return store_.Receive(); }
  // Can be called repeatedly: without a store it returns S_OK. The reference is released even when
  // the logoff fails, so the holder is empty afterwards and ready for another store. The
  // destructor drops the result; call Close directly where it matters.
  HRESULT Close() {
    if (!store_) return S_OK;
    ULONG flags = LOGOFF_NO_WAIT;
    const HRESULT hr = store_->StoreLogoff(&flags);
    store_.Release();
    return hr;
  }

 private:
  RefPtr<IMsgStore> store_;
};

// The text of a data type for the count traces.
const char16_t* CountTypeWord(int32_t data_type) {
  // The default also covers values that are no known type, so a new data type would be traced as
  // email until it gets a case here.
  switch (data_type) {
    case kDataTypeContacts:
      return u"contacts";
    case kDataTypeCalendar:
      return u"calendar";
    default:
      return u"email";
  }
}

}  // namespace

// Also runs on an entity whose Init failed halfway, so each source object is tested before its
// logoff. The logoffs come here because the members release their references only after this body
// ends.
MivexEntity::~MivexEntity() {
  if (mailbox_) {
    ULONG flags = LOGOFF_NO_WAIT;
    (void)mailbox_->StoreLogoff(&flags);
  }
  if (pst_session_) (void)pst_session_->Logoff(0, 0, 0);
}

bool MivexEntity::IsPstRun() const {
  return config_ && config_->params() != nullptr && config_->params()->source_kind == kSourceKindPstFolder;
}

// The session and administrator's store are required for Exchange runs only; PST runs make their
// own session and ignore both. A failing Init destroys the entity, so a caller never receives one
// without an open source.
HRESULT MivexEntity::CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                    IMAPISession* session, IMsgStore* admin_store, MivexConfig* config,
                                    IMigrationEntity** entity) {
  FRAME_BEGIN("MivexEntity::CreateInstance", TRACE_CAT_MIGRATION);
  if (entity != nullptr) *entity = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && entity != nullptr && config != nullptr &&
                  config->params() != nullptr);
  const bool pst = config->params()->source_kind == kSourceKindPstFolder;
  FRAME_CHECK_ARG(pst || (session != nullptr && admin_store != nullptr));
  TraceContextScope context(destination_user);
  RefPtr<MivexEntity> created(new (std::nothrow) MivexEntity());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->source_user_ = source_user;
  created->destination_user_ = destination_user;
  if (!pst) {
    created->session_.Assign(session);
    created->admin_store_.Assign(admin_store);
  }
  created->config_.Assign(config);
  FRAME_CHECK_HR_NO_ASSERT(created->Init());
  *entity = created.Detach();
  FRAME_RETURN();
}

HRESULT MivexEntity::Init() {
  FRAME_BEGIN("MivexEntity::Init", TRACE_CAT_MIGRATION);
  const ServerMigrationParams* run = config_->params();
  CoTaskMemStringW address;
  FRAME_CHECK_HR(GetEmailFromUserAndDomain(destination_user_.c_str(), run->destination_domain.c_str(),
                                           address.Receive()));
  destination_address_ = address.get();
  const bool resource = IsResourceCalendarAddress(destination_address_.c_str());
  // A resource calendar has no login of its own here: the run's destination administrator logs in
  // for it, while the data still goes to the resource's address.
  const std::u16string& login_address = resource ? run->destination_admin : destination_address_;
  FRAME_CHECK_HR_NO_ASSERT(MigrationCommon::CreateVorlixLogin(login_address.c_str(), config_.get(),
                                                              login_.Receive()));
  CoTaskMemStringW db_folder;
  FRAME_CHECK_HR(MigrationDb::GetMigrationDbPath(db_folder.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(config_->CreateUserDb(db_folder.get(), destination_address_.c_str(), user_db_.Receive()));
  // The status is fetched before the source is opened so that a failure to open it can be recorded
  // on the user below.
  FRAME_CHECK_HR_NO_ASSERT(config_->GetMigrationUserStatus(source_user_.c_str(), &user_status_));
  HRESULT hr = S_OK;
  if (IsPstRun()) {
    hr = ConfigForPstMigration();
  } else {
    hr = Mivex::OneTimeConfigForUser(source_user_.c_str(), session_.get(), admin_store_.get(), run->force_restart,
                                     mailbox_.Receive(), &migration_guid_);
  }
  // Anything but S_OK means the source is not ready. A success code such as S_FALSE is recorded as
  // it is but returned as E_FAIL, because CreateInstance would otherwise take it for success and
  // hand out the entity.
  if (hr != S_OK) {
    if (user_status_ != nullptr) user_status_->SetMigrationMessageStoreFailure(hr);
    if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_RETURN();
}

// Finds the user's files, makes a temporary profile that lists them, logs on to it and removes the
// profile again. What lasts is the session and the lists that ConfigProfileForPst fills.
HRESULT MivexEntity::ConfigForPstMigration() {
  FRAME_BEGIN("MivexEntity::ConfigForPstMigration", TRACE_CAT_MIGRATION);
  std::u16string folder;
  FRAME_CHECK_HR_NO_ASSERT(
      PstHelper::GetUserFolder(config_->params()->pst_base_folder.c_str(), source_user_.c_str(), &folder));
  std::vector<std::u16string> files;
  FRAME_CHECK_HR_NO_ASSERT(PstHelper::GetPstFilenamesRecursively(source_user_.c_str(), folder.c_str(), &files));
  if (files.empty()) {
    // A folder without a PST (empty, or holding only an offline store) has
    // nothing to migrate: the user fails rather than succeed with no items.
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"No PST file found in folder=%s for user=%s.", folder.c_str(),
                source_user_.c_str());
    const std::u16string line = u"Failure: no PST file found for user " + source_user_ + u".";
    NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
    FRAME_FAIL_NO_ASSERT(HR_PST_NONE_FOUND);
  }
  FRAME_CHECK_HR_NO_ASSERT(PstHelper::CreateTemporaryPSTProfile(source_user_.c_str(), files, &profile_name_));
  // The file list must be in place before the next call, which looks up each store's path in it by
  // position.
  pst_files_ = std::move(files);
  const HRESULT hr = ConfigProfileForPst(profile_name_);
  // The open session keeps the profile usable; it goes at the logoff.
  (void)ProfileHelper::DeleteProfile(profile_name_.c_str());
  // The logon result is checked only after the profile has been deleted, so a failed configuration
  // leaves no temporary profile on the machine.
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT MivexEntity::ConfigProfileForPst(const std::u16string& profile_name) {
  FRAME_BEGIN("MivexEntity::ConfigProfileForPst", TRACE_CAT_MIGRATION);
  // The logon flags ask for an ANSI name, so the wide name is converted with the system code page
  // first.
  CoTaskMemStringA ansi_name;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, profile_name.c_str(), ansi_name.Receive()));
  const auto logon = reinterpret_cast<LogonFn>(MAPISubsystem::Functions().MAPILogonEx);
  void* raw = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(logon(0, ansi_name.get(), nullptr, kPstLogonFlags, &raw));
  // Attach takes over the reference the logon returned without adding one; the destructor's logoff
  // and the holder's release end it.
  pst_session_.Attach(static_cast<IMAPISession*>(raw));
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(pst_session_->GetMsgStoresTable(0, table.Receive()));
  SPropTagArray columns{1, {PR_ENTRYID}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(
      MAPISubsystem::Functions().HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    // A row without a usable entry id cannot be opened later and is passed over. It still uses up
    // its row number, which is what the path lookup below goes by.
    if (row.cValues != 1 || row.lpProps[0].ulPropTag != PR_ENTRYID) continue;
    const SBinary& id = row.lpProps[0].Value.bin;
    RefPtr<IMsgStore> store;
    // This is a trial opening with the same write access that OpenPstStore asks for later, so a
    // locked or damaged file shows up before any counting or copying starts.
    const HRESULT opened = PstOpenResult(Mivex::OpenMsgStore(pst_session_.get(), &id, MDB_WRITE, store.Receive()));
    // The profile holds one store per discovered file, in discovery order.
    const std::u16string path = i < pst_files_.size() ? pst_files_[i] : std::u16string();
    if (FAILED(opened)) {
      // A file that does not open must not cost the user's other files: it
      // stays in the list and fails as its own store when its turn comes.
      FRAME_CHECK_HR_NO_ASSERT(path.empty() ? opened : S_OK);
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The PST file %s does not open (Error:%08x).", path.c_str(),
                  static_cast<uint32_t>(opened));
    } else {
      ULONG flags = LOGOFF_NO_WAIT;
      (void)store->StoreLogoff(&flags);
    }
    // The entry id is copied because its bytes belong to the row set, which is freed when this
    // method returns.
    pst_stores_.emplace_back(id.lpb, id.lpb + id.cb);
    // An opened store gets an empty entry so that both lists keep the same length and index.
    pst_store_failures_.push_back(FAILED(opened) ? PstStoreFailure{opened, path} : PstStoreFailure{});
  }
  FRAME_RETURN();
}

// Finds the GUID that marks a store as already known from earlier runs, or makes a new one.
// Migration passes write as true to keep it in the store; estimation passes false and leaves the
// file's properties unchanged, so a new GUID then lasts for that count alone.
HRESULT MivexEntity::InitStore(IMsgStore* store, bool write, GUID* migration_guid) {
  FRAME_BEGIN("MivexEntity::InitStore", TRACE_CAT_SYNC);
  if (migration_guid != nullptr) std::memset(migration_guid, 0, sizeof(*migration_guid));
  FRAME_CHECK_ARG(store != nullptr && migration_guid != nullptr);
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR_NO_ASSERT(GetIPMRootFolder(store, root.Receive()));
  GUID guid{};
  bool found = false;
  // With a forced restart the stored GUID is not even read, so found stays false and a new one is
  // made.
  if (!config_->params()->force_restart) {
    FRAME_CHECK_HR(GetPropertyGuid(root.get(), PR_MIGRATION_GUID, &found, &guid));
  }
  if (!found) {
    FRAME_CHECK_HR(CoCreateGuid(&guid));
    TRACE_FRAME(TRACE_LEVEL_ALWAYS,
                u"Creating a new migration GUID {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}%s", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7], write ? u"" : u" (not written: the store is only read)");
    if (write) {
      FRAME_CHECK_HR(SetPropertyGuid(root.get(), PR_MIGRATION_GUID, &guid));
      // Setting the property is not enough: folder changes are kept on SaveChanges. The GUID is
      // handed out after that, so a failed save leaves the caller with zeros rather than a GUID
      // the store does not hold.
      FRAME_CHECK_HR_NO_ASSERT(root->SaveChanges(KEEP_OPEN_READWRITE));
    }
  }
  *migration_guid = guid;
  FRAME_RETURN();
}

// With base folder "/pst", user "ann" and file "/pst/ann/old/mail.pst", the folder is "/pst/ann/",
// the relative name "old/mail" and the store name "ann:old/mail". Keeping the subfolder in the
// name tells files of the same name in different folders apart.
HRESULT MivexEntity::GetStoreNameAndLetroLabelPrefix(const char16_t* base_folder, const char16_t* custom_prefix,
                                                     bool label_prefix, const char16_t* source_user,
                                                     const char16_t* pst_path, PstStoreNames* names) {
  FRAME_BEGIN("MivexEntity::GetStoreNameAndLetroLabelPrefix", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(base_folder) && !IsEmpty(source_user) && !IsEmpty(pst_path) && names != nullptr);
  *names = PstStoreNames();
  const std::u16string folder = JoinPath(base_folder, source_user) + u"/";
  const std::u16string path(pst_path);
  std::u16string relative;
  // The slash at the end of folder matters: without it, "/pst/ann2/x.pst" would pass as a file of
  // "ann" and be named "2/x". The comparison respects case.
  if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) {
    relative = path.substr(folder.size());
  } else {
    // Not below the user's folder: named by its file name alone.
    const size_t slash = path.rfind(u'/');
    relative = slash == std::u16string::npos ? path : path.substr(slash + 1);
  }
  // The ending is cut by length alone, so "a.pst" becomes "a". A name of four characters or fewer
  // stays whole rather than becoming empty.
  if (relative.size() > kPstSuffixLength) relative.resize(relative.size() - kPstSuffixLength);
  names->relative_name = relative;
  // A custom prefix replaces the file's name, which puts the items of several files under one
  // label. Without label_prefix the field stays empty, and MigratePstUser passes that on as no
  // prefix.
  if (label_prefix) names->label_prefix = IsEmpty(custom_prefix) ? relative : std::u16string(custom_prefix);
  names->store_name = std::u16string(source_user) + u":" + relative;
  FRAME_RETURN();
}

// The index must be below the size of pst_stores_; it is not checked. The const_cast is there
// because SBinary has no const form, and the bytes remain owned by the list.
HRESULT MivexEntity::OpenPstStore(size_t index, IMsgStore** store) {
  const std::vector<uint8_t>& id = pst_stores_[index];
  const SBinary entry{static_cast<ULONG>(id.size()), const_cast<BYTE*>(id.data())};
  return Mivex::OpenMsgStore(pst_session_.get(), &entry, MDB_WRITE, store);
}

HRESULT MivexEntity::PstStoreNamesOf(IMsgStore* store, PstStoreNames* names) {
  FRAME_BEGIN("MivexEntity::PstStoreNamesOf", TRACE_CAT_MIGRATION);
  CoTaskMemStringW path;
  // The path comes from the store itself and not from pst_files_, because estimation can reorder
  // pst_stores_ while the file list keeps its order.
  FRAME_CHECK_HR(GetPropertyString(store, PR_PST_PATH_W, path.Receive()));
  const ServerMigrationParams* run = config_->params();
  FRAME_CHECK_HR(GetStoreNameAndLetroLabelPrefix(run->pst_base_folder.c_str(), run->custom_label_prefix.c_str(),
                                                 run->label_prefix, source_user_.c_str(), path.get(), names));
  FRAME_RETURN();
}

HRESULT MivexEntity::Migrate(ServerMigrationTask* task) {
  FRAME_BEGIN("MivexEntity::Migrate", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(task != nullptr);
  RefPtr<IConverterSession> converter;
  {
    void* raw = nullptr;
    FRAME_CHECK_HR(
        CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession, &raw));
    converter.Attach(static_cast<IConverterSession*>(raw));
  }
  // From here failures are collected in hr instead of returning at once, so that the Cleanup of
  // the user status below runs for both kinds of run.
  HRESULT hr = S_OK;
  if (IsPstRun()) {
    hr = MigratePstUser(converter.get(), task);
  } else {
    RefPtr<IAddrBook> address_book;
    MigrationStoreStatus* store_status = nullptr;
    // The converter needs the address book before any item is converted, so a failure of either
    // step skips the migration.
    hr = session_->OpenAddressBook(0, nullptr, AB_NO_DIALOG, address_book.Receive());
    if (SUCCEEDED(hr)) hr = converter->SetAdrBook(address_book.get());
    if (SUCCEEDED(hr)) {
      MigrationStoreStatus* created = nullptr;
      hr = MigrationStoreStatus::CreateInstance(source_user_.c_str(), destination_address_.c_str(), &created);
      store_status = created;
      // The user status takes the store status over through the pointer's address and clears the
      // pointer. One that is still set was not taken and is deleted here, and store_status must
      // not be used after that.
      if (SUCCEEDED(hr)) hr = user_status_->AddMigrationStoreStatus(&created);
      if (created != nullptr) {
        delete created;
        store_status = nullptr;
      }
    }
    if (SUCCEEDED(hr)) hr = store_status->SetMigrationStart();
    if (SUCCEEDED(hr)) {
      const ServerMigrationParams* run = config_->params();
      // The inputs hold plain pointers into this entity and this block, so they are good only
      // while the migration call below runs.
      MapiUserInputs inputs;
      // A mailbox has no file name to fall back on, so without a custom text no prefix is passed
      // even when label_prefix is set.
      if (!resource_ && run->label_prefix && !run->custom_label_prefix.empty()) {
        inputs.label_prefix = run->custom_label_prefix.c_str();
      }
      inputs.user_agent = kMivexUserAgent;
      inputs.store = mailbox_.get();
      inputs.converter = converter.get();
      inputs.address_book = address_book.get();
      inputs.migration_guid = &migration_guid_;
      inputs.login = login_.get();
      inputs.config = config_.get();
      inputs.store_status = store_status;
      inputs.user_db = user_db_.get();
      inputs.task = task;
      hr = resource_ ? MigrationCommon::MigrateMapiResource(source_user_.c_str(), destination_address_.c_str(), inputs)
                     : MigrationCommon::MigrateMapiUser(source_user_.c_str(), destination_address_.c_str(), inputs);
      // The user's own end is the task's to mark, once the items' counts
      // are known.
      if (hr != S_OK) {
        // A success code other than S_OK is recorded as a failure of the store, though the caller
        // still receives the code itself.
        store_status->SetMigrationFailure(hr);
      } else {
        store_status->SetMigrationSuccess();
      }
    }
  }
  if (user_status_ != nullptr) user_status_->Cleanup();
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

// Gives a file that could not be opened a store status of its own, marks it started and failed,
// and writes the cause to the output. It returns a failure even when all of this recording works:
// the result kept from the trial opening.
HRESULT MivexEntity::FailUnopenedPstStore(const PstStoreFailure& failure) {
  FRAME_BEGIN("MivexEntity::FailUnopenedPstStore", TRACE_CAT_MIGRATION);
  const ServerMigrationParams* run = config_->params();
  PstStoreNames names;
  // There is no open store to ask for its path, so the names come from the path kept with the
  // failure.
  FRAME_CHECK_HR(GetStoreNameAndLetroLabelPrefix(run->pst_base_folder.c_str(), run->custom_label_prefix.c_str(),
                                                 run->label_prefix, source_user_.c_str(), failure.path.c_str(),
                                                 &names));
  MigrationStoreStatus* created = nullptr;
  FRAME_CHECK_HR(
      MigrationStoreStatus::CreateInstance(names.store_name.c_str(), destination_address_.c_str(), &created));
  MigrationStoreStatus* store_status = created;
  const HRESULT added = user_status_->AddMigrationStoreStatus(&created);
  // After a successful handover the pointer is null and this does nothing; otherwise it frees the
  // status nobody took. It stands before the check so that the failure return does not leak.
  delete created;
  FRAME_CHECK_HR(added);
  store_status->SetMigrationStart();
  // The cause in words beside the code, for the output log.
  const std::u16string subject =
      failure.result == E_ACCESSDENIED ? PstHelper::DeniedAccessSubject(failure.path) : failure.path;
  const std::u16string line = FailureCauseLine(subject, failure.result);
  if (!line.empty()) NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
  store_status->SetMigrationFailure(failure.result);
  FRAME_FAIL_NO_ASSERT(failure.result);
}

HRESULT MivexEntity::MigratePstUser(IConverterSession* converter, ServerMigrationTask* task) {
  FRAME_BEGIN("MivexEntity::MigratePstUser", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(converter != nullptr && task != nullptr);
  RefPtr<IAddrBook> address_book;
  FRAME_CHECK_HR(pst_session_->OpenAddressBook(0, nullptr, AB_NO_DIALOG, address_book.Receive()));
  // Declared outside the loop, the holder logs off the current store on every return from within
  // it.
  PstStoreHolder store;
  for (size_t i = 0; i < pst_stores_.size(); ++i) {
    // The previous store is logged off before the next one opens, so one PST is open at a time. On
    // the first pass there is nothing to close.
    FRAME_CHECK_HR_NO_ASSERT(store.Close());
    if (FAILED(pst_store_failures_[i].result)) {
      FRAME_CHECK_HR_NO_ASSERT(FailUnopenedPstStore(pst_store_failures_[i]));
    }
    FRAME_CHECK_HR_NO_ASSERT(OpenPstStore(i, store.Receive()));
    GUID guid{};
    // Writing is on, so the GUID stays in the file and a later run without a forced restart finds
    // the same one.
    FRAME_CHECK_HR_NO_ASSERT(InitStore(store.get(), true, &guid));
    PstStoreNames names;
    FRAME_CHECK_HR(PstStoreNamesOf(store.get(), &names));
    MigrationStoreStatus* created = nullptr;
    FRAME_CHECK_HR(MigrationStoreStatus::CreateInstance(names.store_name.c_str(), destination_address_.c_str(),
                                                        &created));
    MigrationStoreStatus* store_status = created;
    const HRESULT added = user_status_->AddMigrationStoreStatus(&created);
    delete created;
    FRAME_CHECK_HR(added);
    store_status->SetMigrationStart();
    MapiUserInputs inputs;
    // An empty text becomes null, so the migration sees no prefix instead of a blank one.
    inputs.label_prefix = names.label_prefix.empty() ? nullptr : names.label_prefix.c_str();
    inputs.user_agent = kMivexPstUserAgent;
    inputs.store = store.get();
    inputs.converter = converter;
    inputs.address_book = address_book.get();
    inputs.migration_guid = &guid;
    inputs.login = login_.get();
    inputs.config = config_.get();
    inputs.store_status = store_status;
    inputs.user_db = user_db_.get();
    inputs.task = task;
    // The file's relative name stands in for the source user here, where a mailbox run passes the
    // user's own name.
    const HRESULT hr =
        MigrationCommon::MigrateMapiUser(names.relative_name.c_str(), destination_address_.c_str(), inputs);
    if (hr != S_OK) {
      store_status->SetMigrationFailure(hr);
      if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
      FRAME_SUCCEEDED(hr);
      FRAME_RETURN();
    }
    store_status->SetMigrationSuccess();
  }
  // The last store is closed by hand because the holder's destructor would hide a failed logoff.
  FRAME_CHECK_HR_NO_ASSERT(store.Close());
  FRAME_RETURN();
}

// Store iteration is not offered by this entity; a valid caller gets null and E_NOTIMPL.
HRESULT MivexEntity::GetStoreIterator(RefCounted** iterator) {
  if (iterator == nullptr) return E_INVALIDARG;
  *iterator = nullptr;
  return E_NOTIMPL;
}

// Sends one data type to its counting function. An unknown type counts as zero items with S_OK, so
// callers cannot tell it from an empty store.
HRESULT MivexEntity::CountType(int32_t data_type, IMsgStore* store, const GUID* migration_guid,
                               StoreEstimation* estimation, uint32_t* count) {
  MigrationConfig* config = config_.get();
  switch (data_type) {
    case kDataTypeCalendar:
      return MigrationCommon::GetCalendarCount(store, migration_guid, destination_address_.c_str(), config,
                                               user_db_.get(), estimation, count);
    case kDataTypeContacts:
      return MigrationCommon::GetContactCount(store, migration_guid, config, user_db_.get(), estimation, count);
    case kDataTypeEmail:
      return MigrationCommon::GetEmailCount(store, migration_guid, destination_address_.c_str(), config,
                                            user_db_.get(), estimation, count);
    default:
      *count = 0;
      return S_OK;
  }
}

HRESULT MivexEntity::GetItemCountToMigrate(int32_t data_type, StoreEstimation* store, uint32_t* count) {
  FRAME_BEGIN("MivexEntity::GetItemCountToMigrate", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(store != nullptr && count != nullptr);
  // PST users get zero and S_OK here, because they have several stores and no mailbox;
  // GetItemCountToMigrateForPst counts them.
  if (IsPstRun()) FRAME_RETURN();
  const HRESULT hr = CountType(data_type, mailbox_.get(), &migration_guid_, store, count);
  if (hr != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Unexpected error occurred while retrieving [%s] count. Error code = 0x%.8x",
                GetDataTypeText(data_type), static_cast<uint32_t>(hr));
    if (user_status_ != nullptr) user_status_->SetMigrationFailureWhileEstimation(hr);
    *count = 0;
    if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
    FRAME_SUCCEEDED(hr);
  }
  FRAME_RETURN();
}

// Counts the selected types of one store and keeps going after a failed one, so the report shows
// each type's own outcome. If contacts give 5, calendar fails and email gives 40, the outputs are
// 5, 0 and 40 and the result is the calendar's error. The pointers are not checked and must be
// valid.
HRESULT MivexEntity::CountStore(IMsgStore* store, StoreEstimation* estimation, const GUID* migration_guid,
                                uint32_t* contacts, uint32_t* calendar, uint32_t* email) {
  FRAME_BEGIN("MivexEntity::CountStore", TRACE_CAT_MIGRATION);
  *contacts = *calendar = *email = 0;
  estimation->SetEstimationStart();
  const int32_t selected = config_->params()->data_types;
  const int32_t order[] = {kDataTypeContacts, kDataTypeCalendar, kDataTypeEmail};
  // Runs parallel to order: the same index picks a type and the place for its count.
  uint32_t* outs[] = {contacts, calendar, email};
  HRESULT result = S_OK;
  for (size_t i = 0; i < 3; ++i) {
    const int32_t type = order[i];
    // A type that is not selected gets no entry in the estimation and keeps its count of zero.
    if ((selected & type) == 0) continue;
    estimation->AddDataEstimationType(type);
    estimation->SetDataEstimationStart(type);
    uint32_t count = 0;
    const HRESULT hr = CountType(type, store, migration_guid, estimation, &count);
    if (hr != S_OK) {
      TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Unexpected error occurred while retrieving %s count. Error code = 0x%.8x",
                  CountTypeWord(type), static_cast<uint32_t>(hr));
      estimation->SetDataEstimationFailure(type);
      // The first failure stays the store's result.
      if (result == S_OK) result = hr;
    } else {
      estimation->SetDataEstimationSuccess(type);
      estimation->SetTotalDataItems(type, count);
      *outs[i] = count;
    }
  }
  if (result != S_OK) {
    estimation->SetEstimationFailure(result);
    if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
    FRAME_SUCCEEDED(result);
    FRAME_RETURN();
  }
  estimation->SetEstimationSuccess();
  FRAME_RETURN();
}

HRESULT MivexEntity::GetItemCountToMigrateForPst(UserEstimation* user, uint32_t* contacts, uint32_t* calendar,
                                                 uint32_t* email) {
  FRAME_BEGIN("MivexEntity::GetItemCountToMigrateForPst", TRACE_CAT_MIGRATION);
  if (contacts != nullptr) *contacts = 0;
  if (calendar != nullptr) *calendar = 0;
  if (email != nullptr) *email = 0;
  if (user == nullptr || contacts == nullptr || calendar == nullptr || email == nullptr) {
    if (user_status_ != nullptr) user_status_->SetMigrationFailureWhileEstimation(E_INVALIDARG);
    FRAME_FAIL(E_INVALIDARG);
  }
  uint32_t totals[3] = {0, 0, 0};
  HRESULT hr = S_OK;
  // Walks from the last store to the first, with i lowered inside the condition: three stores give
  // 2, 1, 0. The direction is what lets the body remove entries safely.
  for (size_t i = pst_stores_.size(); SUCCEEDED(hr) && i-- > 0;) {
    // Declared inside the loop, so the store is logged off at the end of each pass, also after
    // continue or break.
    PstStoreHolder store;
    hr = OpenPstStore(i, store.Receive());
    if (FAILED(hr)) break;
    GUID guid{};
    // Writing is off because an estimation must not mark the file.
    if (InitStore(store.get(), false, &guid) != S_OK) continue;
    PstStoreNames names;
    hr = PstStoreNamesOf(store.get(), &names);
    if (FAILED(hr)) break;
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Estimating PST:%s", names.store_name.c_str());
    StoreEstimation* created = nullptr;
    hr = StoreEstimation::CreateInstance(names.store_name.c_str(), &created);
    StoreEstimation* estimation = created;
    if (SUCCEEDED(hr)) hr = user->AddStoreEstimation(&created);
    // Null once the user estimation has taken the object, so this frees one that was not added;
    // estimation remains usable after a success.
    delete created;
    if (FAILED(hr)) break;
    uint32_t counts[3] = {0, 0, 0};
    const HRESULT counted = CountStore(store.get(), estimation, &guid, &counts[0], &counts[1], &counts[2]);
    // The last entry moves into the gap and the list shrinks. If index 1 of three fails, the entry
    // from index 2 takes its place; it was counted already, and the loop goes on with 0. The
    // failure list gets the same move, or its entries would describe the wrong stores.
    if (counted != S_OK) {
      // A store that cannot be counted is left out of the migration too.
      pst_stores_[i] = std::move(pst_stores_.back());
      pst_stores_.pop_back();
      pst_store_failures_[i] = std::move(pst_store_failures_.back());
      pst_store_failures_.pop_back();
      TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Unexpected error occurred while retrieving count. Error code = 0x%.8x",
                  static_cast<uint32_t>(counted));
      continue;
    }
    // Reached only by stores whose selected types were counted without error, so partial counts of
    // a removed store never enter the totals.
    for (size_t t = 0; t < 3; ++t) totals[t] += counts[t];
  }
  // On a failure the outputs keep the zeros set at the start, and the totals gathered so far are
  // dropped.
  if (hr != S_OK) {
    if (user_status_ != nullptr) user_status_->SetMigrationFailureWhileEstimation(hr);
    if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  }
  *contacts = totals[0];
  *calendar = totals[1];
  *email = totals[2];
  FRAME_RETURN();
}
