// The work of one user that every source shares: the order of the data-type
// steps and their retry rule, the count of a mailbox for the estimation with
// its rows in the user's database, and the user's service-account login;
// and where the run's files go: the migration log path, its sub-folders, the
// names of per-user files, plus the text of the last system error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/hresult.h"

class BaseMigrationTask;
class CalSyncController;
class CalSyncTask;
class IAddrBook;
class IConverterSession;
class IEmailUploadController;
class IEmailUploadListener;
class IMsgStore;
class MailUploadConnection;
class MigrationStoreStatus;
class PeopleMigrationTask;
struct GUID;
class IMigrationMessageIterator;
class IEmailUploadListener;
class IMigrationUserDb;
class MailUploadConnection;
class MigrationConfig;
class ServerMigrationParams;
class TaskBase;
class VorlixLogin;
class VContactConnection;
class NamedPropCache;
class SyncHelper;
class ContactSyncController;
class ContactSyncListener;
struct StoreEstimation;

// Where a step's worker is handed so that a stop request reaches it.
enum class StepWorkerSlot { kNone, kCalendar, kContacts };

// One data-type step under the retry rule.
struct RetriedStep {
  // Traced before each attempt, with the attempt number for its "%d"
  // ("Re-trying Email Migration %d times").
  const char16_t* retry_trace = nullptr;
  // One attempt; required.
  std::function<HRESULT()> attempt;
  // Whether a result is worth another attempt; empty: the source connection
  // was lost (0x80040115) or a network error.
  std::function<bool(HRESULT)> retryable;
  // When set, runs before each new attempt after a network failure: the
  // wait the step's connection still backs off (a stop ends it, and the
  // step with it). Without it the next attempt follows at once.
  std::function<HRESULT()> wait_before_retry;
  // When set, a stop asked before the first attempt makes the step 0x80040113.
  bool check_stop = true;
  // The step's worker, held by the task while the step runs (slot kNone:
  // not handed over; the worker watches the task's stop event itself).
  TaskBase* worker = nullptr;
  StepWorkerSlot slot = StepWorkerSlot::kNone;
};

// The data-type steps of one user; an empty step is not offered by the
// source and is passed over like a type that was not selected.
struct UserSteps {
  std::function<HRESULT()> contacts;
  std::function<HRESULT()> calendar;
  std::function<HRESULT()> email;
};

// What the MAPI forms of one store's migration are handed (MigrateMapiUser,
// MigrateMapiResource); every member but the label prefix is required.
struct MapiUserInputs {
  const char16_t* label_prefix = nullptr;
  const char16_t* user_agent = nullptr;
  IMsgStore* store = nullptr;
  IConverterSession* converter = nullptr;
  IAddrBook* address_book = nullptr;
  const GUID* migration_guid = nullptr;
  VorlixLogin* login = nullptr;
  MigrationConfig* config = nullptr;
  MigrationStoreStatus* store_status = nullptr;
  IMigrationUserDb* user_db = nullptr;
  BaseMigrationTask* task = nullptr;
};

// Sub-folders of the migration log path.
constexpr char16_t kStatusFolderName[] = u"Status";
constexpr char16_t kConfigFolderName[] = u"Config";
constexpr char16_t kMboxFolderName[] = u"mbox";

// The longest file name (without folder) in bytes of UTF-8.
constexpr size_t kMaxFileNameBytes = 255;

// Drops the bytes of UTF-8 text past max_bytes, and a character that would be
// cut in two.
void CutUtf8(std::string* text, size_t max_bytes);

class MigrationCommon {
 public:
  // The retry rule of a data-type step: with check_stop, a stop asked before
  // the attempts gives 0x80040113 and no attempt. Otherwise up to
  // retry_count attempts, each traced first with its number: S_OK ends the
  // step, a retryable result leads to the next attempt (and is the result
  // after the last), any other result (a success code such as S_FALSE too)
  // ends the step at once. A retry count below 1 allows one attempt, with a
  // warning, so a step never passes without running. The worker is held by
  // the task for the length of the step and always taken back.
  static HRESULT RunRetriedStep(BaseMigrationTask* task, int32_t retry_count, const RetriedStep& step);
  // Whether a step's result is worth another attempt under the common rule:
  // the source connection was lost, or a network error.
  static bool IsRetryableStepResult(HRESULT result);
  // Puts a try's result on the user's budget of waiting for a service that
  // cannot be reached (the task's UnreachableWait): a network error goes on
  // the streak, and a wait of `seconds` after it is allowed (S_OK) only
  // while the streak stays within the bound, else the streak's failure (the
  // user is told once); any other result but a lost source ends the streak.
  static HRESULT CheckUnreachableWait(BaseMigrationTask* task, HRESULT result, uint32_t seconds);

  // The order of one user's data types: contacts (type 2) gives the result,
  // calendar (type 1) replaces it unless S_OK; then a stop asked of the task
  // makes the result 0x80040113 and e-mail is skipped; e-mail (type 4)
  // replaces it unless S_OK. So the result is S_OK when every selected step
  // succeeded, else the result of the last step that did not.
  static HRESULT RunUserSteps(BaseMigrationTask* task, int32_t data_types, const UserSteps& steps);

  // One folder of an estimate: its messages recorded with PopulateDb under
  // "<store estimation name>/<path>" (an empty path is "Root Folder"), and,
  // when it has any, a folder estimate of the data type. The count is the
  // messages walked; the result is PopulateDb's or the estimate's failure.
  static HRESULT EstimateFolder(int32_t migration_id, IMigrationUserDb* user_db, StoreEstimation* store,
                                const char16_t* path, int32_t folder_kind, int32_t data_type,
                                IMigrationMessageIterator* messages, uint32_t* count);
  // Enters the folder (full name, folder kind) into the user's database and
  // a row for each message of the walk, in one transaction (rolled back on
  // failure). A message without an id is traced and passed over, unless the
  // source connection is gone (0x80040115 or a network error), which ends
  // the walk. The count is every message walked.
  static HRESULT PopulateDb(int32_t migration_id, IMigrationUserDb* user_db, const char16_t* folder_name,
                            int32_t folder_kind, IMigrationMessageIterator* messages, uint32_t* count);
  // The e-mail estimate of the controller's store: each upload folder that is
  // not skipped is recorded with PopulateDb under "<store estimation
  // name>/<path>" ("Root Folder" for an empty path) and, when it has items,
  // added to the store estimation. The first failure ends the walk.
  static HRESULT GetEmailCount(IEmailUploadController* controller, int32_t migration_id, IMigrationUserDb* user_db,
                               StoreEstimation* store, uint32_t* count);

  // One MAPI store of a user: the store's named-property cache, the mail
  // client, the address cache and the registered steps' objects are built
  // first (any failure ends the call before data moves; no notifier in the
  // configuration is 0x8007139F); then contacts, calendar and e-mail run in
  // the order of RunUserSteps, each only when its type is selected. A step
  // nobody registered (MapiUserStepRegistry) fails with E_NOTIMPL. Lives in
  // the Exchange/PST source's library.
  static HRESULT MigrateMapiUser(const char16_t* source_user, const char16_t* destination,
                                 const MapiUserInputs& inputs);
  // The calendar of one resource: needs the run's destination administrator
  // (0x8007139F); only data type 1 runs, through the registered step.
  static HRESULT MigrateMapiResource(const char16_t* resource, const char16_t* destination,
                                     const MapiUserInputs& inputs);
  // The e-mail step: an uploader over the controller, the listener and the
  // mail client (whose ownership it takes, also on failure), run under the
  // retry rule without a stop check (the uploader watches the task's stop
  // event itself). Lives beside the uploader; every mail source calls it.
  static HRESULT MigrateEmail(BaseMigrationTask* task, int32_t retry_count, IEmailUploadController* controller,
                              IEmailUploadListener* listener, MailUploadConnection* connection);
  // The contacts step over the people migration task: its passes under the
  // retry rule, the task held by the user's task for the stop request.
  // Lives beside the contacts step.
  static HRESULT MigratePeople(BaseMigrationTask* task, int32_t retry_count, PeopleMigrationTask* people_task);
  // The calendar step over the calendar sync task: its cycles under the
  // retry rule, the task held by the user's task for the stop request; a
  // result the controller's IsRetryableSyncError accepts is also worth
  // another cycle, unless `refusals_are_final` and it is the service's
  // refusal of a calendar (not found, denied, forbidden, denied for a
  // resource): a resource's calendar that is missing answers so every time.
  // Lives beside the calendar step.
  static HRESULT MigrateCalendars(BaseMigrationTask* task, int32_t retry_count, CalSyncTask* cal_task,
                                  CalSyncController* controller, bool refusals_are_final = false);

  // The contacts step over the older contact sync task (contacts feed):
  // its cycles under the retry rule, the task held by the user's task for
  // the stop request. Lives beside the contacts step.
  static HRESULT MigrateContacts(VContactConnection* connection, const char16_t* user, NamedPropCache* cache,
                                 BaseMigrationTask* task, SyncHelper* helper, ContactSyncController* controller,
                                 ContactSyncListener* listener, IAddrBook* address_book, int32_t retry_count);
  // The e-mail estimate of a MAPI store: the registered controller of the
  // store, without label prefix and listener, counted by the first form.
  static HRESULT GetEmailCount(IMsgStore* store, const GUID* migration_guid, const char16_t* destination,
                               MigrationConfig* config, IMigrationUserDb* user_db, StoreEstimation* estimation,
                               uint32_t* count);
  // The calendar and contacts estimates of a MAPI store, through the
  // registered counts (E_NOTIMPL when none is registered).
  static HRESULT GetCalendarCount(IMsgStore* store, const GUID* migration_guid, const char16_t* destination,
                                  MigrationConfig* config, IMigrationUserDb* user_db, StoreEstimation* estimation,
                                  uint32_t* count);
  static HRESULT GetContactCount(IMsgStore* store, const GUID* migration_guid, MigrationConfig* config,
                                 IMigrationUserDb* user_db, StoreEstimation* estimation, uint32_t* count);

  // The login of the run's service account acting for the user, with the
  // migration's scopes: from the JSON key file when the parameters name one,
  // else from the PKCS#12 key file with its password.
  static HRESULT CreateVorlixLogin(const char16_t* user_email, MigrationConfig* config, VorlixLogin** login);
  // Opens the PKCS#12 key file of the parameters as each user's login will
  // (nothing is sent): a password it refuses would fail every user alike,
  // so the run is told once, before any user. S_OK for a JSON key.
  static HRESULT CheckServiceAccountKey(const ServerMigrationParams& params);
  static HRESULT CreateVorlixLoginFromJson(const char16_t* user_email, const char16_t* json_key_path,
                                           VorlixLogin** login);
  static HRESULT CreateVorlixLoginFromP12(const char16_t* user_email, const char16_t* service_account_email,
                                          const char16_t* key_path, const char16_t* key_password,
                                          VorlixLogin** login);

  // The log folder with the program's file name, without its extension, as a
  // sub-folder; E_FAIL when the path cannot be formed.
  static HRESULT GetMigrationLogPath(char16_t** out);
  // The migration log path + "/" + the sub-folder, created with its parents.
  static HRESULT CreateMigrationLogSubfolder(const char16_t* subfolder, char16_t** out);
  // The path of a user's status file in the folder:
  // "Status-<name>-<local time and process id>.log" (see BuildUserFilePath).
  // Each path is handed out once per process: a repeat gets "-2", "-3" ...
  // before ".log".
  static HRESULT ConstructFileName(const char16_t* folder, const char16_t* name, char16_t** out);
  // The system's text of the calling thread's errno, at most 1024 characters.
  static HRESULT GetWin32ErrorText(char16_t** out);

  // The one way a user's name becomes part of a file name: folder + "/" +
  // prefix + name + suffix, where the name has every character that cannot
  // be in a file name (\ / : * ? " < > | and control characters) turned into
  // a blank and is cut, never inside a character, so that the whole file
  // name fits kMaxFileNameBytes. Prefix and suffix are the caller's constant
  // texts and must not hold "/"; one of them must not be empty, so the file
  // name is never "." or "..". The file always lies directly in the folder.
  static HRESULT BuildUserFilePath(const char16_t* folder, const char16_t* prefix, const char16_t* name,
                                   const char16_t* suffix, char16_t** out);
};
