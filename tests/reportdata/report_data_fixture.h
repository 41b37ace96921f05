// The fixture of the provider tests: a migration database folder of the
// test's own under a temporary folder, local time in UTC, the providers
// registered, and helpers that render a provider's cells.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "migration_db/db_objects/db_connection.h"
#include "migration/reports/db_providers/migration_data_factory.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "sample_reports.h"
#include "support/temp_folder.h"
#include "utilities/core/co_task_mem_string.h"

class ReportDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    setenv("XDG_DATA_HOME", temp_.File("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", temp_.File("config").c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    SetReportViewFolderForTesting("");
    CoTaskMemStringW folder;
    ASSERT_EQ(S_OK, MigrationDb::GetMigrationDbPath(folder.Receive()));
    folder_ = Utf16ToUtf8(folder.get());
    RegisterDataProviders();
  }
  void TearDown() override { SetReportViewFolderForTesting(""); }

  void WriteSample() { ASSERT_EQ(S_OK, WriteSampleReports(&runs_)); }

  template <typename T>
  static T* Provider(int32_t type) {
    return static_cast<T*>(MigrationDataFactory::GetInstance()->GetProviderInst(type));
  }

  // Each cell of the provider's row as the writer writes it.
  static std::vector<std::string> Cells(MigrationDataProvider* provider, const PageParameters& parameters);
  // The cells as plain texts (the text of a text node or of a link).
  static std::vector<std::string> CellTexts(MigrationDataProvider* provider, const PageParameters& parameters);

  std::string MasterPath() const { return folder_ + "/migration_db.db"; }
  std::string DbPath(const std::string& name) const { return folder_ + "/" + name; }

  TempFolder temp_;
  std::string folder_;
  SampleReportRuns runs_;
};
