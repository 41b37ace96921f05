/*
 * Resolves folder paths from environment variables, the user's home and fixed defaults, and joins
 * path pieces. GetKnownFolderPath picks a rule for each folder; the per-user ones go through
 * UnderHome or DownloadsFolder, which fall back on HomeFolder. Nothing is cached, so each call
 * reads the environment again and a changed variable takes effect at once.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// The size test keeps a lone "/" intact, so the root never becomes an empty path; "/data//"
// becomes "/data".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A non-empty absolute value of an environment variable, or "".
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // A relative value counts as unset, so the result can't depend on the current directory. An
  // empty string fails the same test, its first character being the terminator.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

HRESULT HomeFolder(std::string* path) {
  std::string home = AbsoluteEnv("HOME");
  if (home.empty()) {
    // Without a usable HOME, the account database entry of the real user id decides.
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return HR_PATH_NOT_FOUND;
    home = pw->pw_dir;
  }
  *path = StripTrailingSlashes(home);
  return S_OK;
}

// A set variable is taken as the whole path and the home folder isn't looked up, so this can
// succeed for an account without one.
HRESULT UnderHome(const char* env_name, const char* default_below_home, std::string* path) {
  std::string value = AbsoluteEnv(env_name);
  if (!value.empty()) {
    *path = StripTrailingSlashes(value);
    return S_OK;
  }
  std::string home;
  const HRESULT hr = HomeFolder(&home);
  if (FAILED(hr)) return hr;
  *path = JoinPath(home, default_below_home);
  return S_OK;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs, where "$HOME" is the only expansion.
HRESULT DownloadsFolder(std::string* path) {
  std::string home;
  HRESULT hr = HomeFolder(&home);
  if (FAILED(hr)) return hr;
  std::string config;
  hr = UnderHome("XDG_CONFIG_HOME", ".config", &config);
  if (FAILED(hr)) return hr;
  // If the file can't be opened, the loop body never runs and the default below home is used.
  std::ifstream in(JoinPath(config, "user-dirs.dirs"));
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home "/home/u", "$HOME/Files" loses its first five characters and becomes
    // "/home/u/Files".
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    // A value that is still not absolute is passed over and the search goes on; the first usable
    // line wins.
    if (!value.empty() && value[0] == '/') {
      *path = StripTrailingSlashes(value);
      return S_OK;
    }
  }
  *path = JoinPath(home, "Downloads");
  return S_OK;
}

}  // namespace

HRESULT GetProgramPath(std::string* path) {
  if (path == nullptr) return E_INVALIDARG;
  path->clear();
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return HresultFromLastErrno();
  // readlink cuts a long target without an error and adds no terminator. A completely filled
  // buffer therefore counts as too long, and the longest path accepted is 4095 bytes.
  if (static_cast<size_t>(n) >= buffer.size()) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  path->assign(buffer.data(), static_cast<size_t>(n));
  return S_OK;
}

HRESULT GetKnownFolderPath(KnownFolder folder, std::string* path) {
  if (path == nullptr) return E_INVALIDARG;
  path->clear();
  std::string result;
  HRESULT hr = S_OK;
  switch (folder) {
    case KnownFolder::kLocalAppData:
      hr = UnderHome("XDG_DATA_HOME", ".local/share", &result);
      break;
    case KnownFolder::kCommonAppData:
      result = "/var/lib";
      break;
    case KnownFolder::kTemp:
      result = AbsoluteEnv("TMPDIR");
      if (result.empty()) result = "/tmp";
      result = StripTrailingSlashes(result);
      break;
    case KnownFolder::kDownloads:
      hr = DownloadsFolder(&result);
      break;
    case KnownFolder::kProgram: {
      std::string exe;
      hr = GetProgramPath(&exe);
      if (SUCCEEDED(hr)) {
        const size_t slash = exe.rfind('/');
        // A program directly in the root has its only slash at 0, where the substring would be
        // empty.
        result = slash == 0 ? "/" : exe.substr(0, slash);
      }
      break;
    }
    case KnownFolder::kUserConfig:
      hr = UnderHome("XDG_CONFIG_HOME", ".config", &result);
      break;
    case KnownFolder::kRuntime:
      result = AbsoluteEnv("XDG_RUNTIME_DIR");
      if (result.empty()) result = "/run/lock";
      result = StripTrailingSlashes(result);
      break;
    default:
      return E_INVALIDARG;
  }
  // The caller's string was cleared at the start and is filled only on success, so a failure
  // leaves it empty.
  if (FAILED(hr)) return hr;
  *path = std::move(result);
  return S_OK;
}

namespace {
template <typename Char>
std::basic_string<Char> JoinPieces(std::basic_string_view<Char> first, std::basic_string_view<Char> second) {
  if (first.empty()) return std::basic_string<Char>(second);
  if (second.empty()) return std::basic_string<Char>(first);
  std::basic_string<Char> out(first);
  const bool first_slash = out.back() == Char('/');
  const bool second_slash = second.front() == Char('/');
  // "a/" and "/b" drop one slash, "a" and "b" gain one, and a single slash on either side is kept;
  // each gives "a/b".
  if (first_slash && second_slash) second.remove_prefix(1);
  else if (!first_slash && !second_slash) out.push_back(Char('/'));
  out.append(second);
  return out;
}
}  // namespace

std::string JoinPath(std::string_view first, std::string_view second) { return JoinPieces(first, second); }

std::u16string JoinPath(std::u16string_view first, std::u16string_view second) {
  return JoinPieces(first, second);
}
