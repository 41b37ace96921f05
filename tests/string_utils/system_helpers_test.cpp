/*
 * Checks small system queries: a module's file name, the size of an open file, string values in
 * the registry and the downloads folder. The tests share a fixture whose root_ folder takes the
 * data file. Each test sets up what it needs, then compares the helper's answer with it, and most
 * also check the status codes for bad arguments.
 */
#include "utilities/core/system_helpers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/core/one_off_utilities.h"

#include "support/temp_settings.h"

namespace {

using SystemHelpersTest = TempSettingsTest;

TEST_F(SystemHelpersTest, ModuleFileNameHasNoFolder) {
  char16_t name[260];
  // A null module means the running program, so the expected text must follow the name of the test
  // executable.
  ASSERT_EQ(GetModuleFileNameOnly(nullptr, name), S_OK);
  EXPECT_EQ(std::u16string(name), u"string_utils_tests");

  ScopedModule zlib(dlopen("libz.so.1", RTLD_NOW));
  ASSERT_TRUE(zlib.IsValid());
  ASSERT_EQ(GetModuleFileNameOnly(zlib.get(), name), S_OK);
  EXPECT_EQ(std::u16string(name), u"libz.so.1");
  EXPECT_EQ(GetModuleFileNameOnly(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(SystemHelpersTest, FileSizeOfAnOpenFile) {
  const std::string path = root_ + "/data";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite("0123456789", 1, 10, file);
  // Closing flushes the ten buffered bytes; the size read through the second handle could
  // otherwise be 0.
  std::fclose(file);
  ScopedFileHandle handle(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(handle.IsValid());
  uint64_t size = 0;
  ASSERT_EQ(GetFileSize64(handle.get(), &size), S_OK);
  EXPECT_EQ(size, 10u);
  // A failure also overwrites the size, here from 10 to 0.
  EXPECT_EQ(GetFileSize64(-1, &size), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(GetFileSize64(handle.get(), nullptr), E_INVALIDARG);
}

TEST_F(SystemHelpersTest, RegistryStringsOnlyWhenPresentAndText) {
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Outlook", &key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"Bitness", u"x64"), ERROR_SUCCESS);
    // The empty name is the key's default value, which the query below reads by passing a null
    // name.
    ASSERT_EQ(key.SetString(u"", u"default"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"Count", 3), ERROR_SUCCESS);
  }
  const char16_t* subkey = u"Software\\Vorlix\\Outlook";
  CoTaskMemStringW value;
  // Written as "Bitness" and read as "bitness": value names match without regard to case.
  ASSERT_EQ(RegQueryStringValue(RegistryRoot::kCurrentUser, subkey, u"bitness", value.Receive()), S_OK);
  EXPECT_EQ(std::u16string(value.get()), u"x64");
  ASSERT_EQ(RegQueryStringValue(RegistryRoot::kCurrentUser, subkey, nullptr, value.Receive()), S_OK);
  EXPECT_EQ(std::u16string(value.get()), u"default");
  // A number is not converted to text. It answers S_FALSE with a null string, the same status as a
  // missing value or key.
  EXPECT_EQ(RegQueryStringValue(RegistryRoot::kCurrentUser, subkey, u"Count", value.Receive()), S_FALSE);
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(RegQueryStringValue(RegistryRoot::kCurrentUser, subkey, u"Missing", value.Receive()), S_FALSE);
  EXPECT_EQ(RegQueryStringValue(RegistryRoot::kCurrentUser, u"Software\\None", u"Bitness", value.Receive()),
            S_FALSE);
  // The value was written under the current user only, and the query does not fall back from one
  // root to the other.
  EXPECT_EQ(RegQueryStringValue(RegistryRoot::kLocalMachine, subkey, u"Bitness", value.Receive()), S_FALSE);
  // An empty or null subkey is a caller error, kept apart from a key that is merely absent.
  EXPECT_EQ(RegQueryStringValue(RegistryRoot::kCurrentUser, u"", u"Bitness", value.Receive()), E_INVALIDARG);
  EXPECT_EQ(RegQueryStringValue(RegistryRoot::kCurrentUser, nullptr, u"Bitness", value.Receive()), E_INVALIDARG);
  EXPECT_EQ(RegQueryStringValue(RegistryRoot::kCurrentUser, subkey, u"Bitness", nullptr), E_INVALIDARG);
}

TEST_F(SystemHelpersTest, DownloadsFolderEndsWithASlash) {
  std::string folder;
  ASSERT_EQ(GetKnownFolderPath(KnownFolder::kDownloads, &folder), S_OK);
  CoTaskMemStringW path;
  ASSERT_EQ(GetDownloadsFolderPath(path), S_OK);
  // Comparing with the known-folder answer plus a slash keeps the test independent of where the
  // folder lies.
  EXPECT_EQ(std::u16string(path.get()), Utf8ToUtf16(folder) + u"/");
}

}  // namespace
