// The migration log path, status file names, the time stamp with the process
// id, destination addresses, resource-calendar addresses and error texts.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "migration/engine/common_utils.h"
#include "migration/engine/mbox_file.h"
#include "migration/engine/migration_common.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"

namespace {

// Checks the helpers that build log paths, status file names, user addresses and error texts,
// which hand their result back as a UTF-16 string through an out parameter. Take turns such a
// result into UTF-8 and frees it, so a result can be taken once and its pointer must not be read
// afterwards. A null result becomes "(none)", which lets failed calls be compared like the others.
// The fixture fixes the clock, the zone and the folder, so whole names can be written out as
// expected values.
std::string Take(char16_t* text) {
  std::string utf8 = text != nullptr ? Utf16ToUtf8(text) : "(none)";
  CoTaskMemFree(text);
  return utf8;
}

class LogPathsTest : public EngineFixture {};

TEST_F(LogPathsTest, TheLogPathIsTheLogFolderAndTheProgramName) {
  char16_t* path = nullptr;
  ASSERT_EQ(MigrationCommon::GetMigrationLogPath(&path), S_OK);
  EXPECT_EQ(Take(path), LogPath());
  EXPECT_EQ(MigrationCommon::GetMigrationLogPath(nullptr), E_INVALIDARG);

  char16_t* status = nullptr;
  ASSERT_EQ(MigrationCommon::CreateMigrationLogSubfolder(kStatusFolderName, &status), S_OK);
  EXPECT_EQ(Take(status), LogPath() + "/Status");
  // The call must create the folder as well as name it.
  EXPECT_TRUE(std::filesystem::is_directory(LogPath() + "/Status"));
}

TEST_F(LogPathsTest, StatusFileNamesCarryTheUserTheTimeAndTheProcess) {
  // Starts as a non-null value that is no real string, so the null seen after the refused call
  // proves that the call itself cleared it.
  char16_t* name = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(MigrationCommon::ConstructFileName(u"/f", u"", &name), E_INVALIDARG);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(MigrationCommon::ConstructFileName(u"/f", nullptr, &name), E_INVALIDARG);
  EXPECT_EQ(MigrationCommon::ConstructFileName(u"", u"jdoe", &name), E_INVALIDARG);
  ASSERT_EQ(MigrationCommon::ConstructFileName(u"/logs/Status", u"jdoe", &name), S_OK);
  EXPECT_EQ(Take(name), "/logs/Status/Status-jdoe-" + Stamp() + ".log");

  char16_t* stamp = nullptr;
  // The fields are year, month, day of the week, day, hour, minute, second, millisecond. A year of
  // three digits is padded with a space and the other parts with zeros, giving "
  // 987-12-03-04-05-06".
  const SYSTEMTIME time{987, 12, 0, 3, 4, 5, 6, 0};
  ASSERT_EQ(GetTimeAsStringWithPid(time, &stamp), S_OK);
  EXPECT_EQ(Take(stamp), " 987-12-03-04-05-06-p" + std::to_string(GetCurrentProcessId()));
}

TEST_F(LogPathsTest, AStatusFileNameIsHandedOutOncePerProcess) {
  // Two statuses named alike in one second (two folders of one group) get
  // files of their own; an mbox file keeps one name per account.
  std::vector<std::string> names;
  for (const char16_t* user : {u"team@x.example", u"team@x.example", u"other", u"team@x.example"}) {
    char16_t* name = nullptr;
    ASSERT_EQ(MigrationCommon::ConstructFileName(u"/logs/Status", user, &name), S_OK);
    names.push_back(Take(name));
  }
  const std::string base = "/logs/Status/Status-team@x.example-" + Stamp();
  // The count belongs to the name, not to the process as a whole: "other" comes between the calls
  // for the team and gets no suffix, and the team's third request gets "-3".
  EXPECT_EQ((std::vector<std::string>{base + ".log", base + "-2.log", "/logs/Status/Status-other-" + Stamp() + ".log",
                                      base + "-3.log"}),
            names);
  for (int i = 0; i < 2; ++i) {
    char16_t* mbox = nullptr;
    ASSERT_EQ(MboxFile::GetFilePath(u"/logs/mbox", u"team@x.example", &mbox), S_OK);
    EXPECT_EQ(Take(mbox), "/logs/mbox/team@x.example.mbox");
  }
}

TEST_F(LogPathsTest, AddressesOfUsers) {
  // A user that already holds an "@" is taken whole and the domain is not needed, even when null.
  // A user without one needs the domain, and an empty or null user is refused.
  struct Case {
    const char16_t* user;
    const char16_t* domain;
    HRESULT result;
    const char* address;
  } const cases[] = {
      {u"jdoe@corp.example", u"other.example", S_OK, "jdoe@corp.example"},
      {u"jdoe", u"corp.example", S_OK, "jdoe@corp.example"},
      {u"j doe", u"corp.example", S_OK, "j doe@corp.example"},
      {u"", u"corp.example", E_INVALIDARG, "(none)"},
      {nullptr, u"corp.example", E_INVALIDARG, "(none)"},
      {u"jdoe", nullptr, E_INVALIDARG, "(none)"},
      {u"jdoe@corp.example", nullptr, S_OK, "jdoe@corp.example"},
  };
  for (const Case& c : cases) {
    // Null at the start of each row, so that a refused row reads as "(none)".
    char16_t* address = nullptr;
    EXPECT_EQ(GetEmailFromUserAndDomain(c.user, c.domain, &address), c.result) << c.address;
    EXPECT_EQ(Take(address), c.address);
  }
}

TEST_F(LogPathsTest, ResourceCalendarAddressesEndInTheResourceDomain) {
  const std::u16string domain_address = std::u16string(u"room1@") + kDefaultResourceCalendarDomain;
  EXPECT_TRUE(IsResourceCalendarAddress(domain_address.c_str()));
  EXPECT_FALSE(IsResourceCalendarAddress(u"jdoe@corp.example"));
  EXPECT_FALSE(IsResourceCalendarAddress(nullptr));
  // The domain alone, with no user and "@" before it, is not an address.
  EXPECT_FALSE(IsResourceCalendarAddress(kDefaultResourceCalendarDomain));

  SetResourceCalendarDomainForTesting(u"rooms.test");
  // The domain is compared without regard to case.
  EXPECT_TRUE(IsResourceCalendarAddress(u"hall@ROOMS.test"));
  EXPECT_FALSE(IsResourceCalendarAddress(u"hall@rooms.test.evil.example"));
  // Ends in the same letters as the domain, but the match has to begin right after the "@".
  EXPECT_FALSE(IsResourceCalendarAddress(u"hall@xrooms.test"));
  // While the replacement is set, the default domain no longer counts.
  EXPECT_FALSE(IsResourceCalendarAddress(domain_address.c_str()));
  // Null brings the default back, which later tests in this process rely on.
  SetResourceCalendarDomainForTesting(nullptr);
  EXPECT_TRUE(IsResourceCalendarAddress(domain_address.c_str()));
}

TEST_F(LogPathsTest, ErrorTextsAreTheSystemsTextOfErrno) {
  // Set right before the call, since library calls in between may change errno.
  errno = ENOENT;
  char16_t* text = nullptr;
  ASSERT_EQ(MigrationCommon::GetWin32ErrorText(&text), S_OK);
  EXPECT_EQ(Take(text), "No such file or directory");
  errno = EACCES;
  ASSERT_EQ(MigrationCommon::GetWin32ErrorText(&text), S_OK);
  EXPECT_EQ(Take(text), "Permission denied");
  EXPECT_EQ(MigrationCommon::GetWin32ErrorText(nullptr), E_INVALIDARG);
}

}  // namespace
