// Reads a crash dump file back (crash_dump_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/crash_dump_format.h"
#include "platform/hresult.h"

struct CrashDumpContents {
  uint32_t process_id = 0;
  std::vector<uint32_t> stream_types;  // in file order
  bool has_program_info = false;
  CrashDumpProgramInfo program_info{};
  bool has_exception = false;
  CrashDumpException exception{};
  uint32_t register_machine = 0;
  std::vector<uint64_t> registers;
  std::vector<uint64_t> stack_trace;
  uint64_t code_base = 0;
  std::vector<uint8_t> code;
  std::string memory_map;
};

// E_FAIL for a file that is not a complete dump of this format; the errno's
// HRESULT when it cannot be read. Unknown stream types are skipped.
HRESULT ReadCrashDump(const std::string& path, CrashDumpContents* contents);
