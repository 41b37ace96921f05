// Virtualisation of the store layer: not needed with the library bound;
// refused when switched off; the launcher's exit code decides otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "utilities/commandlineflags/flags.h"
#include "mapi_utilities/appv_integration_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/outlook_helpers.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/store_library.h"
#include "support/temp_folder.h"

DECLARE_bool(virtualize);

namespace {

class VirtualizeTest : public ::testing::Test {
 protected:
  // Both registry roots share one file in the temp folder, so a value written under either root
  // lands where the test can discard it. The Outlook caches are reset after the switch, since an
  // answer cached earlier would hide what the new file says.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder_.File("registry"));
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder_.File("registry"));
    ResetOutlookCachesForTesting();
    AppVIntegration::SetLaunchWaitForTesting(5000);
  }
  // The flag, the wait and the registry files are process-wide, so each is put back here for the
  // next test. The caches are reset last, after the registry paths, so nothing found in the temp
  // folder outlives it.
  void TearDown() override {
    FLAGS_virtualize = true;
    AppVIntegration::SetLaunchWaitForTesting(0);
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
    ResetOutlookCachesForTesting();
  }
  void Install(const std::string& library) { ASSERT_EQ(ERROR_SUCCESS, InstallStoreLibrary(library)); }
  // An install folder with the launcher script beside it (no JIT module).
  void FakeInstall(int launcher_exit) {
    std::filesystem::create_directories(folder_.File("Office/Root"));
    std::filesystem::create_directories(folder_.File("Office/Client"));
    // Plain text at the installed path: the file exists, yet no loader can bind it as a library.
    std::ofstream(folder_.File("Office/Root/libvxmapi.so")) << "not loaded";
    const std::string launcher = folder_.File("Office/Client/AppVLP");
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable. With launcher_exit 1 its second line reads "exit 1".
    std::ofstream(launcher) << "#!/bin/sh\nexit " << launcher_exit << "\n";
    ::chmod(launcher.c_str(), 0700);
    Install(folder_.File("Office/Root/libvxmapi.so"));
  }
  TempFolder folder_;
};

TEST_F(VirtualizeTest, BoundLibraryNeedsNothing) {
  Install(VXMAPI_LIBRARY);
  ASSERT_EQ(S_OK, MAPISubsystem::LoadMAPIFunctions());
  EXPECT_EQ(S_OK, AppVIntegration::TryVirtualizeIfNeeded());
  // The next test expects an unbound library, so the binding must not outlast this one.
  MAPISubsystem::UnloadFunctions();
}

TEST_F(VirtualizeTest, UnboundWithVirtualizationOffIsRefused) {
  FLAGS_virtualize = false;
  EXPECT_EQ(E_VIRTUALIZATION_UNAVAILABLE, AppVIntegration::TryVirtualizeIfNeeded());
}

TEST_F(VirtualizeTest, LauncherExitCodeDecides) {
  FakeInstall(0);
  EXPECT_EQ(S_FALSE, AppVIntegration::TryVirtualizeIfNeeded());
  // A second call overwrites the script; the directories may already exist.
  FakeInstall(1);
  EXPECT_EQ(E_APPVLP_LAUNCH_FAILED, AppVIntegration::TryVirtualizeIfNeeded());
  // A launcher still running when the wait ends is a failure too.
  std::ofstream(folder_.File("Office/Client/AppVLP")) << "#!/bin/sh\nsleep 2\n";
  // The wait drops from the fixture's 5000 to 50, so the script's two-second sleep outlasts it.
  // Rewriting the file kept its execute permission.
  AppVIntegration::SetLaunchWaitForTesting(50);
  EXPECT_EQ(E_APPVLP_LAUNCH_FAILED, AppVIntegration::LaunchVirtualized());
}

}  // namespace
