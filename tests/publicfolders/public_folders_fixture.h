// A public-folder run: the Exchange source's lab organisation of the test's
// own with a public-folder store written here (folders below its IPM
// subtree, posts in each), the real message-store library bound as the
// program binds it, the fake cloud on 127.0.0.1 with the domain's groups and
// administrator, and the Exchange source registered, so that the driver's
// public-folder runner runs end to end.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "exchange/exchange_fixture.h"
#include "fakes/cloud/fake_cloud.h"
#include "hardening/task_watchdog.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/email/upload_timing.h"
#include "migration/engine/migration_source_registry.h"
#include "migration/engine/run_outcome.h"
#include "mivex/mivex_config.h"

namespace publicfolders_test {

inline constexpr char kAdmin[] = "admin@corp.example";

struct PostSpec {
  std::u16string subject;
  // Bytes of one attachment; 0: none.
  size_t attachment_bytes = 0;
};

struct FolderSpec {
  // Names from the IPM subtree down; parents are made as needed.
  std::vector<std::u16string> path;
  const char16_t* container_class = u"IPF.Note";
  std::vector<PostSpec> posts;
};

// "Team 01", "Team 02" ...
std::u16string TeamName(int number);
// "team01@corp.example" ...
std::string TeamAddress(int number);
// The group archive's raw path of an address.
std::string ArchivePath(const std::string& address);
// The "Subject:" of each posted MIME text, in order.
std::vector<std::string> Subjects(const std::vector<std::string>& archive);

// The waits of the runs' uploads before each retry. The run's clock stands
// still (StartRunClock), so no back-off ever runs out while a run waits: a
// wait ends at once, or with the task's stop as the real one does, and the
// run tries again and gives up exactly as after real seconds.
class StillClockTiming : public UploadTiming {
 public:
  uint64_t GetTickCount() override { return GetRealUploadTiming()->GetTickCount(); }
  HRESULT Sleep(TaskBase* task, uint32_t milliseconds, bool* stopped) override;

  // The milliseconds asked for, in all.
  uint64_t waited() const { return waited_.load(); }

 private:
  std::atomic<uint64_t> waited_{0};
};

class PublicFoldersTest : public exchange_test::ExchangeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the public-folder store and the organisation that names it.
  void WritePublicFolders(const std::vector<FolderSpec>& folders);
  // Adds posts to a folder of the written store (a later run's new items).
  void AddPosts(const std::vector<std::u16string>& path, const std::vector<PostSpec>& posts);
  // The run's clock stands at the real time from now on: the posts written
  // so far lie before the run's start.
  void StartRunClock();

  // The configuration of a public-folder run (mapping file when given),
  // with the notifier set.
  RefPtr<MivexConfig> Config(const std::string& mapping_file = "");
  // The driver's public-folder run over a new configuration, kept as the
  // last run's (Outcome).
  HRESULT Run(const std::string& mapping_file = "");
  // What the last Run counted.
  const RunOutcome& Outcome() const { return *last_config_->run_outcome(); }
  // A mapping file of the test's folder.
  std::string MappingFile(const std::string& text);

  std::string StatusFolder() const { return folder_.File("logs/publicfolders_tests/Status"); }
  // The status files whose name starts with "Status-<name>".
  std::vector<std::string> StatusFiles(const std::string& name) const;
  size_t ArchiveRequests() const;
  // The requests to the raw path.
  size_t RequestsTo(const std::string& path) const;

  TaskWatchdog watchdog_{std::chrono::seconds(240)};
  StillClockTiming timing_;
  fake_cloud::FakeCloud cloud_;
  RefPtr<EventNotifier> notifier_;
  std::string key_path_;
  MigrationSourceFactories previous_;
  RefPtr<MivexConfig> last_config_;
  std::string public_store_;
  int public_stores_ = 0;
};

}  // namespace publicfolders_test
