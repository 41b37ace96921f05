// mapistore import <mailbox.json> <store>: builds a new local store from a
//   mailbox document (attachment and message files are read from below its
//   folder).
// mapistore import <message.eml>... <store>: builds a new local store whose
//   Inbox (among the default folders) holds those messages, in that order.
// mapistore dump <store> [<mailbox.json>]: writes a store out as a mailbox
//   document (to standard output without a file name).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mailbox_json.h"
#include "mailbox_store.h"
#include "platform/file_system.h"

namespace {

int Usage() {
  std::fputs("usage: mapistore import <mailbox.json> <store>\n"
             "       mapistore import <message.eml>... <store>\n"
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

bool IsEml(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".eml") == 0;
}

int ImportEml(const std::vector<std::string>& eml_paths, const std::string& store_path) {
  Mailbox mailbox;
  mailbox.default_folders = true;
  MailboxFolder& subtree = mailbox.root.folders.emplace_back();
  subtree.name = kTopOfInformationStore;
  MailboxFolder& inbox = subtree.folders.emplace_back();
  inbox.name = "Inbox";
  for (const std::string& path : eml_paths) {
    MailboxMessage& message = inbox.messages.emplace_back();
    const int failure = ReadWholeFile(path, &message.eml);
    if (failure != 0) return Report(path, std::strerror(failure));
    message.has_eml = true;
  }
  std::string error;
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
  if (argc >= 4 && std::strcmp(argv[1], "import") == 0) {
    const std::vector<std::string> sources(argv + 2, argv + argc - 1);
    if (std::all_of(sources.begin(), sources.end(), IsEml)) return ImportEml(sources, argv[argc - 1]);
    if (sources.size() == 1) return Import(sources[0], argv[argc - 1]);
    return Usage();
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "dump") == 0) return Dump(argv[2], argc == 4 ? argv[3] : nullptr);
  return Usage();
}
