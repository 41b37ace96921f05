// A run-configuration test: every flag back at its default, the settings
// store, log folder and tracer in a temporary folder, and every output
// message recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "utilities/commandlineflags/flags.h"
#include "migration/engine/output_messages.h"
#include "platform/code_page.h"
#include "statusreport/status_fixture.h"

inline void ResetAllFlags() {
  for (Flag* flag = FlagListHead; flag != nullptr; flag = flag->next) {
    flag->given = false;
    switch (flag->type) {
      case FLAG_TYPE_BOOL:
        *static_cast<bool*>(flag->variable) = flag->default_bits != 0;
        break;
      case FLAG_TYPE_INT:
        *static_cast<int32_t*>(flag->variable) = static_cast<int32_t>(static_cast<uint32_t>(flag->default_bits));
        break;
      case FLAG_TYPE_FLOAT:
        std::memcpy(flag->variable, &flag->default_bits, sizeof(double));
        break;
      default:
        *static_cast<const char16_t**>(flag->variable) = reinterpret_cast<const char16_t*>(flag->default_bits);
        break;
    }
  }
}

// The shown text of output message `id` with one optional text argument.
inline std::string MessageText(unsigned id, const char16_t* argument = nullptr) {
  std::u16string format = GetOutputMessageText(id);
  if (argument != nullptr) {
    const size_t at = format.find(u"%s");
    if (at != std::u16string::npos) format.replace(at, 2, argument);
  }
  return Utf16ToUtf8(format) + "\r\n";
}

class RunConfigFixture : public StatusFixture {
 protected:
  void SetUp() override {
    ResetAllFlags();
    StatusFixture::SetUp();
  }
  void TearDown() override {
    StatusFixture::TearDown();
    ResetAllFlags();
  }
};
