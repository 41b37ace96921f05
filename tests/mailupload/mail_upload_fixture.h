// A mail upload test: one user of a prepared run (master database, status
// objects, the user's database, output log) whose test mailbox goes up
// through the e-mail uploader, the real mail client and the upload listener
// into the fake cloud, with every wait recorded instead of slept (the
// process clock moves on by it) and the listener's calls recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "migration/engine/base_migration_task.h"
#include "migration/engine/data_migration_status.h"
#include "migration/email/email_uploader.h"
#include "migration/email/migration_email_upload_listener.h"
#include "migration/engine/folder_migration_status.h"
#include "migration/engine/migration_common.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_store_status.h"
#include "migration/engine/migration_user_status.h"
#include "platform/guid.h"
#include "utilities/stream_helpers.h"
#include "utilities/threading/task_base.h"
#include "vorlix/mail/letro_api_connection.h"

// The engine's task in small: a stop event and nothing to do.
class UploadTestTask : public BaseMigrationTask {
 public:
  HRESULT GetMigrationConfig(MigrationConfig** config) override {
    if (config != nullptr) *config = nullptr;
    return E_NOTIMPL;
  }
  HRESULT DoWork() override { return S_OK; }
};

// Records each wait and moves the process clock on by it; a stop can be
// asked at the n-th wait (the wait then ends at once, as the stop event
// does).
class RecordingTiming : public UploadTiming {
 public:
  RecordingTiming(FixedClock* clock, uint64_t clock_ticks) : clock_(clock), clock_ticks_(clock_ticks) {}
  uint64_t GetTickCount() override { return ticks; }
  HRESULT Sleep(TaskBase* task, uint32_t milliseconds, bool* stopped) override {
    *stopped = false;
    waits.push_back(milliseconds);
    if (stop_at_wait == static_cast<int>(waits.size()) && task != nullptr) task->SetStopTask(true);
    if (task != nullptr && task->TaskStopped()) {
      *stopped = true;
      return S_OK;
    }
    clock_ticks_ += static_cast<uint64_t>(milliseconds) * 10000;
    clock_->Set(clock_ticks_);
    return S_OK;
  }

  uint64_t ticks = 0;
  int stop_at_wait = 0;
  std::vector<uint32_t> waits;

 private:
  FixedClock* clock_;
  uint64_t clock_ticks_;
};

// Forwards every call to the listener and keeps its name (and the results
// of outcome calls) in order.
class RecordingListener : public IEmailUploadListener {
 public:
  RecordingListener(IEmailUploadListener* inner, const RecordingTiming* timing) : timing_(timing) {
    inner_.Assign(inner);
  }
  void NoteSizeRefusal(const MessageSizeRefusal& refusal) override { inner_->NoteSizeRefusal(refusal); }
  HRESULT UploadStarting() override { return Note("UploadStarting", inner_->UploadStarting()); }
  HRESULT UploadEnding(HRESULT result) override {
    return Note("UploadEnding(" + ErrorCodeText(result) + ")", inner_->UploadEnding(result));
  }
  HRESULT FolderUploadStarting(IMigrationFolder* folder, const char16_t* path, int32_t count) override {
    return Note("FolderUploadStarting(" + Utf16ToUtf8(path) + "," + std::to_string(count) + ")",
                inner_->FolderUploadStarting(folder, path, count));
  }
  HRESULT FolderUploadEnding(HRESULT result) override {
    return Note("FolderUploadEnding(" + ErrorCodeText(result) + ")", inner_->FolderUploadEnding(result));
  }
  HRESULT MessageProcessingStarted(IMigrationMessage* message) override {
    waits_at_start.push_back(timing_->waits.size());
    return Note("Started", inner_->MessageProcessingStarted(message));
  }
  HRESULT MessageUploadSuccess(IMigrationMessage* message) override {
    return Note("Success", inner_->MessageUploadSuccess(message));
  }
  HRESULT MessageUploadRecorded(IMigrationMessage* message, bool* mark_later) override {
    return Note("Success", inner_->MessageUploadRecorded(message, mark_later));
  }
  // The stamps are kept in order by the stamps of the mailbox.
  HRESULT MarkUploadedMessage(IMigrationMessage* message) override { return inner_->MarkUploadedMessage(message); }
  HRESULT MessageTranslationFailed(IMigrationMessage* message, IStream* mime, HRESULT result) override {
    return Note("TranslationFailed(" + ErrorCodeText(result) + ")", inner_->MessageTranslationFailed(message, mime, result));
  }
  HRESULT MessageUploadFailed(IMigrationMessage* message, IStream* response, IStream* mime, int32_t status,
                              HRESULT result) override {
    return Note("UploadFailed(" + std::to_string(status) + "," + ErrorCodeText(result) + ")",
                inner_->MessageUploadFailed(message, response, mime, status, result));
  }
  HRESULT MessageFetchFailed(const BinaryValue& identity, const char16_t* subject, HRESULT result) override {
    return Note("FetchFailed(" + ErrorCodeText(result) + ")", inner_->MessageFetchFailed(identity, subject, result));
  }
  HRESULT FatalUploadError(IMigrationMessage* message, IStream* response, int32_t auth, int32_t status,
                           const char16_t* user, HRESULT* verdict) override {
    const HRESULT hr = inner_->FatalUploadError(message, response, auth, status, user, verdict);
    return Note("Fatal(" + std::to_string(auth) + "," + std::to_string(status) + ")=" + ErrorCodeText(*verdict), hr);
  }
  HRESULT MessageNotUploaded(IMigrationMessage* message, HRESULT result, const char16_t* description) override {
    return Note("NotUploaded(" + ErrorCodeText(result) + ")", inner_->MessageNotUploaded(message, result, description));
  }
  HRESULT MessageSkipped(IMigrationMessage* message, const char16_t* reason) override {
    return Note("Skipped", inner_->MessageSkipped(message, reason));
  }

  std::vector<std::string> calls;
  // The waits recorded when each message started.
  std::vector<size_t> waits_at_start;

 private:
  const RecordingTiming* timing_;
  HRESULT Note(std::string call, HRESULT hr) {
    calls.push_back(std::move(call));
    return hr;
  }
  RefPtr<IEmailUploadListener> inner_;
};

inline constexpr char16_t kUploadUser[] = u"u1";
// The fake's raw paths of the user's import and label routes.
inline constexpr char kImportPath[] = "/upload/letro/v1/users/u1%40tessaly.test/messages/import";
inline constexpr char kLabelsPath[] = "/letro/v1/users/u1%40tessaly.test/labels";

// Keeps the ids of the progress events.
class RecordingEvents : public IMigrationEventListener {
 public:
  HRESULT Notify(unsigned event_id, const void*) override {
    std::lock_guard<std::mutex> guard(lock_);
    ids_.push_back(event_id);
    return S_OK;
  }
  std::vector<unsigned> ids() {
    std::lock_guard<std::mutex> guard(lock_);
    return ids_;
  }
  // Keeps the listener alive on the stack.
  long AddRef() override { return 1; }
  long Release() override { return 1; }

 private:
  std::mutex lock_;
  std::vector<unsigned> ids_;
};

class MailUploadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stamps_ = std::make_shared<TestMailboxStamps>();
    ASSERT_EQ(notifier_->Register(&events_), S_OK);
  }
  void TearDown() override {
    config_.Release();
    EngineTest::TearDown();
  }

  // A run over user u1 with the mailbox; its status objects and database.
  // An unknown user gets no token.
  void PrepareRun(TestMailboxSpec spec, bool known_user = true) {
    if (known_user) cloud_.AddUser(Address(1));
    spec.stamps = stamps_;
    spec_ = spec;
    RefPtr<ServerMigrationParams> params = EngineParams(kUploadUser);
    config_ = Prepared(params.get(), spec_);
    ASSERT_TRUE(config_);
    MigrationUserStatus* user_status = nullptr;
    ASSERT_EQ(config_->GetMigrationUserStatus(kUploadUser, &user_status), S_OK);
    user_status_ = user_status;
    MigrationStoreStatus* created = nullptr;
    ASSERT_EQ(MigrationStoreStatus::CreateInstance(kUploadUser, address().c_str(), &created), S_OK);
    store_status_ = created;
    ASSERT_EQ(user_status->AddMigrationStoreStatus(&created), S_OK);
    CoTaskMemStringW folder;
    ASSERT_EQ(MigrationDb::GetMigrationDbPath(folder.Receive()), S_OK);
    ASSERT_EQ(config_->CreateUserDb(folder.get(), address().c_str(), user_db_.Receive()), S_OK);
    support_.Attach(new TestMigrationSupport(stamps_));
  }

  std::u16string address() const { return Utf8ToUtf16(Address(1)); }

  // One DoWork of a new uploader over a new controller (which reads what
  // earlier runs recorded): its result, with the listener's calls kept.
  HRESULT Upload() {
    RefPtr<TestEmailUploadController> controller;
    HRESULT hr = TestEmailUploadController::CreateInstance(kUploadUser, address(), spec_, controller.Receive());
    if (FAILED(hr)) return hr;
    return UploadThrough(controller.get(), support_.get());
  }
  // The user's e-mail step as a run takes it (MigrationCommon::MigrateEmail,
  // with its tries), over a new controller and uploader whose waits are
  // recorded.
  HRESULT MigrateEmailStep(int32_t retry_count) {
    RefPtr<TestEmailUploadController> controller;
    HRESULT hr = TestEmailUploadController::CreateInstance(kUploadUser, address(), spec_, controller.Receive());
    if (FAILED(hr)) return hr;
    SetDefaultUploadTimingForTesting(&timing_);
    hr = UploadThrough(controller.get(), support_.get(), retry_count);
    SetDefaultUploadTimingForTesting(nullptr);
    return hr;
  }
  // One DoWork of a new uploader and listener over the controller, marking
  // the source through the support; with step_retries, the e-mail step with
  // that many tries instead.
  HRESULT UploadThrough(IEmailUploadController* controller, IMigrationSupport* support, int32_t step_retries = 0) {
    HRESULT hr = S_OK;
    RefPtr<IMigrationStore> store;
    controller->GetStore(store.Receive());
    RefPtr<MigrationDbListener> db_listener;
    hr = MigrationDbListener::CreateInstance(config_->migration_id(), kUploadUser, store.get(), user_db_.get(),
                                             db_listener.Receive());
    if (FAILED(hr)) return hr;
    RefPtr<EventNotifier> notifier;
    config_->GetMigrationEventNotifier(notifier.Receive());
    RefPtr<MigrationEmailUploadListener> listener;
    hr = MigrationEmailUploadListener::CreateInstance(&kGuid, store_status_, notifier.get(), config_.get(), support,
                                                      db_listener.get(), listener.Receive());
    if (FAILED(hr)) return hr;
    recorder_.Attach(new RecordingListener(listener.get(), &timing_));
    RefPtr<VorlixLogin> login;
    hr = MigrationCommon::CreateVorlixLogin(address().c_str(), config_.get(), login.Receive());
    if (FAILED(hr)) return hr;
    LetroApiConnection* client = nullptr;
    hr = LetroApiConnection::CreateInstance(login.get(), address().c_str(), u"VorlixMivex-Test/1.0.0.0",
                                            FLAGS_migrate_to_kestrum, false, &client);
    if (FAILED(hr)) return hr;
    if (!task_) {
      task_.Attach(new UploadTestTask());
      task_->Initialize();
    }
    if (step_retries > 0) {
      return MigrationCommon::MigrateEmail(task_.get(), step_retries, controller, recorder_.get(), client);
    }
    hr = EmailUploader::CreateInstance(controller, recorder_.get(), client, task_.get(), uploader_.Receive());
    if (FAILED(hr)) return hr;
    uploader_->SetTiming(&timing_);
    return uploader_->DoWork();
  }

  const std::vector<std::string>& calls() const { return recorder_->calls; }
  // The waits of the first message of the last upload.
  size_t FirstMessageWaits() const {
    const std::vector<size_t>& starts = recorder_->waits_at_start;
    return (starts.size() > 1 ? starts[1] : timing_.waits.size()) - (starts.empty() ? 0 : starts[0]);
  }
  // Output lines shown exactly so (without the line end).
  int ShownLine(const std::string& line) {
    int count = 0;
    for (const std::string& text : output_.shown()) count += text == line + "\r\n" ? 1 : 0;
    return count;
  }
  // The service's overload answers refuse no request (their waits are still
  // reported).
  void DisableOverloadRefusals() {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &key));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"DisableOverloadProtection", 1));
  }

  // The items the fake holds for the user, by key ("<folder>/<item>"), with
  // the names of their labels.
  std::map<std::string, std::vector<std::string>> StoredItems() const {
    std::map<std::string, std::string> names;
    for (const auto& [name, id] : cloud_.Labels(Address(1))) names[id] = name;
    std::map<std::string, std::vector<std::string>> items;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(1))) {
      const size_t at = message.bytes.find("Subject: Item ");
      if (at == std::string::npos) continue;
      const std::string key = message.bytes.substr(at + 14, message.bytes.find(' ', at + 14) - at - 14);
      std::vector<std::string>& labels = items[key];
      for (const std::string& id : message.label_ids) labels.push_back(names.count(id) ? names[id] : id);
    }
    return items;
  }
  // The label names the client asked the fake to create, in order.
  std::vector<std::string> LabelRequests() const {
    std::vector<std::string> names;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.verb != "POST" || request.path.find("/labels") == std::string::npos) continue;
      const size_t at = request.body.find("\"name\"");
      const size_t open = request.body.find('"', request.body.find(':', at) + 1);
      names.push_back(request.body.substr(open + 1, request.body.find('"', open + 1) - open - 1));
    }
    return names;
  }
  // The raw path of the user's mail routes ("/letro/v1/users/<user>").
  std::string UserPath(const std::string& prefix) const {
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      const size_t at = request.path.find(prefix);
      if (at == 0) return request.path;
    }
    return prefix;
  }
  // An integer of the user's database.
  int32_t UserDb(const std::string& sql) const { return UserDbInt(1, sql); }
  std::string UserDbText(const std::string& sql) const {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(DbFolder() + "/" + Address(1));
    return database ? QueryText(database.get(), sql.c_str()) : std::string();
  }
  // The user's status file as written now.
  std::string StatusXml() {
    RefPtr<MemoryStream> stream;
    if (FAILED(user_status_->GetXmlStream(stream.Receive()))) return std::string();
    CoTaskMemStringW text;
    if (FAILED(GetStringFromStream(stream.get(), text.Receive())) || text.IsNull()) return std::string();
    return Utf16ToUtf8(text.get());
  }
  // The account's mbox file.
  std::string MboxText() const {
    std::ifstream in(folder_.path() + "/logs/mailupload_tests/mbox/" + Address(1) + ".mbox", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  FolderMigrationStatus* FolderStatus(unsigned index) const {
    DataMigrationStatus* email = store_status_->email_status();
    return index < email->folder_count() ? email->folder(index) : nullptr;
  }
  // Output messages whose text starts as message `id` does (up to its first
  // argument).
  int Shown(unsigned id) {
    const std::string text = Utf16ToUtf8(GetOutputMessageText(id));
    return output_.CountStartingWith(text.substr(0, text.find('%')));
  }

  static constexpr GUID kGuid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

  std::shared_ptr<TestMailboxStamps> stamps_;
  TestMailboxSpec spec_;
  RefPtr<TestSourceConfig> config_;
  MigrationUserStatus* user_status_ = nullptr;
  MigrationStoreStatus* store_status_ = nullptr;
  RefPtr<IMigrationUserDb> user_db_;
  RefPtr<TestMigrationSupport> support_;
  RefPtr<RecordingListener> recorder_;
  RefPtr<EmailUploader> uploader_;
  RefPtr<UploadTestTask> task_;
  RecordingTiming timing_{&clock_, TestNowTicks()};
  RecordingEvents events_;
};
