// PST discovery below the base folder and the temporary profile names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "exchange/exchange_fixture.h"
#include "mapi/profile/profile_interfaces.h"
#include "mivex/pst_helper.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "support/faulty_file_system.h"

namespace exchange_test {
namespace {

namespace fs = std::filesystem;

// Checks how PST files below a user's folder are found, which user names are refused, how
// unreadable folders and files are reported, and how temporary profiles are named and filled. Most
// discovery tests lay out a tree with Touch and read the result through Discover, which calls the
// recursive search directly and so bypasses the name check of GetUserFolder. Access errors are
// injected by a FaultyFileSystem that lives only as long as its scope. The last test logs on to a
// profile and therefore copies real PST files.
class PstHelperTest : public ExchangeTest {
 protected:
  std::string Base() const { return folder_.File("base"); }
  // Parent folders are made on the way, so one call can also lay out a subfolder. The single
  // letter is no PST content; it is enough where files are picked by name.
  void Touch(const std::string& relative) {
    const fs::path path = fs::path(Base()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // The discovered paths relative to the base folder.
  HRESULT Discover(const std::string& user, std::vector<std::string>* found) {
    std::vector<std::u16string> files;
    const std::u16string folder = Utf8ToUtf16(Base() + "/" + user);
    const HRESULT hr = PstHelper::GetPstFilenamesRecursively(Utf8ToUtf16(user).c_str(), folder.c_str(), &files);
    found->clear();
    // Drops the base and its slash: with a base of /tmp/base (9 characters), /tmp/base/bob/a.pst
    // is cut at 10 to bob/a.pst. This counts on results that begin with the base folder as it was
    // passed in.
    for (const std::u16string& file : files) found->push_back(Utf16ToUtf8(file).substr(Base().size() + 1));
    return hr;
  }
};

TEST_F(PstHelperTest, SourceUserMustBeOneFolderName) {
  struct Case {
    const char16_t* user;
    HRESULT expected;
  };
  // Dots are refused only as the whole names . and .., so ..x passes. Slashes of both kinds, a tab
  // and a newline are refused inside a name.
  const Case cases[] = {
      {u"alice", S_OK},      {u"bob.smith", S_OK}, {u"..x", S_OK},        {u"", E_INVALIDARG},
      {u".", E_INVALIDARG},  {u"..", E_INVALIDARG}, {u"../x", E_INVALIDARG}, {u"a/b", E_INVALIDARG},
      {u"a\\b", E_INVALIDARG}, {u"a\tb", E_INVALIDARG}, {u"a\nb", E_INVALIDARG},
  };
  int refused = 0;
  for (const Case& c : cases) {
    std::u16string folder;
    EXPECT_EQ(c.expected, PstHelper::GetUserFolder(u"/base", c.user, &folder)) << Utf16ToUtf8(c.user);
    if (c.expected == S_OK) {
      EXPECT_EQ(u"/base/" + std::u16string(c.user), folder);
    } else {
      // A refused name leaves no path that a caller could go on to use.
      EXPECT_TRUE(folder.empty());
      ++refused;
    }
  }
  EXPECT_EQ(refused, MessageCount("Failure: Folder does not exist in base location for user="));
}

TEST_F(PstHelperTest, DiscoveryTakesPstFilesInNameOrderAndSkipsHiddenAndLinkedFolders) {
  Touch("bob/contacts.pst");
  Touch("bob/Archive/2010.pst");
  // Order goes by entry name at each level: the folder Archive is a prefix of Archive.PST, so its
  // content comes first. Sorting whole paths would swap the two, because a dot sorts before a
  // slash.
  Touch("bob/Archive.PST");
  Touch("bob/archive.pst.bak");
  Touch("bob/.old/hidden.pst");
  Touch("bob/.visible.pst");
  Touch("elsewhere/linked.pst");
  // Both links lead to the same file below elsewhere, which is found through the file link but not
  // through the folder link.
  fs::create_directory_symlink(Base() + "/elsewhere", Base() + "/bob/link");
  fs::create_symlink(Base() + "/elsewhere/linked.pst", Base() + "/bob/file-link.pst");
  std::vector<std::string> found;
  ASSERT_EQ(S_OK, Discover("bob", &found));
  // Files are taken by name whatever their attributes; only plain folders
  // are descended.
  const std::vector<std::string> expected = {"bob/.visible.pst", "bob/Archive/2010.pst", "bob/Archive.PST",
                                             "bob/contacts.pst", "bob/file-link.pst"};
  EXPECT_EQ(expected, found);

  uint32_t attributes = 0;
  ASSERT_EQ(S_OK, PstHelper::GetEntryAttributes(Base() + "/bob/.old", ".old", &attributes));
  EXPECT_EQ(kPstEntryDirectory | kPstEntryHidden, attributes);
  ASSERT_EQ(S_OK, PstHelper::GetEntryAttributes(Base() + "/bob/link", "link", &attributes));
  EXPECT_EQ(kPstEntryDirectory | kPstEntryLink, attributes);
  ASSERT_EQ(S_OK, PstHelper::GetEntryAttributes(Base() + "/bob/Archive", "Archive", &attributes));
  EXPECT_EQ(kPstEntryDirectory, attributes);
}

// An offline store file beside the PST files (any case of its suffix, in a
// subfolder too) is not read, and each one is named as such; names are
// shown printable.
TEST_F(PstHelperTest, AnOfflineStoreBesideThePstIsNamedNotRead) {
  Touch("erin/mail.pst");
  Touch("erin/cache.ost");
  Touch("erin/old/Cache\x1b[2J.OST");
  Touch("erin/cache.ost.bak");
  std::vector<std::string> found;
  ASSERT_EQ(S_OK, Discover("erin", &found));
  EXPECT_EQ(std::vector<std::string>{"erin/mail.pst"}, found);
  const std::string said = ": the file is an offline store file (OST), which this tool does not read; it is left out.";
  EXPECT_EQ(1, MessageCount("Warning: " + Base() + "/erin/cache.ost" + said));
  // The escape byte is shown as the four characters \x1b, so a terminal does not act on it.
  EXPECT_EQ(1, MessageCount("Warning: " + Base() + "/erin/old/Cache\\x1b[2J.OST" + said));
  // The two warnings above are the only ones, so cache.ost.bak gave none.
  EXPECT_EQ(2, MessageCount("Warning: " + Base() + "/erin/"));
}

TEST_F(PstHelperTest, EmptyFolderFindsNothingAndMissingFolderFails) {
  fs::create_directories(Base() + "/carol");
  std::vector<std::string> found;
  EXPECT_EQ(S_OK, Discover("carol", &found));
  EXPECT_TRUE(found.empty());
  // Unlike the empty folder, a missing one is an error, so a mistyped user does not look like one
  // with nothing to migrate.
  EXPECT_EQ(HR_PATH_NOT_FOUND, Discover("dave", &found));
  EXPECT_EQ(1, MessageCount("Failure: Folder does not exist in base location for user=dave"));
  EXPECT_EQ(1u, TraceCount("does not exist in base location for user=dave."));
}

TEST_F(PstHelperTest, UnreadableFolderFailsWithItsErrorInsteadOfFindingNothing) {
  Touch("erin/a.pst");
  Touch("erin/sub/b.pst");
  // Here nth counts folder listings: 1 is erin and 2 is erin/sub. The second case shows that one
  // unreadable subfolder fails the whole discovery, although erin itself could be listed.
  const struct {
    int nth;
    int error;
    HRESULT expected;
  } cases[] = {{1, EACCES, MakeHresult(0x80070005)}, {2, EACCES, MakeHresult(0x80070005)}, {1, EIO, HresultFromErrno(EIO)}};
  for (const auto& c : cases) {
    FaultyFileSystem faults;
    // Listings outside the base must not use up the count; the new object in each round starts it
    // again.
    faults.LimitToPathsUnder(Base());
    faults.FailNth(FileOp::kList, c.nth, c.error);
    std::vector<std::string> found;
    EXPECT_EQ(c.expected, Discover("erin", &found)) << c.nth;
    EXPECT_TRUE(faults.Failed());
  }
  EXPECT_GE(TraceCount("Cannot read folder="), 3u);
  EXPECT_EQ(0, MessageCount("Failure: Folder does not exist"));
  // The administrator is told which folder and what access is missing.
  EXPECT_EQ(1, MessageCount("Failure: the PST folder " + Base() + "/erin cannot be read (listed): Access is denied."));
  // The EIO case fails on erin as well but is not told as a denied access, so the counts stay at
  // one.
  EXPECT_EQ(1, MessageCount("Failure: the PST folder " + Base() + "/erin/sub cannot be read (listed): Access is denied."));
}

// A PST file that does not open for want of access names the file that is
// short of it: the PST when it cannot be read, else the overlay beside it,
// which its folder must let be written.
TEST_F(PstHelperTest, ADeniedAccessNamesTheFileThatCannotBeReadOrWritten) {
  Touch("fay/a.pst");
  const std::string pst = Base() + "/fay/a.pst";
  EXPECT_EQ(pst + ".vxoverlay cannot be written beside the PST file (its folder must be writable)",
            Utf16ToUtf8(PstHelper::DeniedAccessSubject(Utf8ToUtf16(pst))));
  FaultyFileSystem faults;
  faults.LimitToPathsUnder(Base());
  // With its first open refused, the PST itself is named; above it could be read, so the overlay
  // was.
  faults.FailNth(FileOp::kOpen, 1, EACCES, true);
  EXPECT_EQ(pst + " cannot be read", Utf16ToUtf8(PstHelper::DeniedAccessSubject(Utf8ToUtf16(pst))));
  EXPECT_TRUE(faults.Failed());
}

TEST_F(PstHelperTest, ProfileNamesKeepFiftyCharactersAndDifferForUsersSharingThem) {
  // Sixty letters push the number past the fifty-character cut, so all 25 names share one stem and
  // only the suffix tells them apart. The length of 59 is 50 letters, a dash and 8 more
  // characters.
  const std::u16string prefix(60, u'p');
  std::set<std::u16string> names;
  for (int i = 0; i < 25; ++i) {
    std::u16string name;
    ASSERT_EQ(S_OK, PstHelper::MakeTemporaryProfileName((prefix + Utf8ToUtf16(std::to_string(i))).c_str(), &name));
    ASSERT_EQ(59u, name.size());
    EXPECT_EQ(std::u16string(50, u'p') + u"-", name.substr(0, 51));
    names.insert(name);
  }
  EXPECT_EQ(25u, names.size());
  // A surrogate pair across the cut goes whole.
  std::u16string split(49, u'a');
  // The emoji takes two UTF-16 units, the 50th and 51st, so a plain cut at 50 would keep half of
  // it. Without it, 49 letters, a dash and 8 characters make 58.
  split += u"\U0001F600tail";
  std::u16string name;
  ASSERT_EQ(S_OK, PstHelper::MakeTemporaryProfileName(split.c_str(), &name));
  EXPECT_EQ(std::u16string(49, u'a') + u"-", name.substr(0, 50));
  EXPECT_EQ(58u, name.size());
}

TEST_F(PstHelperTest, TemporaryProfileHoldsOneServicePerFile) {
  const std::string fixture = std::string(MIVEX_SHARED_FIXTURES) + "/pst/sample-contacts.pst";
  fs::create_directories(Base() + "/frank/sub");
  fs::copy_file(fixture, Base() + "/frank/a.pst");
  fs::copy_file(fixture, Base() + "/frank/sub/b.pst");
  std::vector<std::u16string> files;
  ASSERT_EQ(S_OK, PstHelper::GetPstFilenamesRecursively(u"frank", Utf8ToUtf16(Base() + "/frank").c_str(), &files));
  ASSERT_EQ(2u, files.size());
  std::u16string profile;
  ASSERT_EQ(S_OK, PstHelper::CreateTemporaryPSTProfile(u"frank", files, &profile));
  EXPECT_EQ(u"frank-", profile.substr(0, 6));
  EXPECT_EQ(1u, TraceCount("Creating temporary profile=frank-"));
  const std::vector<std::string> profiles = Profiles();
  EXPECT_NE(std::find(profiles.begin(), profiles.end(), Utf16ToUtf8(profile)), profiles.end());
  RefPtr<IMAPISession> session = Logon(profile);
  ASSERT_TRUE(session);
  RefPtr<IMAPITable> stores;
  ASSERT_EQ(S_OK, session->GetMsgStoresTable(0, stores.Receive()));
  ULONG rows = 0;
  ASSERT_EQ(S_OK, stores->GetRowCount(0, &rows));
  // Each PST gives one message store, the one in the subfolder included.
  EXPECT_EQ(2u, rows);
  session->Logoff(0, 0, 0);
}

}  // namespace
}  // namespace exchange_test
