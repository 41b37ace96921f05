// mapistore import <mailbox.json> <store>: builds a new local store from a
//   mailbox document (attachment files are read from below its folder).
// mapistore dump <store> [<mailbox.json>]: writes a store out as a mailbox
//   document (to standard output without a file name).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "mailbox_json.h"
#include "mailbox_store.h"
#include "platform/file_system.h"

namespace {

int Usage() {
  std::fputs("usage: mapistore import <mailbox.json> <store>\n"
             "       mapistore dump <store> [<mailbox.json>]\n",
             stderr);
  return 2;
}

int Report(const std::string& file, const std::string& error) {
  std::fprintf(stderr, "mapistore: %s: %s\n", file.c_str(), error.c_str());
  return 1;
}

int Import(const std::string& json_path, const std::string& store_path) {
  std::string text;
  const int failure = ReadWholeFile(json_path, &text);
  if (failure != 0) return Report(json_path, std::strerror(failure));
  std::string folder = std::filesystem::path(json_path).parent_path().string();
  if (folder.empty()) folder = ".";
  Mailbox mailbox;
  std::string error;
  if (FAILED(ReadMailboxJson(text, folder, &mailbox, &error))) return Report(json_path, error);
  if (FAILED(ImportMailbox(mailbox, store_path, &error))) return Report(store_path, error);
  return 0;
}

int Dump(const std::string& store_path, const char* json_path) {
  Mailbox mailbox;
  std::string error;
  if (FAILED(DumpMailbox(store_path, &mailbox, &error))) return Report(store_path, error);
  const std::string text = WriteMailboxJson(mailbox);
  if (json_path == nullptr) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
  }
  const int failure = WriteFileAtomically(json_path, text.data(), text.size(), 0644);
  return failure == 0 ? 0 : Report(json_path, std::strerror(failure));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "import") == 0) return Import(argv[2], argv[3]);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "dump") == 0) return Dump(argv[2], argc == 4 ? argv[3] : nullptr);
  return Usage();
}
