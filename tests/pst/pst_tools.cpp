#include "pst_tools.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

#include "mapi/objects/mapi_tags.h"
#include "mapi/pst/pst_provider.h"

extern char** environ;

namespace pst_test {

HRESULT OpenPst(const std::string& path, RefPtr<IMsgStore>* store, const std::string& password) {
  RefPtr<IMSProvider> provider;
  HRESULT hr = MSProviderInit(kPstProviderVersion, provider.Receive());
  if (FAILED(hr)) return hr;
  std::vector<SPropValue> section(1);
  section[0].ulPropTag = PR_PST_PATH_A;
  section[0].Value.lpszA = const_cast<char*>(path.c_str());
  if (!password.empty()) {
    SPropValue value{};
    value.ulPropTag = PR_PST_PW_SZ_OLD_A;
    value.Value.lpszA = const_cast<char*>(password.c_str());
    section.push_back(value);
  }
  return provider->Logon(static_cast<ULONG>(section.size()), section.data(), 0, store->Receive());
}

int RunReadpst(const std::vector<std::string>& arguments) {
  // One process: readpst's parallel jobs may still be writing a folder's
  // files when it exits, so what the caller reads would depend on timing.
  std::vector<std::string> args{"readpst", "-j", "0"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "readpst", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited == -1 && errno == EINTR);
  if (waited != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ReadpstCounts ReadpstItemCounts(const std::string& path, const std::string& out_folder) {
  ReadpstCounts counts;
  std::error_code error;
  std::filesystem::create_directories(out_folder, error);
  if (RunReadpst({"-q", "-o", out_folder, path}) != 0) return ReadpstCounts{-1, -1, -1};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out_folder, error)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    // A mailbox file's messages, a calendar file's events, a contacts
    // file's cards.
    const auto [start, count] = extension == ".mbox"       ? std::pair{"From ", &counts.mails}
                                : extension == ".calendar" ? std::pair{"BEGIN:VEVENT", &counts.events}
                                : extension == ".contacts" ? std::pair{"BEGIN:VCARD", &counts.contacts}
                                                           : std::pair{"", static_cast<int*>(nullptr)};
    if (count == nullptr) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) *count += line.rfind(start, 0) == 0;
  }
  return counts;
}

int ReadpstMailCount(const std::string& path, const std::string& out_folder) {
  return ReadpstItemCounts(path, out_folder).mails;
}

}  // namespace pst_test
