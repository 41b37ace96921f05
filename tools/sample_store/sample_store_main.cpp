// sample_store <pst> <copies> <store>: a new local store holding every
// e-mail of the PST <copies> times, each copy under its own Message-ID (see
// sample_store.h). The PST is read from a copy in a temporary folder, since
// the store layer writes an overlay beside what it opens. Prints the number
// of messages written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "sample_store.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: sample_store <pst> <copies> <store>\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const long copies = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || copies < 1 || copies > 100000) {
    std::fprintf(stderr, "sample_store: bad number of copies: %s\n", argv[2]);
    return 2;
  }
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / "sample_store-XXXXXX").string();
  if (error || mkdtemp(pattern.data()) == nullptr) {
    std::fputs("sample_store: cannot make a temporary folder\n", stderr);
    return 1;
  }
  const fs::path work(pattern);
  const fs::path copy = work / "source.pst";
  int status = 0;
  fs::copy_file(argv[1], copy, error);
  if (!error) fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, error);
  std::string text;
  if (error) {
    std::fprintf(stderr, "sample_store: cannot copy %s: %s\n", argv[1], error.message().c_str());
    status = 1;
  } else {
    std::vector<SampleFolder> folders;
    if (FAILED(ReadStoreMail(copy.string(), &folders, &text)) ||
        FAILED(WriteSampleStore(folders, static_cast<int>(copies), argv[3], &text))) {
      std::fprintf(stderr, "sample_store: %s\n", text.c_str());
      status = 1;
    } else {
      std::printf("%zu\n", SampleMessageCount(folders, static_cast<int>(copies)));
    }
  }
  fs::remove_all(work, error);
  return status;
}
