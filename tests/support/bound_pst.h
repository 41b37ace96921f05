// A PST file opened through the bound message-store library's
// OpenPstMsgStore, as a run opens one (the library must be bound).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/pst/pst_provider.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/module_loader.h"
#include "utilities/core/holders.h"

// Null when the library lacks the export or the store does not open; either
// is also a failure of the current test.
inline RefPtr<IMsgStore> OpenBoundPst(const std::string& path) {
  void* open = nullptr;
  EXPECT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), "OpenPstMsgStore", &open));
  SPropValue section{};
  section.ulPropTag = PR_PST_PATH_A;
  section.Value.lpszA = const_cast<char*>(path.c_str());
  RefPtr<IMsgStore> store;
  if (open != nullptr) {
    EXPECT_EQ(S_OK, reinterpret_cast<decltype(&OpenPstMsgStore)>(open)(1, &section, 0, store.Receive()));
  }
  return store;
}
