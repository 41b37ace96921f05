// The run-time binding of the message-store library, against the real library
// and stand-ins of other versions, each stand-in tried in a child process
// because the version cache and the loaded library live per process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/outlook_helpers.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/store_library.h"

namespace {

namespace fs = std::filesystem;

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("mapisession_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    settings_ = (folder_ / "machine.reg").string();
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, settings_);
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, settings_);
    ResetOutlookCachesForTesting();
  }
  void TearDown() override {
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
    ResetOutlookCachesForTesting();
    fs::remove_all(folder_);
  }
  // Machine settings are written through the user root's accessor on the
  // same file (the machine root is read-only to the program).
  void SetMachineString(const char16_t* key_path, const char16_t* name, const std::string& value) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, key_path, &key));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(name, Utf8ToUtf16(value)));
  }
  void InstallLibrary(const std::string& path) { ASSERT_EQ(ERROR_SUCCESS, InstallStoreLibrary(path)); }

  // Runs body in a new process of this test program, whose exit code is what
  // it returns. The child runs the same test from its start with this call
  // numbered in its environment: it sets up the same settings, runs the body
  // of that call and exits. A new program, not a fork, so that nothing this
  // process has bound or cached (the real library stays mapped after its last
  // unload) reaches the child.
  int InChild(const std::function<int()>& body) {
    const int call = ++child_calls_;
    if (const char* wanted = std::getenv(kChildCall)) {
      if (std::atoi(wanted) != call) return 0;
      const int result = body();
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
      ::_exit(result);
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    env.push_back(std::string(kChildCall) + "=" + std::to_string(call));
    const std::string log = (folder_ / ("child-" + std::to_string(call) + ".log")).string();
    const pid_t child = test_child::Spawn(
        {"/proc/self/exe", std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}, log, &env);
    if (child == -1) return 253;
    int status = 0;
    for (int waited = 0; waited < 600; ++waited) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        if (code != 0) {
          std::ifstream in(log);
          ADD_FAILURE() << "child " << call << " exited " << code << ":\n" << in.rdbuf();
        }
        return code;
      }
      ::usleep(50000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return 254;
  }

  static constexpr const char* kChildCall = "MIVEX_BINDING_CHILD_CALL";
  int child_calls_ = 0;
  fs::path folder_;
  std::string settings_;
};

TEST_F(BindingTest, MapiInitBindsEveryEntryPointAndCleanupClearsAll) {
  InstallLibrary(VXMAPI_LIBRARY);
  ULONG flags = 0;
  ASSERT_EQ(S_OK, MapiInit(&flags));
  EXPECT_EQ(flags, 7u);
  const auto& table = MAPISubsystem::Functions();
  void* const* slots = reinterpret_cast<void* const*>(&table);
  for (int i = 0; i < kRequiredMapiEntryPoints; ++i) EXPECT_NE(slots[i], nullptr) << kMapiEntryPointNames[i];
  EXPECT_NE(table.PSTServiceEntry, nullptr);
  EXPECT_NE(table.MSProviderInit, nullptr);
  EXPECT_EQ(S_OK, TryInitializeIConverterSession());
  int kind = 0;
  ULONG major = 0;
  ASSERT_EQ(S_OK, GetOutlookVersion(&kind, &major));
  EXPECT_EQ(kind, OUTLOOK_VER_2016);

  // Holders free through the bound entry points, once.
  MAPIBufferPtr buffer;
  ASSERT_EQ(S_OK, table.MAPIAllocateBuffer(16, buffer.Receive()));
  buffer.Free();
  EXPECT_EQ(buffer.get(), nullptr);
  buffer.Free();

  ASSERT_EQ(S_OK, MapiCleanup(&flags));
  EXPECT_EQ(flags, 0u);
  EXPECT_FALSE(MAPISubsystem::IsBound());
  EXPECT_EQ(MAPISubsystem::Functions().MAPIFreeBuffer, nullptr);
  EXPECT_EQ(ComInitializeCount(), 0);
}

TEST_F(BindingTest, TwoLoadsOneUnloadStayBound) {
  InstallLibrary(VXMAPI_LIBRARY);
  ASSERT_EQ(S_OK, MAPISubsystem::LoadMAPIFunctions());
  ASSERT_EQ(S_OK, MAPISubsystem::LoadMAPIFunctions());
  EXPECT_EQ(S_OK, MAPISubsystem::UnloadFunctions());
  EXPECT_TRUE(MAPISubsystem::IsBound());
  EXPECT_EQ(S_OK, MAPISubsystem::UnloadFunctions());
  EXPECT_FALSE(MAPISubsystem::IsBound());
  EXPECT_EQ(S_OK, MAPISubsystem::UnloadFunctions());  // the surplus one
  EXPECT_EQ(MAPISubsystem::LoadCount(), 0);
}

TEST_F(BindingTest, VariantLibrariesInChildProcesses) {
  InstallLibrary(VARIANT_V13);
  EXPECT_EQ(0, InChild([] {
              ULONG flags = 0;
              int kind = -1;
              ULONG major = 0;
              if (GetOutlookVersion(&kind, &major) != S_OK || kind != 0) return 1;
              if (MapiInit(&flags) != MAPI_E_VERSION) return 2;
              return flags == MAPI_INIT_COM ? 0 : 3;
            }));
  InstallLibrary(VARIANT_NO_VALIDATE);
  EXPECT_EQ(0, InChild([] {
              if (MAPISubsystem::LoadMAPIFunctions() != MakeHresult(0x8007007F)) return 1;
              if (MAPISubsystem::LoadCount() != 0 || MAPISubsystem::IsBound()) return 2;
              return MAPISubsystem::Functions().MAPIInitialize == nullptr ? 0 : 3;
            }));
  InstallLibrary(VARIANT_V15);
  EXPECT_EQ(0, InChild([] {
              if (MAPISubsystem::LoadMAPIFunctions() != S_OK) return 1;
              return MAPISubsystem::IsSecondModuleLoaded() ? 0 : 2;
            }));
}

TEST_F(BindingTest, WrongElfClassAndMissingLibrary) {
  // A 32-bit ELF file carrying a current version note.
  const std::string elf32 = (folder_ / "libvxmapi.so").string();
  {
    fs::copy_file(VXMAPI_LIBRARY, elf32, fs::copy_options::overwrite_existing);
    std::fstream file(elf32, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4);
    file.put(1);  // ELFCLASS32
    ASSERT_TRUE(file.good());
  }
  InstallLibrary(elf32);
  EXPECT_EQ(0, InChild([] {
              ULONG flags = 0;
              return MapiInit(&flags) == MakeHresult(0x800700C1) ? 0 : 1;
            }));
  SetMachineString(u"SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", u"Bitness", "x64");
  EXPECT_EQ(0, InChild([] {
              ULONG flags = 0;
              return MapiInit(&flags) == MakeHresult(0x80041005) && flags == MAPI_INIT_COM ? 0 : 1;
            }));
  InstallLibrary((folder_ / "absent" / "libvxmapi.so").string());
  EXPECT_EQ(0, InChild([] {
              ULONG flags = 0;
              return MapiInit(&flags) == MakeHresult(0x80070002) ? 0 : 1;
            }));
}

TEST(AddDirToPath, ColonSeparatedAndNeverAnEmptyElement) {
  const char* saved = std::getenv("PATH");
  const std::string original = saved != nullptr ? saved : "";
  ::unsetenv("PATH");
  ASSERT_EQ(S_OK, AddDirToPath(u"/opt/shared"));
  EXPECT_STREQ(std::getenv("PATH"), "/opt/shared");
  ASSERT_EQ(S_OK, AddDirToPath(u"/opt/more"));
  EXPECT_STREQ(std::getenv("PATH"), "/opt/shared:/opt/more");
  ::setenv("PATH", "", 1);
  ASSERT_EQ(S_OK, AddDirToPath(u"/opt/x"));
  EXPECT_STREQ(std::getenv("PATH"), "/opt/x");
  ::setenv("PATH", original.c_str(), 1);
}

}  // namespace
