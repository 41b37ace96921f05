// Facts about the running system for the start-up report.
#pragma once

#include <string>

#include "platform/hresult.h"

struct SystemInfo {
  std::string release;  // the kernel release, e.g. "6.1.0-18-amd64"
  std::string machine;  // the hardware name, e.g. "x86_64"
};

HRESULT GetSystemInfo(SystemInfo* info);
