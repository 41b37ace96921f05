// A test fixture whose settings store (both roots) lives in a temporary
// folder of its own, removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "support/temp_folder.h"

class TempSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    root_ = folder_.path();
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, root_ + "/user/registry");
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, root_ + "/machine/registry");
  }
  void TearDown() override {
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
  }

  TempFolder folder_;
  std::string root_;
};
