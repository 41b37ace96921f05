// The salvage path over any bytes taken as a PST file: the store opened
// through the provider, every folder below its IPM subtree walked by the
// recursive folder iterator, each contents table read and every message in
// it opened and read whole (values, recipients, attachments, embedded
// messages), as a migration reads a damaged file. Whatever the bytes, the
// walk ends, and what cannot be read fails by itself.
//
// Like pst_node_fuzz, the mutator makes three changed files in four whole
// again (FixPstChecksums), so that the damage reaches past the checksums
// into the trees, tables and heaps the walk reads. Each input is written to
// a file of its own in a folder of the process's (the store keeps its
// overlay beside the file), removed after the walk. Seeds: the shared PST
// fixtures (pst_salvage_fuzz.seeds), the damaged and crafted ones among
// them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "pst_checksums.h"
#include "pst_salvage_walk.h"


namespace {

// A folder of this process's for the inputs, made once.
const std::filesystem::path& WorkFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path made = std::filesystem::temp_directory_path() / ("pst-salvage-" + std::to_string(getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path input = WorkFolder() / "input";
  std::error_code ignored;
  std::filesystem::remove_all(input, ignored);
  std::filesystem::create_directories(input, ignored);
  const std::filesystem::path file = input / "input.pst";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)pst_test::WalkPstFile(file.string());
  std::filesystem::remove_all(input, ignored);
  return 0;
}
