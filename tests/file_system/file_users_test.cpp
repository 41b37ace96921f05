// The code that writes settings, status files and reports goes through the
// file-system seam: its files are private and whole, and a failing disk gives
// an error, never a cut file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/memory_stream.h"
#include "platform/registry.h"
#include "support/faulty_file_system.h"
#include "support/file_probe.h"
#include "support/temp_folder.h"
#include "support/temp_settings.h"
#include "utilities/core/holders.h"
#include "utilities/stream_helpers.h"
#include "utilities/xml_utils.h"

namespace {

// The check is EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failure the caller may therefore receive an empty pointer.
RefPtr<MemoryStream> StreamOf(const std::string& text) {
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(text.data()), static_cast<uint32_t>(text.size()),
                                     stream.Receive()));
  return stream;
}

TEST(FileUsersTest, StreamToFileIsPrivateReplacedWholeAndRefusesLinks) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("config_file.xml");
  {
    std::ofstream old(path);
    old << "an older and much longer file that a truncating writer would leave a tail of";
  }
  // The old file starts out readable by others. Ending at 0600 proves that the replacement does
  // not take over the old file's mode.
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
  const std::u16string wide = Utf8ToUtf16(path);
  // The temporary stream lives until the end of the full statement, so the raw pointer stays valid
  // during the call.
  ASSERT_EQ(S_OK, XmlUtils::WriterMemoryStreamToFile(StreamOf("<a/>").get(), wide.c_str()));
  EXPECT_EQ("<a/>", ReadFileBytes(path));
  EXPECT_EQ(0600u, FileModeBits(path));

  const std::string victim = dir.File("victim");
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(0, symlink(victim.c_str(), dir.File("link.xml").c_str()));
  const std::u16string link = Utf8ToUtf16(dir.File("link.xml"));
  // Any failure code will do here; what counts is that the file behind the link keeps its content.
  EXPECT_TRUE(FAILED(XmlUtils::WriterMemoryStreamToFile(StreamOf("<b/>").get(), link.c_str())));
  EXPECT_EQ("keep", ReadFileBytes(victim));
}

TEST(FileUsersTest, StreamToFileOnFullOrFailingDiskKeepsOldFile) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("Status-a-b.log");
  const std::u16string wide = Utf8ToUtf16(path);
  ASSERT_EQ(S_OK, XmlUtils::WriterMemoryStreamToFile(StreamOf("<old/>").get(), wide.c_str()));
  // Errno values come back as HRESULTs: a full disk and a denied access map to their Windows
  // codes, while the EIO row takes its expectation from HresultFromErrno itself.
  const struct {
    FileOp op;
    int error;
    HRESULT expected;
  } cases[] = {
      {FileOp::kWrite, ENOSPC, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
      {FileOp::kOpen, EACCES, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {FileOp::kSync, EIO, HresultFromErrno(EIO)},
  };
  for (const auto& c : cases) {
    FaultyFileSystem faulty;
    // Each case starts from the same intact "<old/>", because no earlier case may have changed it;
    // one wrong replacement would make the later rows fail too.
    faulty.FailNth(c.op, 1, c.error);
    EXPECT_EQ(c.expected, XmlUtils::WriterMemoryStreamToFile(StreamOf("<new/>").get(), wide.c_str()));
    EXPECT_EQ("<old/>", ReadFileBytes(path));
  }
}

// Adds nothing to the fixture but a suite name; root_, the folder of the settings files, comes
// from the base.
class SettingsFileTest : public TempSettingsTest {};

TEST_F(SettingsFileTest, FailedRewriteKeepsEarlierValues) {
  RegistryKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Test", &key));
  // Stored before any fault is set, so that there is an earlier value that a failed rewrite could
  // lose.
  ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"Kept", 7));
  {
    FaultyFileSystem faulty;
    // SetDword is made to fail at three different steps: writing, locking and reading. Only the
    // full disk has its exact code checked; the other two need merely report some error.
    faulty.FailNth(FileOp::kWrite, 1, ENOSPC);
    EXPECT_EQ(ERROR_DISK_FULL, key.SetDword(u"Lost", 8));
    faulty.FailNth(FileOp::kLock, 1, EIO);
    EXPECT_NE(ERROR_SUCCESS, key.SetDword(u"Lost", 8));
    faulty.FailNth(FileOp::kRead, 1, EIO);
    EXPECT_NE(ERROR_SUCCESS, key.SetDword(u"Lost", 8));
  }
  // Opened after the fault injector is gone, so the lookups run without faults and a missing
  // "Lost" means that it was never stored.
  RegistryKey reopened;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Test", &reopened));
  DWORD value = 0;
  EXPECT_EQ(ERROR_SUCCESS, reopened.QueryDword(u"Kept", &value));
  EXPECT_EQ(7u, value);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, reopened.QueryDword(u"Lost", &value));
  EXPECT_EQ(0600u, FileModeBits(root_ + "/user/registry"));
}

TEST_F(SettingsFileTest, FileInPlaceOfSettingsFolderIsReported) {
  { std::ofstream(root_ + "/blocker") << "x"; }
  // The settings path runs through a plain file, so its folder cannot exist or be made. Create
  // must report that and not return a usable key.
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, root_ + "/blocker/registry");
  RegistryKey key;
  EXPECT_EQ(ERROR_DIRECTORY, RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Test", &key));
}

}  // namespace
