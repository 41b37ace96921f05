// Public-folder runs on bad input: a mapping file with a bad line, a group
// the directory lacks, an unreachable cloud and a run without the
// public-folder switch. Each is traced with its code and nothing is posted
// twice.
#include <cstdio>

#include "mapi/exports/mapi_exports.h"
#include "migration/engine/migration_params.h"
#include "mivex/groups_migration.h"
#include "publicfolders/public_folders_fixture.h"

namespace publicfolders_test {
namespace {

std::string Hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(code));
  return text;
}

class BadInputTest : public PublicFoldersTest {
 protected:
  void SetUp() override {
    PublicFoldersTest::SetUp();
    WritePublicFolders({{{TeamName(1)}, u"IPF.Note", {{u"first"}, {u"second"}}},
                        {{TeamName(2)}, u"IPF.Note", {{u"third"}}}});
    cloud_.AddGroup(exchange_test::kDomain, "g1", "Team 01", TeamAddress(1));
    cloud_.AddGroup(exchange_test::kDomain, "g2", "Team 02", TeamAddress(2));
    StartRunClock();
  }
};

TEST_F(BadInputTest, AMappingFileWithABadLineFailsBeforeAnythingIsPosted) {
  struct Case {
    const char* name;
    std::string bad_line;
    HRESULT code;
  };
  const Case cases[] = {
      {"separators only", ",,", E_UNEXPECTED},
      {"a distinguished name without a comma", "DN:/o=Corp", E_FAIL},
      {"a folder without a group", "Team 02", E_INVALIDARG},
      {"a group that is no address", "Team 02,team02", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mapping = "Team 01," + TeamAddress(1) + "\n" + c.bad_line + "\n";
    const HRESULT result = Run(MappingFile(mapping));
    EXPECT_EQ(c.code, result) << Hex(result);
    EXPECT_LE(1u, TraceCount(Hex(c.code))) << Hex(c.code);
    EXPECT_EQ(0u, ArchiveRequests());
  }
  // Every failure names the file.
  EXPECT_EQ(4u, TraceCount("Public folder mapping file " + folder_.File("mapping.csv")));
}

TEST_F(BadInputTest, AGroupTheDirectoryLacksCostsItsPostsAndNothingIsPostedTwice) {
  const std::string mapping = "Team 01,ghost@corp.example\nTeam 02," + TeamAddress(2) + "\n";
  ASSERT_EQ(S_OK, Run(MappingFile(mapping)));
  // Each post of the unknown group is refused (404) once and recorded.
  EXPECT_EQ(2u, RequestsTo(ArchivePath("ghost@corp.example")));
  EXPECT_EQ(2u, TraceCount("Letro API upload returned status 2:"));
  EXPECT_EQ(1u, cloud_.GroupArchive(TeamAddress(2)).size());

  // The refused posts are offered again; the posted one is not.
  StartRunClock();
  ASSERT_EQ(S_OK, Run(MappingFile(mapping)));
  EXPECT_EQ(4u, RequestsTo(ArchivePath("ghost@corp.example")));
  EXPECT_EQ(1u, RequestsTo(ArchivePath(TeamAddress(2))));
  EXPECT_EQ(1u, cloud_.GroupArchive(TeamAddress(2)).size());
}

TEST_F(BadInputTest, WithoutAMappingAFolderWhoseGroupTheDirectoryLacksIsLeftOut) {
  WritePublicFolders({{{TeamName(1)}, u"IPF.Note", {{u"first"}}}, {{u"Ghost"}, u"IPF.Note", {{u"lost"}}}});
  StartRunClock();
  ASSERT_EQ(S_OK, Run());
  EXPECT_EQ(1u, TraceCount("No mapping for Public Folder Ghost"));
  // The console names it with the post it leaves behind.
  EXPECT_EQ(1, MessageCount("Failure: Public folder Ghost maps to no group (no group of the domain is named Ghost): "
                            "its 1 posts were not migrated."));
  EXPECT_EQ(1, Outcome().unmapped_folders_with_posts());
  EXPECT_EQ(1u, ArchiveRequests());
  EXPECT_EQ(1u, cloud_.GroupArchive(TeamAddress(1)).size());
}

TEST_F(BadInputTest, AnUnreachableCloudIsTracedWithItsCodeAndPostsNothing) {
  const std::string mapping = "Team 01," + TeamAddress(1) + "\n";
  cloud_.Stop();
  for (const std::string& file : {std::string(), MappingFile(mapping)}) {
    SCOPED_TRACE(file.empty() ? "group names from the directory" : "mapping file");
    const uint64_t waited = timing_.waited();
    const HRESULT result = Run(file);
    if (file.empty()) {
      // Without the directory's groups nothing is offered: the run fails.
      EXPECT_TRUE(FAILED(result)) << Hex(result);
      EXPECT_LE(1u, TraceCount(Hex(result))) << Hex(result);
    } else {
      // With the mapping file the post is given up only after waiting
      // between its tries; the folder fails, named, and the run completes.
      EXPECT_EQ(S_OK, result) << Hex(result);
      EXPECT_EQ(1, Outcome().users_failed());
      EXPECT_EQ(1, MessageCount("Failure: While migrating user=Team 01 to Vorlix user=" + TeamAddress(1) +
                                " Error: "));
      EXPECT_LT(waited, timing_.waited());
    }
  }
  EXPECT_EQ(0u, cloud_.GroupArchive(TeamAddress(1)).size());
}

TEST_F(BadInputTest, ARunWithoutThePublicFolderSwitchOrStoreMakesNoMigration) {
  RefPtr<ServerMigrationParams> params = RunParams(kSourceKindExchangeServer);
  params->service_account_json_path = Utf8ToUtf16(key_path_);
  params->destination_admin = Utf8ToUtf16(kAdmin);
  RefPtr<MivexConfig> config;
  ASSERT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenLocalMsgStore((ExchangeFolder() + "/" + public_store_).c_str(), 0, store.Receive()));
  RefPtr<GroupsMigration> migration;
  EXPECT_EQ(HR_INVALID_STATE, GroupsMigration::CreateInstance(config.get(), store.get(), nullptr, migration.Receive()));
  EXPECT_EQ(E_INVALIDARG, GroupsMigration::CreateInstance(config.get(), nullptr, nullptr, migration.Receive()));
  EXPECT_FALSE(migration);
  EXPECT_EQ(0u, cloud_.RequestCount());
}

}  // namespace
}  // namespace publicfolders_test
