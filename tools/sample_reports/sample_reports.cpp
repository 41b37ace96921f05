/*
 * Fills the master database and the users' own databases with fixed sample migration runs. A run
 * is added to the master database first, and the number it gets ties the user rows and items to
 * it; its status and end time are set once its users are written. Items go through a UserWriter
 * into the user's database, which is then rolled up into the user's master row, while the crowd
 * run writes master rows alone. Steps are chained by HRESULT: the first failure skips the rest,
 * and nothing here removes the rows already written.
 */
#include "sample_reports.h"

#include <string>

#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_master_db_i.h"
#include "migration_db/migration_user_db.h"
#include "platform/code_page.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"

namespace {

// These are results of users and runs. Items carry their codes as lower-case text instead, such as
// "0x8004106a", so a changed value has to be changed in both forms.
constexpr HRESULT kServerErrors = MakeHresult(0x8004106A);
constexpr HRESULT kTooLarge = MakeHresult(0x80041066);
constexpr HRESULT kAccessDenied = MakeHresult(0x80070005);
constexpr HRESULT kAccountNotFound = MakeHresult(0x80041007);

// A failed item: its state, code and what the failure record holds.
struct SampleFailure {
  int32_t status;
  const char* error_code;
  const char16_t* failure_text;  // null: none
  const char16_t* text;          // subject, title or full name
  // Not used for contacts. 0 counts as a time, since just negative values are treated as missing.
  int64_t time;                  // sent or start time; -1 for none
};

// Writes one user of one run. Start comes first because it opens the database that the folder and
// item calls use, and Finish comes last because it lets go of it. The master, folder and user
// pointers are kept as given, not copied, so they must outlive the writer.
class UserWriter {
 public:
  UserWriter(IMigrationMasterDb* master, const char16_t* folder, int32_t run, const char16_t* user)
      : master_(master), folder_(folder), run_(run), user_(user) {}

  // The user's row is added before its status is set to running. The user's database is opened by
  // folder and user alone, without the run, so later runs of the same user come back to the same
  // one.
  HRESULT Start() {
    HRESULT hr = master_->AddMigrationUser(run_, user_);
    if (SUCCEEDED(hr)) hr = master_->UpdateMigrationUserStatus(run_, user_, kUserStatusMigrationRunning, nullptr);
    if (SUCCEEDED(hr)) hr = MigrationUserDbImpl::CreateInstance(folder_, user_, user_db_.Receive());
    return hr;
  }

  HRESULT Folder(const char16_t* name, int32_t type, int32_t* folder_id) {
    UserDbFolderRecord record;
    HRESULT hr = record.folder_name.Assign(name);
    record.folder_type = type;
    bool found = false;
    // The found answer is not looked at: a folder that an earlier run of the user added is no
    // error.
    if (SUCCEEDED(hr)) hr = user_db_->AddAndGetFolderId(&record, &found, folder_id);
    return hr;
  }

  // Items that reached the service.
  HRESULT Uploaded(int32_t folder_id, int count) {
    // A count of 0 writes nothing and succeeds, which the retried runs rely on.
    for (int i = 0; i < count; ++i) {
      int32_t id = 0;
      const HRESULT hr = Item(folder_id, kItemStatusUploaded, "", &id);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Writes one failed item as three linked records: the item itself, the general failure and the
  // details for its type. The type must match that of the folder, as it alone picks the detail
  // record and is not checked against folder_id.
  HRESULT Failed(int32_t folder_id, int32_t type, const SampleFailure& failure) {
    int32_t id = 0;
    HRESULT hr = Item(folder_id, failure.status, failure.error_code, &id);
    if (FAILED(hr)) return hr;
    UserDbFailedMessageRecord record;
    record.message_run_id = id;
    record.failure_time = 1700000000;
    // With no failure text the description stays as the record was constructed; hr is already a
    // success here.
    if (failure.failure_text != nullptr) hr = record.error_description.Assign(failure.failure_text);
    if (SUCCEEDED(hr)) hr = record.request.Assign(u"POST /upload");
    if (SUCCEEDED(hr)) hr = record.response.Assign(u"HTTP/1.1 503 Service Unavailable");
    if (SUCCEEDED(hr)) hr = user_db_->AddFailedMessage(&record);
    if (FAILED(hr)) return hr;
    if (type == kFolderTypeMail) {
      UserDbFailedEmailRecord mail;
      mail.message_run_id = id;
      hr = mail.sender.Assign(u"sender@example.com");
      if (SUCCEEDED(hr)) hr = mail.receivers.Assign(user_);
      if (SUCCEEDED(hr)) hr = mail.subject.Assign(failure.text);
      mail.sent_time = failure.time;
      if (SUCCEEDED(hr)) hr = user_db_->AddFailedEmailMessage(&mail);
    } else if (type == kFolderTypeCalendar) {
      UserDbFailedCalendarRecord event;
      event.message_run_id = id;
      event.organizer = "organizer@example.com";
      event.attendees = Utf16ToUtf8(user_);
      hr = event.title.Assign(failure.text);
      event.start_time = failure.time;
      // A missing start gives a missing end; otherwise the event lasts an hour, so 1700000000 ends
      // at 1700003600.
      event.end_time = failure.time < 0 ? -1 : failure.time + 3600;
      if (SUCCEEDED(hr)) hr = user_db_->AddFailedCalendarMessage(&event);
    } else {
      // Reached for every type other than mail and calendar.
      UserDbFailedContactRecord contact;
      contact.message_run_id = id;
      hr = contact.full_name.Assign(failure.text);
      contact.email_address = "contact@example.com";
      if (SUCCEEDED(hr)) hr = user_db_->AddFailedContactsMessage(&contact);
    }
    return hr;
  }

  // The next item takes the key of the nth item written (from 1): a later
  // run tries the same item again.
  void ReuseKeysFrom(int nth) { next_key_ = nth; }

  // Rolls the user's database up into the master database.
  HRESULT Finish(int32_t status, HRESULT result) {
    // The writer gives up its database before the roll-up, which is handed just the run and the
    // user. No folder or item can be written after this.
    user_db_.Release();
    UserAggregationTask counts(run_, user_);
    const HRESULT hr = counts.DoWork();
    // A failed roll-up returns before the status update, so the user's row keeps the running
    // status from Start.
    if (FAILED(hr)) return hr;
    return master_->UpdateMigrationUserStatus(run_, user_, status, result, &counts);
  }

 private:
  // Adds the item as processing, then passes the same record again with its final status and code.
  // The id handed back is what Failed uses to link its records.
  HRESULT Item(int32_t folder_id, int32_t status, const char* error_code, int32_t* message_run_id) {
    UserDbMessageRecord message;
    message.migration_id = run_;
    message.folder_id = folder_id;
    // The key is the counter in two bytes, high byte first: 1 gives 00 01 and 300 gives 01 2C.
    // Above 65535 the keys would repeat.
    const BYTE key[] = {static_cast<BYTE>(next_key_ >> 8), static_cast<BYTE>(next_key_ & 0xFF)};
    ++next_key_;
    message.message_key = BinaryValue(key, sizeof(key));
    message.migration_status = kItemStatusProcessing;
    // Not looked at either, so an item whose key was written by an earlier run is accepted.
    bool found = false;
    HRESULT hr = user_db_->AddAndGetMessageRunId(&message, &found, message_run_id);
    if (FAILED(hr)) return hr;
    message.migration_status = status;
    message.error_code = error_code;
    return user_db_->SetMigrationStatusForMessage(&message);
  }

  IMigrationMasterDb* master_;
  const char16_t* folder_;
  int32_t run_;
  const char16_t* user_;
  RefPtr<IMigrationUserDb> user_db_;
  // Counts through all folders of the user, not per folder, and starts again at 1 in each writer.
  // That is why a later run can hit the keys of an earlier one.
  int next_key_ = 1;
};

HRESULT WriteFirstRun(IMigrationMasterDb* master, const char16_t* folder, int32_t run) {
  UserWriter alice(master, folder, run, kSampleAlice);
  int32_t inbox = 0;
  HRESULT hr = alice.Start();
  if (SUCCEEDED(hr)) hr = alice.Folder(u"Inbox", kFolderTypeMail, &inbox);
  if (SUCCEEDED(hr)) hr = alice.Uploaded(inbox, 100);
  // The mail phase spans 8 seconds for 100 mails, a rate of 12.5 a second. The run's own end time
  // below is separate, 100 seconds after its start.
  if (SUCCEEDED(hr)) hr = master->SetEmailMigrationStartTime(run, kSampleAlice, 1700000000);
  if (SUCCEEDED(hr)) hr = master->SetEmailMigrationEndTime(run, kSampleAlice, 1700000008);
  if (SUCCEEDED(hr)) hr = alice.Finish(kUserStatusMigrationSucceeded, S_OK);
  if (SUCCEEDED(hr)) hr = master->SetMigrationStatus(run, S_OK);
  if (SUCCEEDED(hr)) hr = master->SetMigrationEndTime(run, 1700000100);
  return hr;
}

// Bob gets 11 items, 6 uploaded and 5 failed, with failures in mail, calendar and contacts. Two of
// the failures are plain and three permanent.
HRESULT WriteBob(IMigrationMasterDb* master, const char16_t* folder, int32_t run) {
  UserWriter bob(master, folder, run, kSampleBob);
  int32_t inbox = 0, sent = 0, scripted = 0, calendar = 0, contacts = 0;
  HRESULT hr = bob.Start();
  if (SUCCEEDED(hr)) hr = bob.Folder(u"Inbox", kFolderTypeMail, &inbox);
  if (SUCCEEDED(hr)) hr = bob.Folder(u"Sent Items", kFolderTypeMail, &sent);
  if (SUCCEEDED(hr)) hr = bob.Folder(kSampleScriptFolder, kFolderTypeMail, &scripted);
  if (SUCCEEDED(hr)) hr = bob.Folder(u"Calendar", kFolderTypeCalendar, &calendar);
  if (SUCCEEDED(hr)) hr = bob.Folder(u"Contacts", kFolderTypeContacts, &contacts);
  if (SUCCEEDED(hr)) hr = bob.Uploaded(inbox, 2);
  if (SUCCEEDED(hr)) {
    // The sent time of 0 is written as a time, unlike the -1 of the calendar item below.
    hr = bob.Failed(inbox, kFolderTypeMail,
                    {kItemStatusFailed, "0x8004106a", u"The server answered 503 three times.", kSampleItemPayload, 0});
  }
  if (SUCCEEDED(hr)) {
    hr = bob.Failed(inbox, kFolderTypeMail,
                    {kItemStatusFailedPermanently, "0x80041066", nullptr, u"Holiday pictures", 1700000000});
  }
  if (SUCCEEDED(hr)) hr = bob.Uploaded(sent, 3);
  if (SUCCEEDED(hr)) {
    hr = bob.Failed(scripted, kFolderTypeMail, {kItemStatusFailed, "0x8004106a", nullptr, u"Status report", 1700003600});
  }
  if (SUCCEEDED(hr)) hr = bob.Uploaded(calendar, 1);
  if (SUCCEEDED(hr)) {
    hr = bob.Failed(calendar, kFolderTypeCalendar,
                    {kItemStatusFailedPermanently, "0x800410c9", nullptr, kSampleItemPayload, -1});
  }
  if (SUCCEEDED(hr)) {
    // The code repeats kSampleUnknownError by hand, because that constant is UTF-16 and this field
    // is not; the two must stay equal.
    hr = bob.Failed(contacts, kFolderTypeContacts,
                    {kItemStatusFailedPermanently, "0x8004dead", nullptr, kSampleItemPayload, -1});
  }
  if (SUCCEEDED(hr)) hr = bob.Finish(kUserStatusMigrationFailed, kServerErrors);
  return hr;
}

// A user with one mail folder: uploaded items and, optionally, one failure.
HRESULT WriteSimpleUser(IMigrationMasterDb* master, const char16_t* folder, int32_t run, const char16_t* user,
                        int uploaded, bool with_failure) {
  UserWriter writer(master, folder, run, user);
  int32_t inbox = 0;
  HRESULT hr = writer.Start();
  if (SUCCEEDED(hr)) hr = writer.Folder(u"Inbox", kFolderTypeMail, &inbox);
  if (SUCCEEDED(hr)) hr = writer.Uploaded(inbox, uploaded);
  if (SUCCEEDED(hr) && with_failure) {
    hr = writer.Failed(inbox, kFolderTypeMail,
                       {kItemStatusFailedPermanently, "0x80041066", nullptr, u"Scanned contract", 1700007200});
  }
  if (SUCCEEDED(hr)) {
    // with_failure decides the user's status and result as well as the failed item, so the row
    // agrees with the items under it.
    hr = with_failure ? writer.Finish(kUserStatusMigrationFailed, kTooLarge)
                      : writer.Finish(kUserStatusMigrationSucceeded, S_OK);
  }
  return hr;
}

HRESULT WriteSecondRun(IMigrationMasterDb* master, const char16_t* folder, int32_t run) {
  HRESULT hr = WriteBob(master, folder, run);
  if (SUCCEEDED(hr)) hr = WriteSimpleUser(master, folder, run, kSampleObrien, 2, false);
  if (SUCCEEDED(hr)) hr = WriteSimpleUser(master, folder, run, kSampleQueryUser, 1, true);
  if (SUCCEEDED(hr)) hr = WriteSimpleUser(master, folder, run, kSamplePathUser, 4, false);
  if (SUCCEEDED(hr)) hr = WriteSimpleUser(master, folder, run, kSampleMarkupUser, 1, true);
  // A user whose task failed before any item was read.
  if (SUCCEEDED(hr)) hr = master->AddMigrationUser(run, kSampleFailedUser);
  // This user has no UserWriter, hence no folders, items or counts: the counts argument is null.
  if (SUCCEEDED(hr)) {
    hr = master->UpdateMigrationUserStatus(run, kSampleFailedUser, kUserStatusMigrationFailed, kAccountNotFound,
                                           nullptr);
  }
  // The run's result is set on its own and not derived from the users, some of whom succeeded.
  if (SUCCEEDED(hr)) hr = master->SetMigrationStatus(run, kAccessDenied);
  if (SUCCEEDED(hr)) hr = master->SetMigrationEndTime(run, 1700010000);
  return hr;
}

// One run of the retried user: `uploaded` events from the nth on, then
// `failed` events; mails only when asked. The run ends with the result, as
// the engine records it (an interrupted run as the next run closes it).
struct RetriedRun {
  // Counted from 1 among the events, without the mails.
  int first_event;
  int uploaded_events;
  int failed_events;
  bool mails;
  int32_t user_status;
  HRESULT result;
};

HRESULT WriteRetriedRun(IMigrationMasterDb* master, const char16_t* folder, int32_t run, const RetriedRun& spec) {
  UserWriter dana(master, folder, run, kSampleRetriedUser);
  int32_t inbox = 0, calendar = 0;
  HRESULT hr = dana.Start();
  if (SUCCEEDED(hr)) hr = dana.Folder(u"Inbox", kFolderTypeMail, &inbox);
  if (SUCCEEDED(hr)) hr = dana.Folder(u"Calendar", kFolderTypeCalendar, &calendar);
  if (SUCCEEDED(hr) && spec.mails) hr = dana.Uploaded(inbox, kSampleRetriedMails);
  // Events take the keys after the mails' in every run.
  dana.ReuseKeysFrom(kSampleRetriedMails + spec.first_event);
  // Event n has key 10 + n. The first run uploads keys 11 to 28 and fails 29 to 34; the second
  // starts at event 19, so it uploads 29 to 33 and fails 34 again.
  if (SUCCEEDED(hr)) hr = dana.Uploaded(calendar, spec.uploaded_events);
  for (int i = 0; i < spec.failed_events && SUCCEEDED(hr); ++i) {
    hr = dana.Failed(calendar, kFolderTypeCalendar,
                     {kItemStatusFailed, "0x8004106a", nullptr, u"Weekly planning", 1700000000});
  }
  if (SUCCEEDED(hr)) hr = dana.Finish(spec.user_status, spec.result);
  // Failed items stay a matter of the user's result: with HR_ITEMS_FAILED the run itself is still
  // recorded as S_OK. An interruption is recorded on both.
  if (SUCCEEDED(hr)) hr = master->SetMigrationStatus(run, spec.result == HR_RUN_INTERRUPTED ? spec.result : S_OK);
  // The runs share one start time; adding the run number gives them different ends, so run 5 ends
  // 5 seconds after it.
  if (SUCCEEDED(hr)) hr = master->SetMigrationEndTime(run, 1700020000 + run);
  return hr;
}

}  // namespace

HRESULT WriteSampleRetriedRuns(SampleRetriedRuns* runs) {
  FRAME_BEGIN("WriteSampleRetriedRuns", TRACE_CAT_MIGRATION);
  if (runs != nullptr) *runs = SampleRetriedRuns{};
  FRAME_CHECK_ARG(runs != nullptr);
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationDb::GetMigrationDbPath(folder.Receive()));
  RefPtr<IMigrationMasterDb> master;
  FRAME_CHECK_HR(MasterMigrationDbImpl::CreateInstance(master.Receive()));
  // Each first_event continues after the events uploaded so far: 18 done leads to 19, 5 more lead
  // to 24.
  const RetriedRun specs[] = {
      {1, 18, 6, true, kUserStatusMigrationFailed, HR_ITEMS_FAILED},
      {19, 5, 1, false, kUserStatusMigrationFailed, HR_RUN_INTERRUPTED},
      {24, 0, 0, false, kUserStatusMigrationFailed, HR_RUN_INTERRUPTED},
      {24, 1, 0, false, kUserStatusMigrationSucceeded, S_OK},
  };
  // In the order of specs; the loop pairs the two arrays by index, so a new run needs an entry in
  // both and a higher bound.
  int32_t* ids[] = {&runs->first, &runs->killed, &runs->killed_again, &runs->last};
  for (size_t i = 0; i < 4; ++i) {
    const std::u16string name = u"Retry run " + Utf8ToUtf16(std::to_string(i + 1));
    // The number goes straight into *runs, so runs added before a failure remain visible to the
    // caller.
    FRAME_CHECK_HR(master->AddMigration(name.c_str(), 1700020000, ids[i]));
    FRAME_CHECK_HR(WriteRetriedRun(master.get(), folder.get(), *ids[i], specs[i]));
  }
  FRAME_RETURN();
}

HRESULT WriteSampleReports(SampleReportRuns* runs) {
  FRAME_BEGIN("WriteSampleReports", TRACE_CAT_MIGRATION);
  if (runs != nullptr) *runs = SampleReportRuns{};
  FRAME_CHECK_ARG(runs != nullptr);
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationDb::GetMigrationDbPath(folder.Receive()));
  RefPtr<IMigrationMasterDb> master;
  FRAME_CHECK_HR(MasterMigrationDbImpl::CreateInstance(master.Receive()));
  // Collected here first: the caller's numbers stay 0 unless both runs were written completely.
  SampleReportRuns created;
  FRAME_CHECK_HR(master->AddMigration(u"Sample run 1", 1700000000, &created.first_run));
  FRAME_CHECK_HR(WriteFirstRun(master.get(), folder.get(), created.first_run));
  FRAME_CHECK_HR(master->AddMigration(u"Sample run 2", 1700000200, &created.second_run));
  FRAME_CHECK_HR(WriteSecondRun(master.get(), folder.get(), created.second_run));
  *runs = created;
  FRAME_RETURN();
}

// The number is not padded, so in text order crowd10 comes before crowd2.
std::u16string SampleCrowdUser(int number) { return u"crowd" + Utf8ToUtf16(std::to_string(number)) + u"@example.com"; }

HRESULT WriteSampleCrowdRun(int users, int32_t* run) {
  FRAME_BEGIN("WriteSampleCrowdRun", TRACE_CAT_MIGRATION);
  if (run != nullptr) *run = 0;
  // At least one user is required; the upper limit is left to the caller.
  FRAME_CHECK_ARG(run != nullptr && users > 0);
  RefPtr<IMigrationMasterDb> master;
  FRAME_CHECK_HR(MasterMigrationDbImpl::CreateInstance(master.Receive()));
  int32_t created = 0;
  FRAME_CHECK_HR(master->AddMigration(u"Crowd run", 1700030000, &created));
  for (int i = 1; i <= users; ++i) {
    const std::u16string user = SampleCrowdUser(i);
    // Users 10, 20, 30 and so on fail: 25 users give 2 failures, fewer than 10 give none.
    const bool failed = i % 10 == 0;
    FRAME_CHECK_HR(master->AddMigrationUser(created, user.c_str()));
    FRAME_CHECK_HR(master->UpdateMigrationUserStatus(created, user.c_str(),
                                                     failed ? kUserStatusMigrationFailed : kUserStatusMigrationSucceeded,
                                                     failed ? kTooLarge : S_OK, nullptr));
  }
  FRAME_CHECK_HR(master->SetMigrationStatus(created, S_OK));
  FRAME_CHECK_HR(master->SetMigrationEndTime(created, 1700033600));
  *run = created;
  FRAME_RETURN();
}
