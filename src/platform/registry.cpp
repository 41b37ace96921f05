/*
 * Keeps registry keys and typed values in one text file per root. Reads parse the whole file into
 * a Hive, which is shared through g_parsed while the file's bytes stay the same. An open
 * RegistryKey answers queries from a snapshot of its key, without touching the file. Changes go
 * through ModifyHive, which locks, rereads, alters and rewrites the file; the cache notices the
 * new bytes at the next read. Lookups use lower-case paths and names, while the original spelling
 * is stored beside them.
 */
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/wide_text.h"

// File format, one record per line, fields separated by one space:
//   K <key path>
//   V <type> <value name> <payload>
//   R <type> <value name> <bytes>
// Text fields are UTF-8 with '%', controls, space and DEL written as %XX.
// V records hold a DWORD (decimal payload) or binary data (hexadecimal, "-"
// when empty). Every other value, strings included, is written as an R record:
// its type number and its exact bytes in hexadecimal ("-" when empty), so any
// UTF-16 text (NULs, unpaired surrogates) and any byte count survive.
// Older files also hold strings as V records of type 1 with escaped UTF-8
// text, "%00" being the empty string; they are still read.

namespace {

struct Value {
  std::u16string name;
  // May hold a number that the enumeration does not name: SetRawValue and Parse cast whatever
  // number they are given.
  RegistryValueType type = RegistryValueType::kString;
  std::vector<BYTE> data;  // DWORD: 4 bytes little-endian; string: UTF-16LE units
};

// Writes the low byte first whatever the machine's own order: U+20AC becomes AC 20. QueryString
// does the reverse.
std::vector<BYTE> Utf16LeBytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  return bytes;
}

struct Key {
  // The path as spelled by its creator. CreateLevels and StoreValue take an empty path as the sign
  // of an entry that operator[] has just inserted.
  std::u16string path;
  std::map<std::u16string, Value> values;  // by lower-case name
};

using Hive = std::map<std::u16string, Key>;  // by lower-case path

// memcpy that accepts the null pointers of empty buffers.
void CopyBytes(void* destination, const void* source, size_t size) {
  if (size > 0) std::memcpy(destination, source, size);
}

std::mutex g_test_paths_mutex;
// Index 0 is the current user's root, 1 the other; an empty entry means no override.
std::string g_test_paths[2];

// Maps unit by unit, so the result is as long as the input. RegistryListSubKeys relies on this
// when it cuts the same range out of both spellings.
std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = WideToLower(c);
  return out;
}

// Backslash-separated path without empty levels.
std::u16string NormalizePath(std::u16string_view path) {
  std::u16string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == std::u16string_view::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out.push_back(u'\\');
      out.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

void AppendHexByte(BYTE b, std::string* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  out->push_back(kDigits[b >> 4]);
  out->push_back(kDigits[b & 0xF]);
}

// Works on the UTF-8 bytes: those from 0x80 up pass unchanged, and only those that would upset the
// line format are escaped. "My Key" becomes "My%20Key", which the reader takes as one field.
std::string Escape(std::u16string_view text) {
  std::string out;
  for (const unsigned char b : Utf16ToUtf8(text)) {
    if (b <= 0x20 || b == '%' || b == 0x7F) {
      out.push_back('%');
      AppendHexByte(b, &out);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  // An empty field would vanish between its spaces and the next field would be read in its place,
  // hence the marker.
  return out.empty() ? std::string("%00") : out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two upper-case digits per byte; "-" for no bytes.
std::string HexOf(const std::vector<BYTE>& bytes) {
  if (bytes.empty()) return "-";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const BYTE b : bytes) AppendHexByte(b, &out);
  return out;
}

// The reverse of HexOf, which also takes lower-case digits. On false, bytes may hold the part
// decoded so far, so callers must drop the record.
bool BytesOfHex(const std::string& text, std::vector<BYTE>* bytes) {
  bytes->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<BYTE>((hi << 4) | lo));
  }
  return true;
}

bool Unescape(const std::string& text, std::u16string* out) {
  if (text == "%00") {
    out->clear();
    return true;
  }
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    // Two characters must follow the '%'. In "ab%4" i is 2 and the size 4, so 2 + 2 >= 4 rejects
    // the field.
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  *out = Utf8ToUtf16(bytes);
  return true;
}

// Each key's values follow its K line directly, since Parse gives a value to the last key it read.
// The maps are sorted, so equal hives give equal text.
std::string Serialize(const Hive& hive) {
  std::ostringstream out;
  for (const auto& [lower, key] : hive) {
    out << "K " << Escape(key.path) << '\n';
    for (const auto& [lower_name, value] : key.values) {
      // DWORD data of another size than 4 bytes cannot be written as a decimal number without
      // losing its size. It goes into an R record instead: the bytes 01 02 03 become 010203.
      const bool dword = value.type == RegistryValueType::kDword && value.data.size() == sizeof(DWORD);
      const bool plain = dword || value.type == RegistryValueType::kBinary;
      out << (plain ? "V " : "R ") << static_cast<DWORD>(value.type) << ' ' << Escape(value.name) << ' ';
      if (dword) {
        DWORD d = 0;
        CopyBytes(&d, value.data.data(), sizeof(d));
        out << d;
      } else {
        out << HexOf(value.data);
      }
      out << '\n';
    }
  }
  return out.str();
}

// Lines that cannot be read are skipped, so one damaged line loses only itself.
Hive Parse(const std::string& content) {
  Hive hive;
  // The key that the following value lines belong to. It is null before the first K line and after
  // an unreadable one, so that those values are skipped and not put under the wrong key. Inserting
  // into a std::map moves no elements, so the pointer stays good.
  Key* current = nullptr;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "K") {
      std::string path;
      fields >> path;
      std::u16string wide;
      if (!Unescape(path, &wide)) {
        current = nullptr;
        continue;
      }
      wide = NormalizePath(wide);
      // A second K line for the same path, in whatever case, adds to the same key, and its
      // spelling replaces the first.
      Key& key = hive[Lower(wide)];
      key.path = wide;
      current = &key;
    } else if (tag == "R" && current != nullptr) {
      DWORD type = 0;
      std::string name, payload;
      // A record cut short fails here, because the writer marks even empty names and data with
      // text.
      if (!(fields >> type >> name >> payload)) continue;
      Value value;
      if (!Unescape(name, &value.name) || !BytesOfHex(payload, &value.data)) continue;
      value.type = static_cast<RegistryValueType>(type);
      // A repeated name replaces the earlier value, so the last line wins.
      current->values[Lower(value.name)] = std::move(value);
    } else if (tag == "V" && current != nullptr) {
      DWORD type = 0;
      std::string name, payload;
      fields >> type >> name >> payload;
      Value value;
      if (!Unescape(name, &value.name)) continue;
      value.type = static_cast<RegistryValueType>(type);
      if (type == static_cast<DWORD>(RegistryValueType::kDword)) {
        char* end = nullptr;
        const unsigned long d = std::strtoul(payload.c_str(), &end, 10);
        // strtoul stops at the first character that is no digit, so *end catches "12x". Where
        // unsigned long has 64 bits, the range check refuses 4294967296, which the cast would turn
        // into 0.
        if (payload.empty() || *end != '\0' || d > 0xFFFFFFFFul) continue;
        const DWORD d32 = static_cast<DWORD>(d);
        value.data.resize(4);
        CopyBytes(value.data.data(), &d32, 4);
      } else if (type == static_cast<DWORD>(RegistryValueType::kString)) {
        std::u16string text;
        if (!Unescape(payload, &text)) continue;
        // Brought to the same form as an R record's bytes, so the next rewrite of the file stores
        // the string as an R record.
        value.data = Utf16LeBytes(text);
      } else if (type == static_cast<DWORD>(RegistryValueType::kBinary)) {
        if (!BytesOfHex(payload, &value.data)) continue;
      } else {
        continue;
      }
      current->values[Lower(value.name)] = std::move(value);
    }
  }
  return hive;
}

// A lock file beside the settings file serialises writers across processes;
// readers see either the old or the new file thanks to the atomic rename.
class FileLock {
 public:
  // The lock is on a file of its own because the rename puts a new settings file in place of the
  // old one; a lock on the replaced file would no longer hold off other writers.
  explicit FileLock(const std::string& path) {
    FileSystem* fs = GetFileSystem();
    error_ = fs->Open(path + ".lock", kOpenRead | kOpenWrite | kOpenCreate, 0600, &fd_);
    if (error_ == 0) error_ = fs->LockExclusive(fd_);
  }
  ~FileLock() {
    if (fd_ >= 0) GetFileSystem()->Close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // 0 once the lock is held, else the errno of the failure.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The file's bytes, with the registry's error for a file that cannot be read.
DWORD ReadHiveText(const std::string& path, std::string* content) {
  const int error = ReadWholeFile(path, content);
  // ENOTDIR means that part of the path is not a folder, so the settings file cannot exist either.
  if (error == ENOENT || error == ENOTDIR) return ERROR_FILE_NOT_FOUND;
  if (error == EIO) return ERROR_CANTREAD;
  return error != 0 ? Win32ErrorFromErrno(error) : ERROR_SUCCESS;
}

// Parses afresh into a hive the caller may alter; those in the cache are const and shared between
// readers.
DWORD ReadHive(const std::string& path, Hive* hive) {
  hive->clear();
  std::string content;
  const DWORD error = ReadHiveText(path, &content);
  if (error != ERROR_SUCCESS) return error;
  *hive = Parse(content);
  return ERROR_SUCCESS;
}

// The last file content parsed for each path: a reader that finds the same
// bytes again (the settings are read far more often than written) takes the
// parsed form instead of parsing the file again.
struct ParsedHive {
  std::string content;
  std::shared_ptr<const Hive> hive;
};
std::mutex g_parsed_mutex;
std::map<std::string, ParsedHive> g_parsed;

// Saves only the parsing: the file itself is read on every call and compared in full, so a change
// by another process is seen at the next call.
DWORD ReadParsedHive(const std::string& path, std::shared_ptr<const Hive>* hive) {
  hive->reset();
  std::string content;
  const DWORD error = ReadHiveText(path, &content);
  if (error != ERROR_SUCCESS) return error;
  {
    std::lock_guard<std::mutex> lock(g_parsed_mutex);
    const auto found = g_parsed.find(path);
    if (found != g_parsed.end() && found->second.content == content) {
      *hive = found->second.hive;
      return ERROR_SUCCESS;
    }
  }
  // Parsed outside the lock, so other readers need not wait. Two threads may parse the same new
  // content, and the later one's entry stays. Hives handed out earlier live on through their
  // shared_ptr.
  auto parsed = std::make_shared<const Hive>(Parse(content));
  std::lock_guard<std::mutex> lock(g_parsed_mutex);
  g_parsed[path] = ParsedHive{std::move(content), parsed};
  *hive = std::move(parsed);
  return ERROR_SUCCESS;
}

DWORD CreateParentFolders(const std::string& file_path) {
  const size_t slash = file_path.rfind('/');
  // No slash means the current folder and a slash at 0 the root folder; neither has to be created.
  if (slash == std::string::npos || slash == 0) return ERROR_SUCCESS;
  const int error = CreateDirectories(file_path.substr(0, slash), 0700);
  if (error == ENOTDIR) return ERROR_DIRECTORY;
  return error == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(error);
}

DWORD WriteHive(const std::string& path, const Hive& hive) {
  const std::string content = Serialize(hive);
  const int error = WriteFileAtomically(path, content.data(), content.size(), 0600);
  return error == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(error);
}

// Reads the hive under the writers' lock, applies a change and rewrites it.
template <typename Change>
DWORD ModifyHive(RegistryRoot root, Change change) {
  // Only the current user's root can be changed here; the machine's is read-only.
  if (root != RegistryRoot::kCurrentUser) return ERROR_ACCESS_DENIED;
  std::string path;
  if (FAILED(GetRegistryFilePath(root, &path))) return ERROR_PATH_NOT_FOUND;
  // Must come before the lock, whose file lies in the same folder.
  DWORD error = CreateParentFolders(path);
  if (error != ERROR_SUCCESS) return error;
  // Held until the function returns, past the rewrite. Without it, two processes that each add a
  // value could both read the old file, and the second rewrite would lose the first one's value.
  FileLock lock(path);
  if (lock.error() != 0) return Win32ErrorFromErrno(lock.error());
  Hive hive;
  error = ReadHive(path, &hive);
  // A missing file counts as an empty hive, and the first change creates it. Other errors must
  // stop here, or the rewrite would replace settings that merely could not be read.
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  bool changed = false;
  error = change(hive, &changed);
  // A change that fails, or that reports nothing altered, leaves the file as it was.
  if (error != ERROR_SUCCESS || !changed) return error;
  return WriteHive(path, hive);
}

}  // namespace

// What an open key holds: its place in the file for writing and a copy of its values for reading.
// What other objects or processes change appears in the snapshot only after this object stores or
// deletes a value, or is opened again.
struct RegistryKey::State {
  RegistryRoot root;
  std::u16string path;       // normalised
  std::u16string lower_path;
  Key snapshot;
};

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;

bool RegistryKey::IsOpen() const { return state_ != nullptr; }
void RegistryKey::Close() { state_.reset(); }

HRESULT GetRegistryFilePath(RegistryRoot root, std::string* path) {
  if (path == nullptr) return E_INVALIDARG;
  path->clear();
  const int index = root == RegistryRoot::kCurrentUser ? 0 : 1;
  {
    std::lock_guard<std::mutex> lock(g_test_paths_mutex);
    // A test path takes precedence over the normal place of either root.
    if (!g_test_paths[index].empty()) {
      *path = g_test_paths[index];
      return S_OK;
    }
  }
  if (root == RegistryRoot::kLocalMachine) {
    *path = "/etc/vorlix-calvane/registry";
    return S_OK;
  }
  std::string config;
  const HRESULT hr = GetKnownFolderPath(KnownFolder::kUserConfig, &config);
  if (FAILED(hr)) return hr;
  *path = JoinPath(config, "vorlix-calvane/registry");
  return S_OK;
}

void SetRegistryFileForTesting(RegistryRoot root, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_test_paths_mutex);
  g_test_paths[root == RegistryRoot::kCurrentUser ? 0 : 1] = path;
}

namespace {

// Creates every missing level of the (normalised, non-empty) path, as with
// nested keys; answers the key itself.
Key& CreateLevels(const std::u16string& normalized, Hive* hive, bool* changed) {
  Key* key = nullptr;
  // end moves from separator to separator and finally to npos, where substr takes the whole path.
  // A\B\C thus gives the levels A, A\B and A\B\C, and key ends on the last.
  for (size_t end = 0; end != std::u16string::npos;) {
    end = normalized.find(u'\\', end + 1);
    const std::u16string level = normalized.substr(0, end);
    key = &(*hive)[Lower(level)];
    // A level that already exists keeps its spelling and does not count as a change, so creating
    // an existing key rewrites nothing.
    if (key->path.empty()) {
      key->path = level;
      *changed = true;
    }
  }
  return *key;
}

// The parsed content of a root's file.
DWORD ReadRootHive(RegistryRoot root, std::shared_ptr<const Hive>* hive) {
  std::string file;
  if (FAILED(GetRegistryFilePath(root, &file))) return ERROR_PATH_NOT_FOUND;
  return ReadParsedHive(file, hive);
}

}  // namespace

DWORD RegistryKey::Open(RegistryRoot root, std::u16string_view path, RegistryKey* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  // Closed first, so that a failure leaves the key closed and not still on its previous path.
  out->Close();
  std::shared_ptr<const Hive> hive;
  const DWORD error = ReadRootHive(root, &hive);
  if (error != ERROR_SUCCESS) return error;
  const std::u16string normalized = NormalizePath(path);
  auto it = hive->find(Lower(normalized));
  if (it == hive->end()) return ERROR_FILE_NOT_FOUND;
  auto state = std::make_unique<State>();
  state->root = root;
  state->path = normalized;
  state->lower_path = Lower(normalized);
  // A copy, so the key does not depend on the cached hive, which is replaced when the file
  // changes.
  state->snapshot = it->second;
  out->state_ = std::move(state);
  return ERROR_SUCCESS;
}

DWORD RegistryKey::Create(RegistryRoot root, std::u16string_view path, RegistryKey* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  out->Close();
  const std::u16string normalized = NormalizePath(path);
  if (normalized.empty()) return ERROR_INVALID_PARAMETER;
  const DWORD error = ModifyHive(root, [&](Hive& hive, bool* changed) {
    CreateLevels(normalized, &hive, changed);
    return ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS) return error;
  // Reads the file again, so the snapshot also has what another process wrote in between; if that
  // process deleted the key, this reports it as not found.
  return Open(root, normalized, out);
}

DWORD RegistryKey::QueryType(std::u16string_view name, RegistryValueType* type) const {
  if (state_ == nullptr || type == nullptr) return ERROR_INVALID_HANDLE;
  // Names match whatever their case, since the map is keyed by lower-case name.
  auto it = state_->snapshot.values.find(Lower(name));
  if (it == state_->snapshot.values.end()) return ERROR_FILE_NOT_FOUND;
  *type = it->second.type;
  return ERROR_SUCCESS;
}

DWORD RegistryKey::QueryDword(std::u16string_view name, DWORD* value) const {
  if (state_ == nullptr || value == nullptr) return ERROR_INVALID_HANDLE;
  auto it = state_->snapshot.values.find(Lower(name));
  if (it == state_->snapshot.values.end()) return ERROR_FILE_NOT_FOUND;
  // Raw data of the DWORD type but another size is not a DWORD either.
  if (it->second.type != RegistryValueType::kDword || it->second.data.size() != sizeof(DWORD)) {
    return ERROR_DATATYPE_MISMATCH;
  }
  CopyBytes(value, it->second.data.data(), sizeof(DWORD));
  return ERROR_SUCCESS;
}

DWORD RegistryKey::QueryString(std::u16string_view name, std::u16string* value) const {
  if (state_ == nullptr || value == nullptr) return ERROR_INVALID_HANDLE;
  auto it = state_->snapshot.values.find(Lower(name));
  if (it == state_->snapshot.values.end()) return ERROR_FILE_NOT_FOUND;
  // An odd byte count is no UTF-16 text.
  if (it->second.type != RegistryValueType::kString || it->second.data.size() % 2 != 0) {
    return ERROR_DATATYPE_MISMATCH;
  }
  const std::vector<BYTE>& data = it->second.data;
  // Two bytes make one unit, and nothing is trimmed: 41 00 00 00 gives two units, 'A' and a NUL.
  value->assign(data.size() / 2, u'\0');
  for (size_t i = 0; i < value->size(); ++i) {  // UTF-16LE
    (*value)[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return ERROR_SUCCESS;
}

// Hands out a value of any type, including data whose size the typed queries refuse. The outputs
// are reset before any check, so a failure leaves type 0 and no data.
DWORD RegistryKey::QueryRawValue(std::u16string_view name, DWORD* type, std::vector<BYTE>* data) const {
  if (type != nullptr) *type = 0;
  if (data != nullptr) data->clear();
  if (state_ == nullptr || type == nullptr || data == nullptr) return ERROR_INVALID_HANDLE;
  auto it = state_->snapshot.values.find(Lower(name));
  if (it == state_->snapshot.values.end()) return ERROR_FILE_NOT_FOUND;
  *type = static_cast<DWORD>(it->second.type);
  *data = it->second.data;
  return ERROR_SUCCESS;
}

DWORD RegistryKey::QueryBinary(std::u16string_view name, std::vector<BYTE>* value) const {
  if (state_ == nullptr || value == nullptr) return ERROR_INVALID_HANDLE;
  auto it = state_->snapshot.values.find(Lower(name));
  if (it == state_->snapshot.values.end()) return ERROR_FILE_NOT_FOUND;
  if (it->second.type != RegistryValueType::kBinary) return ERROR_DATATYPE_MISMATCH;
  *value = it->second.data;
  return ERROR_SUCCESS;
}

namespace {

// Sets one value and refreshes the caller's snapshot with the whole key as just read from the
// file, so values that others wrote since Open appear too. Storing an equal value still counts as
// a change and rewrites the file.
DWORD StoreValue(RegistryRoot root, const std::u16string& lower_path, const std::u16string& path, Value value,
                 Key* snapshot) {
  const DWORD error = ModifyHive(root, [&](Hive& hive, bool* changed) {
    Key& key = hive[lower_path];
    if (key.path.empty()) key.path = path;  // recreated when another process deleted it
    key.values[Lower(value.name)] = value;
    *changed = true;
    *snapshot = key;
    return ERROR_SUCCESS;
  });
  return error;
}

}  // namespace

DWORD RegistryKey::SetDword(std::u16string_view name, DWORD value) {
  std::vector<BYTE> data(sizeof(value));
  CopyBytes(data.data(), &value, sizeof(value));
  return SetRawValue(name, static_cast<DWORD>(RegistryValueType::kDword), data);
}

DWORD RegistryKey::SetString(std::u16string_view name, std::u16string_view value) {
  return SetRawValue(name, static_cast<DWORD>(RegistryValueType::kString), Utf16LeBytes(value));
}

DWORD RegistryKey::SetBinary(std::u16string_view name, const std::vector<BYTE>& value) {
  return SetRawValue(name, static_cast<DWORD>(RegistryValueType::kBinary), value);
}

// The typed setters all end here. The type number and the size of the data are not checked against
// each other; the typed queries do that when reading.
DWORD RegistryKey::SetRawValue(std::u16string_view name, DWORD type, const std::vector<BYTE>& data) {
  if (state_ == nullptr) return ERROR_INVALID_HANDLE;
  Value v{std::u16string(name), static_cast<RegistryValueType>(type), data};
  return StoreValue(state_->root, state_->lower_path, state_->path, std::move(v), &state_->snapshot);
}

DWORD RegistryKey::DeleteValue(std::u16string_view name) {
  if (state_ == nullptr) return ERROR_INVALID_HANDLE;
  const std::u16string lower_name = Lower(name);
  Key* snapshot = &state_->snapshot;
  const std::u16string& lower_path = state_->lower_path;
  return ModifyHive(state_->root, [&](Hive& hive, bool* changed) {
    auto key = hive.find(lower_path);
    // A missing key and a missing name give the same error. ModifyHive then writes nothing, and
    // the snapshot stays as it was.
    if (key == hive.end() || key->second.values.erase(lower_name) == 0) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    *snapshot = key->second;
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::ListValueNames(std::vector<std::u16string>* names) const {
  if (names != nullptr) names->clear();
  if (state_ == nullptr || names == nullptr) return ERROR_INVALID_HANDLE;
  // Gives the stored spelling, in the order of the lower-case names.
  for (const auto& [lower_name, value] : state_->snapshot.values) names->push_back(value.name);
  return ERROR_SUCCESS;
}

std::u16string RegistryKey::Path() const { return state_ == nullptr ? std::u16string() : state_->path; }

DWORD RegistryListSubKeys(RegistryRoot root, std::u16string_view path, std::vector<std::u16string>* names) {
  if (names == nullptr) return ERROR_INVALID_PARAMETER;
  names->clear();
  std::shared_ptr<const Hive> hive;
  const DWORD error = ReadRootHive(root, &hive);
  if (error != ERROR_SUCCESS) return error;
  const std::u16string lower = Lower(NormalizePath(path));
  // The closing separator keeps "soft" from matching "software\app". For the root the prefix stays
  // empty and matches keys at any depth.
  const std::u16string prefix = lower.empty() ? lower : lower + u'\\';
  // A key lower down names its levels even when they were never created.
  std::map<std::u16string, std::u16string> children;  // by lower-case name
  for (const auto& [key_lower, key] : *hive) {
    // The size test also drops a key with an empty path when the root is listed, as it would give
    // a child without a name.
    if (key_lower.size() <= prefix.size() || key_lower.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t end = key_lower.find(u'\\', prefix.size());
    const size_t length = (end == std::u16string::npos ? key_lower.size() : end) - prefix.size();
    // emplace keeps the first spelling it gets. A key sorts before the keys below it, so its own
    // spelling wins where it has an entry.
    children.emplace(key_lower.substr(prefix.size(), length), key.path.substr(prefix.size(), length));
  }
  for (auto& [child_lower, child] : children) names->push_back(std::move(child));
  // A key without subkeys succeeds with an empty list. Not found is only a path that has no entry
  // of its own and none below it.
  if (!lower.empty() && names->empty() && hive->find(lower) == hive->end()) return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

// Checks all paths before the first change, so a bad one at the end of the list leaves the file
// untouched. The changes then go into a single rewrite, and a reader sees either none or all of
// them.
DWORD RegistryApplyChanges(RegistryRoot root, const std::vector<RegistryChange>& changes) {
  for (const RegistryChange& change : changes) {
    if (NormalizePath(change.key_path).empty()) return ERROR_INVALID_PARAMETER;
  }
  return ModifyHive(root, [&](Hive& hive, bool* changed) {
    // Applied in list order, each on the result of those before: setting a value and then deleting
    // it leaves it absent.
    for (const RegistryChange& change : changes) {
      Key& key = CreateLevels(NormalizePath(change.key_path), &hive, changed);
      if (change.kind == RegistryChange::Kind::kSetValue) {
        key.values[Lower(change.name)] =
            Value{change.name, static_cast<RegistryValueType>(change.type), change.data};
        *changed = true;
      } else if (change.kind == RegistryChange::Kind::kDeleteValue && key.values.erase(Lower(change.name)) > 0) {
        *changed = true;
      }
    }
    return ERROR_SUCCESS;
  });
}

DWORD RegistryDeleteTree(RegistryRoot root, std::u16string_view path) {
  const std::u16string lower = Lower(NormalizePath(path));
  if (lower.empty()) return ERROR_INVALID_PARAMETER;
  return ModifyHive(root, [&](Hive& hive, bool* changed) {
    // Stays so when nothing matches, and the file is then not rewritten. A match below the path is
    // enough, even when the path itself has no entry.
    DWORD result = ERROR_FILE_NOT_FOUND;
    for (auto it = hive.begin(); it != hive.end();) {
      const std::u16string& k = it->first;
      // The separator test spares neighbours that merely begin alike: for "soft", the key
      // "software" has 'w' at index 4 and stays.
      if (k == lower || (k.size() > lower.size() && k.compare(0, lower.size(), lower) == 0 && k[lower.size()] == u'\\')) {
        // erase answers the next element. k refers into the erased one and must not be used after
        // this.
        it = hive.erase(it);
        *changed = true;
        result = ERROR_SUCCESS;
      } else {
        ++it;
      }
    }
    return result;
  });
}
