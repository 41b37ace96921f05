// A wizard run test: the diagnostics world (flags, settings, log folder,
// the test source registered, a fake cloud on 127.0.0.1 that knows the
// service account, a destination administrator and directory users), the
// wizard's output writer as the process's writer, and ports that record
// every box, question and beep. The UI thread is the test's own thread: the
// dispatcher queues what workers post and the test drains it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics_fixture.h"
#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/estimation_dialog.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/gui_output_writer.h"
#include "mivex_ui/migration_diagnostics_dialog.h"
#include "mivex_ui/migration_output_dialog.h"
#include "mivex_ui/review_dialog.h"
#include "mivex_ui/static_link.h"
#include "mivex_ui/wizard_host.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "mivex_ui/run_texts.h"
#include "support/recording_prompts.h"

// Posts from any thread; the test's thread runs them.
class QueueDispatcher final : public UiDispatcher {
 public:
  QueueDispatcher() : ui_thread_(std::this_thread::get_id()) {}
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    ++posts_;
  }
  bool IsUiThread() const override { return std::this_thread::get_id() == ui_thread_; }
  // Runs what is queued now; false when nothing was.
  bool RunQueued() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> guard(lock_);
      tasks.swap(tasks_);
    }
    for (std::function<void()>& task : tasks) task();
    return !tasks.empty();
  }
  size_t posts() {
    std::lock_guard<std::mutex> guard(lock_);
    return posts_;
  }

 private:
  std::thread::id ui_thread_;
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
  size_t posts_ = 0;
};

class ManualClock final : public WizardClock {
 public:
  uint64_t NowMs() override { return now_ms.load(); }
  std::atomic<uint64_t> now_ms{1000};
};

// Records what the wizard asked the desktop to open.
class RecordingOpener final : public DesktopOpener {
 public:
  HRESULT Open(const std::u16string& address) override { return OpenTarget(address, u""); }
  HRESULT OpenTarget(const std::u16string& target, const std::u16string& parameters) override {
    std::lock_guard<std::mutex> guard(lock);
    opened.push_back({target, parameters});
    return result;
  }
  std::mutex lock;
  std::vector<std::pair<std::u16string, std::u16string>> opened;
  HRESULT result = S_OK;
};

inline std::u16string U16(const std::string& text) { return Utf8ToUtf16(text); }

class WizardRunTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    ASSERT_EQ(writer_.InitFileWriter(), S_OK);
    SetGlobalOutputWriter(&writer_);
    ports_ = WizardPorts{&prompts_, &dispatcher_, &opener_, nullptr, &clock_};
    TestSourceConfig::SetDefaultMailbox(Mailbox(3, 40));
  }
  void TearDown() override {
    // The host stops what still runs and joins its workers; their late
    // posts find the sheet gone and do nothing.
    host_.reset();
    dispatcher_.RunQueued();
    GuiOutputWriter::SetCurrentPage(nullptr);
    SetGlobalOutputWriter(nullptr);
    TestSourceConfig::SetDefaultMailbox(TestMailboxSpec());
    DiagnosticsTest::TearDown();
  }

  // Settings of an Exchange run by profile over the test source: the
  // destination domain, the JSON key, the administrator, e-mail only, the
  // user-list file of the users.
  void WriteSettings(MigrationConfigurationData* s, int users) {
    using M = MigrationConfigurationData;
    std::string list;
    for (int i = 1; i <= users; ++i) {
      list += "u" + std::to_string(i) + "\r\n";
      AddDestinationUser(Address(i));
    }
    user_list_ = WriteFile("users.csv", list);
    M::SetSwitch(&s->is_exchange, true);
    M::SetNumber(&s->mivex_source, 1);
    M::SetText(&s->exchange_profile_name, u"test source");
    M::SetText(&s->vorlix_domain, U16(kEngineDomain).c_str());
    M::SetText(&s->service_account_json_path, U16(key_path_).c_str());
    M::SetText(&s->vorlix_calvane_admin_user, U16(kAdministrator).c_str());
    M::SetText(&s->migration_user_list_filename, U16(user_list_).c_str());
    M::SetSwitch(&s->is_migrate_email, true);
    M::SetSwitch(&s->is_migrate_calendar, false);
    M::SetSwitch(&s->is_migrate_contacts, false);
  }

  // The wizard over settings for `users` users, on the review page.
  WizardHost* OpenOnReview(int users) {
    WizardStart start;
    start.mapi_initialized = true;
    start.outlook_kind = 6;
    start.ports = ports_;
    WizardHost* host = nullptr;
    EXPECT_EQ(WizardHost::CreateInstance(start, &host), S_OK);
    host_.reset(host);
    if (host == nullptr) return nullptr;
    WriteSettings(host->Sheet()->Settings(), users);
    host->Sheet()->SetActivePage(kReviewPage);
    return host;
  }

  // Sets the review page's three run choices.
  void Choose(bool diagnostics, bool estimate, bool migrate) {
    ReviewDialog* review = host_->Review();
    review->SetChecked(ReviewDialog::kRunDiagnostics, diagnostics);
    review->SetChecked(ReviewDialog::kEstimate, estimate);
    review->SetChecked(ReviewDialog::kMigrate, migrate);
  }

  // Runs the posted tasks until the condition holds; false after the limit.
  bool DrainUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      dispatcher_.RunQueued();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Until the sheet's workers have all ended and nothing is queued.
  bool DrainIdle(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return DrainUntil([this] { return host_->Sheet()->RunningWorkers() == 0 && !dispatcher_.RunQueued(); }, limit);
  }
  bool OutputFinished() {
    return DrainUntil([this] { return host_->Sheet()->GetOutputState() == OutputState::kFinished; }) && DrainIdle();
  }

  // A mailbox of `folders` folders of `items` items, each of which takes
  // `delay_ms` to read (a run that is still going when the test acts).
  static TestMailboxSpec SlowMailbox(int folders, int items, int delay_ms) {
    TestMailboxSpec spec = Mailbox(folders, items);
    for (int folder = 1; folder <= folders; ++folder) {
      for (int item = 1; item <= items; ++item) {
        TestItemScript script;
        script.folder = folder;
        script.item = item;
        script.delay_ms = delay_ms;
        spec.items.push_back(script);
      }
    }
    return spec;
  }

  // Every message the fake keeps for the user, by subject, and whether any
  // came twice.
  size_t StoredAll(int users) const {
    size_t total = 0;
    for (int i = 1; i <= users; ++i) total += Stored(i);
    return total;
  }
  bool AnyTwice(int users) const {
    for (int i = 1; i <= users; ++i) {
      std::set<std::string> seen;
      for (const auto& message : cloud_.Messages(Address(i))) {
        if (!seen.insert(message.bytes).second) return true;
      }
    }
    return false;
  }

  GuiOutputWriter writer_;
  RecordingPrompts prompts_;
  QueueDispatcher dispatcher_;
  RecordingOpener opener_;
  ManualClock clock_;
  WizardPorts ports_;
  std::unique_ptr<WizardHost> host_;
  std::string user_list_;
};
