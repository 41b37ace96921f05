// A run-configuration test with the test source: parameters of a valid run,
// the test source's configuration over them, the preparation of a run as the
// driver does it, and reads of the master database and the status folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/source/test_source.h"
#include "migration_db/db_objects/db_connection.h"
#include "migration/engine/migration_main.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_params.h"
#include "runconfig/master_db_probe.h"
#include "runconfig/runconfig_fixture.h"
#include "support/sqlite_query.h"
#include "utilities/core/co_task_mem_string.h"

class SourceFixture : public RunConfigFixture {
 protected:
  void SetUp() override {
    RunConfigFixture::SetUp();
    FLAGS_reporting_load_sql = false;
    SetReportViewFolderForTesting("");
  }

  // A run over the user names or the file: JSON service account, error
  // reports on.
  static RefPtr<ServerMigrationParams> Params(const std::u16string& user_names, const std::string& file = "") {
    RefPtr<ServerMigrationParams> params;
    EXPECT_EQ(ServerMigrationParams::CreateInstance(params.Receive()), S_OK);
    params->destination_domain = u"example.com";
    params->service_account_json_path = u"/keys/account.json";
    params->error_reports = true;
    params->data_types = kDataTypeEmail;
    params->user_names = user_names;
    params->user_list_file = Utf8ToUtf16(file);
    return params;
  }

  static RefPtr<TestSourceConfig> Config(ServerMigrationParams* params) {
    RefPtr<TestSourceConfig> config;
    EXPECT_EQ(TestSourceConfig::CreateInstance(params, config.Receive()), S_OK);
    return config;
  }

  // The driver's preparation of a run: provider Init, Cleanup, the task
  // list, the master database with the run and its users.
  static HRESULT Prepare(TestSourceConfig* config, std::u16string* error_text) {
    return MigrationMain::PrepareConfigInstanceForMigration(config, error_text);
  }

  std::string MasterPath() const { return MasterDbPath(); }
  // The integer of a query on the master database; -1 without a row (or a
  // file).
  int32_t MasterInt(const std::string& sql) const { return MasterDbInt(sql); }

  std::string StatusFolder() const { return folder_.path() + "/logs/runconfig_tests/Status"; }
  // The names of the status files of users (not the output log).
  std::vector<std::string> StatusFiles() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(StatusFolder())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(StatusFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Status-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // Writes the bytes as a file of the test's folder and answers its path.
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = folder_.File(name);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
  }

  // The text of every file under the test's folder, for searching.
  std::string AllFileText() const {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }
};
