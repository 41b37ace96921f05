/*
 * Turns a server name into an organisation read from a JSON file, answers mailbox lookups in it
 * and hands out the failures it asks for. LoadLabOrganization finds and reads the file, and
 * ParseOrganization fills a new object that callers receive as const, after the whole text has
 * passed. What is left of each failure count is kept outside that object, in a locked process-wide
 * table, so loading an unchanged file again goes on counting where it was.
 */
#include "mapi/lab/lab_organization.h"

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "mapi/exports/mapi_trace.h"
#include "mapi/objects/prop_value.h"
#include "platform/file_system.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/registry.h"

namespace {

constexpr char16_t kLabSettingsKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\Lab";
constexpr char16_t kFolderValue[] = u"OrganizationFolder";

// A server name becomes a file name: letters, digits, '-', '_' and inner dots
// only, so no name can reach outside the folder.
bool IsServerName(const std::string& name) {
  if (name.empty() || name.size() > 63 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return name.find("..") == std::string::npos;
}

// ASCII letters are enough, since IsServerName lets no others through: "EX01" and "ex01" read the
// same file.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool SameText(const std::string& a, const std::string& b) { return FoldCase(a) == FoldCase(b); }

// Keeps the first reason it is given, so a reader's exact message survives the general one its
// caller adds. Fail returns false to serve as a return value; the string must start empty.
class Malformed {
 public:
  explicit Malformed(std::string* why) : why_(why) {}
  bool Fail(const std::string& text) {
    if (why_->empty()) *why_ = text;
    return false;
  }

 private:
  std::string* why_;
};

// A missing or null optional text leaves *out as it was, so callers can set a default beforehand.
// An empty text is refused even when it is optional.
bool ReadText(const Json::Value& object, const char* name, bool required, std::string* out, Malformed* fault) {
  const Json::Value& value = object[name];
  if (value.isNull() && !required) return true;
  if (!value.isString() || value.asString().empty()) return fault->Fail(std::string("\"") + name + "\" is not a text");
  *out = value.asString();
  return true;
}

// A missing right keeps the value the mailbox already had. "root_refused" is taken just where the
// caller allows it, which is for home_logon.
bool ReadRight(const Json::Value& rights, const char* name, bool allow_root_refused, LabRight* out,
               Malformed* fault) {
  const Json::Value& value = rights[name];
  if (value.isNull()) return true;
  if (value.isBool()) {
    *out = value.asBool() ? LabRight::kGranted : LabRight::kDenied;
    return true;
  }
  if (allow_root_refused && value.isString() && value.asString() == "root_refused") {
    *out = LabRight::kRootRefused;
    return true;
  }
  return fault->Fail(std::string("right \"") + name + "\" is not understood");
}

bool ReadSwitch(const Json::Value& object, const char* name, bool* out, Malformed* fault) {
  const Json::Value& value = object[name];
  if (value.isNull()) return true;
  if (!value.isBool()) return fault->Fail(std::string("\"") + name + "\" is not true or false");
  *out = value.asBool();
  return true;
}

bool ReadVersion(const Json::Value& root, uint16_t version[4], Malformed* fault) {
  std::string text;
  if (!ReadText(root, "version", true, &text, fault)) return false;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = part < 3 ? text.find('.', start) : text.size();
    // At most five digits a part keeps number under 100000, so it cannot overflow before the check
    // against 0xFFFF.
    if (end == std::string::npos || end == start || end - start > 5) return fault->Fail("\"version\" is not a.b.c.d");
    unsigned long number = 0;
    for (size_t i = start; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return fault->Fail("\"version\" is not a.b.c.d");
      number = number * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (number > 0xFFFF) return fault->Fail("\"version\" part over 65535");
    version[part] = static_cast<uint16_t>(number);
    start = end + 1;
  }
  return true;
}

// The code may be a JSON number or a hex text of up to eight digits: 2147746069 and "0x80040115"
// give the same value.
bool ReadCode(const Json::Value& value, HRESULT* code) {
  if (value.isUInt()) {
    *code = static_cast<HRESULT>(value.asUInt());
    return true;
  }
  if (!value.isString()) return false;
  const std::string text = value.asString();
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text.c_str() + 2, &end, 16);
  if (end == nullptr || *end != '\0') return false;
  *code = static_cast<HRESULT>(static_cast<uint32_t>(number));
  return true;
}

std::string StorePath(const std::string& folder, const std::string& store) {
  return !store.empty() && store[0] == '/' ? store : JoinPath(folder, store);
}

// Fills org as it reads, so after false it may be half filled and the caller must drop it. A
// problem in one entry rejects the whole file, with the reason in *why.
bool ParseOrganization(const std::string& text, const std::string& folder, LabOrganization* org, std::string* why) {
  Malformed fault(why);
  Json::CharReaderBuilder builder;
  // Strict mode, set before the reader is built, refuses comments, repeated keys and text after
  // the document.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    return fault.Fail("not JSON: " + errors.substr(0, errors.find('\n')));
  }
  if (!root.isObject()) return fault.Fail("not an object");
  if (!ReadVersion(root, org->version, &fault)) return false;
  if (!root["home_server"].isNull()) {
    if (!ReadText(root, "home_server", true, &org->home_server, &fault)) return false;
    org->has_home_server = true;
  }
  const Json::Value& mailboxes = root["mailboxes"];
  if (!mailboxes.isArray() || mailboxes.empty()) return fault.Fail("\"mailboxes\" is not a list of mailboxes");
  for (const Json::Value& entry : mailboxes) {
    if (!entry.isObject()) return fault.Fail("a mailbox is not an object");
    LabMailbox mailbox;
    std::string store;
    if (!ReadText(entry, "account", true, &mailbox.account, &fault) ||
        !ReadText(entry, "smtp", true, &mailbox.smtp, &fault) ||
        !ReadText(entry, "display_name", true, &mailbox.display_name, &fault) ||
        !ReadText(entry, "legacy_dn", true, &mailbox.legacy_dn, &fault) ||
        !ReadText(entry, "store", true, &store, &fault)) {
      return false;
    }
    // rights are what this user may do to other mailboxes; open_by is how this mailbox lets others
    // in. OpenExchangeStore needs both to agree.
    const Json::Value& rights = entry["rights"];
    if (!rights.isNull()) {
      if (!rights.isObject()) return fault.Fail("\"rights\" is not an object");
      if (!ReadRight(rights, "home_logon", true, &mailbox.home_logon, &fault) ||
          !ReadRight(rights, "admin_privilege", false, &mailbox.admin_privilege, &fault)) {
        return false;
      }
    }
    const Json::Value& open_by = entry["open_by"];
    if (!open_by.isNull()) {
      if (!open_by.isObject()) return fault.Fail("\"open_by\" is not an object");
      if (!ReadSwitch(open_by, "home_logon", &mailbox.open_by_home_logon, &fault) ||
          !ReadSwitch(open_by, "admin_privilege", &mailbox.open_by_admin_privilege, &fault)) {
        return false;
      }
    }
    // Checked before the push, so a mailbox is not compared with itself. A second one with the
    // same legacy DN could not be reached, as FindByLegacyDn returns the first match.
    if (org->FindByLegacyDn(mailbox.legacy_dn) != nullptr) return fault.Fail("two mailboxes share a legacy DN");
    mailbox.store_path = StorePath(folder, store);
    org->mailboxes.push_back(std::move(mailbox));
  }
  const Json::Value& pub = root["public_folders"];
  if (!pub.isNull()) {
    if (!pub.isObject()) return fault.Fail("\"public_folders\" is not an object");
    std::string store;
    if (!ReadText(pub, "store", true, &store, &fault)) return false;
    org->public_display_name = "Public Folders";
    if (!ReadText(pub, "display_name", false, &org->public_display_name, &fault)) return false;
    org->public_store_path = StorePath(folder, store);
  }
  const Json::Value& failures = root["failures"];
  if (!failures.isNull()) {
    if (!failures.isArray()) return fault.Fail("\"failures\" is not a list");
    for (const Json::Value& entry : failures) {
      LabFailure failure;
      if (!entry.isObject() || !ReadText(entry, "operation", true, &failure.operation, &fault)) {
        return fault.Fail("a failure has no operation");
      }
      // A success code such as 0 or 1 is refused, because callers test the injected result with
      // FAILED and would carry on.
      if (!ReadCode(entry["code"], &failure.code) || SUCCEEDED(failure.code)) {
        return fault.Fail("a failure's code is not a failure code");
      }
      const Json::Value& count = entry["count"];
      if (!count.isInt() || count.asInt() < 1) return fault.Fail("a failure's count is not a positive number");
      failure.count = count.asInt();
      org->failures.push_back(std::move(failure));
    }
  }
  return true;
}

std::mutex g_failures_lock;
// Injected failures still to give, by file, content and failure index.
std::map<std::string, int>& RemainingFailures() {
  static auto* remaining = new std::map<std::string, int>();
  return *remaining;
}

}  // namespace

// The pointer leads into mailboxes, so it is valid while the organisation lives and its list is
// unchanged.
const LabMailbox* LabOrganization::FindByLegacyDn(const std::string& legacy_dn) const {
  for (const LabMailbox& mailbox : mailboxes) {
    if (SameText(mailbox.legacy_dn, legacy_dn)) return &mailbox;
  }
  return nullptr;
}

const LabMailbox* LabOrganization::FindBySmtp(const std::string& smtp) const {
  for (const LabMailbox& mailbox : mailboxes) {
    if (SameText(mailbox.smtp, smtp)) return &mailbox;
  }
  return nullptr;
}

// A leading '=' restricts the match to the account name: "=anna" finds account anna, while "anna"
// may also match an address, display name or legacy DN. Two mailboxes that match give null, even
// if one matches by account.
const LabMailbox* LabOrganization::Resolve(const std::string& unresolved) const {
  const bool exact = !unresolved.empty() && unresolved[0] == '=';
  const std::string name = exact ? unresolved.substr(1) : unresolved;
  if (name.empty()) return nullptr;
  const LabMailbox* found = nullptr;
  for (const LabMailbox& mailbox : mailboxes) {
    const bool match = SameText(mailbox.account, name) ||
                       (!exact && (SameText(mailbox.smtp, name) || SameText(mailbox.display_name, name) ||
                                   SameText(mailbox.legacy_dn, name)));
    if (!match) continue;
    if (found != nullptr) return nullptr;  // ambiguous
    found = &mailbox;
  }
  return found;
}

// The per-user registry value wins; without it, or when it is empty, the folder lies under the
// local application data. An empty result means that folder could not be found.
std::string LabOrganizationFolder() {
  RegistryKey key;
  std::u16string configured;
  if (RegistryKey::Open(RegistryRoot::kCurrentUser, kLabSettingsKey, &key) == 0 &&
      key.QueryString(kFolderValue, &configured) == 0 && !configured.empty()) {
    return Utf16ToUtf8(configured);
  }
  std::string data;
  if (FAILED(GetKnownFolderPath(KnownFolder::kLocalAppData, &data))) return std::string();
  return JoinPath(JoinPath(data, "vorlix-calvane"), "exchange");
}

// An unusable name, a missing folder and a missing file give the same network error. Other read
// errors are translated from their errno, and a malformed file is MAPI_E_CORRUPT_DATA. *out stays
// null on failure.
HRESULT LoadLabOrganization(const std::string& server, std::shared_ptr<const LabOrganization>* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  out->reset();
  if (!IsServerName(server)) {
    MapiTrace("No Exchange server \"%s\" is known", server.c_str());
    return MAPI_E_NETWORK_ERROR;
  }
  const std::string folder = LabOrganizationFolder();
  if (folder.empty()) return MAPI_E_NETWORK_ERROR;
  const std::string path = JoinPath(folder, Lower(server) + ".json");
  std::string text;
  const int error = ReadWholeFile(path, &text);
  if (error == ENOENT || error == ENOTDIR) {
    MapiTrace("No Exchange server \"%s\" is known (no file %s)", server.c_str(), path.c_str());
    return MAPI_E_NETWORK_ERROR;
  }
  if (error != 0) {
    MapiTrace("Organisation file %s cannot be read (errno %d)", path.c_str(), error);
    return HresultFromErrno(error);
  }
  auto org = std::make_shared<LabOrganization>();
  org->path = path;
  org->server = server;
  // Part of the key for failure counts: an edited file normally gets another hash, and its
  // failures start from their full counts.
  org->content_hash = std::hash<std::string>()(text);
  std::string why;
  if (!ParseOrganization(text, folder, org.get(), &why)) {
    MapiTrace("Organisation file %s is malformed: %s", path.c_str(), why.c_str());
    return MAPI_E_CORRUPT_DATA;
  }
  *out = std::move(org);
  return S_OK;
}

// Returns the code of the first entry for this operation that has some left, and S_OK when none
// has. With count 2, the first two calls fail and the third passes or moves on to a later entry
// for the same operation.
HRESULT TakeInjectedFailure(const LabOrganization& organization, const char* operation) {
  std::lock_guard<std::mutex> guard(g_failures_lock);
  for (size_t i = 0; i < organization.failures.size(); ++i) {
    const LabFailure& failure = organization.failures[i];
    if (failure.operation != operation) continue;
    const std::string key =
        organization.path + '\n' + std::to_string(organization.content_hash) + '\n' + std::to_string(i);
    // emplace inserts the full count the first time and leaves an existing one alone, so
    // organisation objects loaded from the same content share it.
    auto [slot, added] = RemainingFailures().emplace(key, failure.count);
    (void)added;
    if (slot->second <= 0) continue;
    --slot->second;
    MapiTrace("Injected failure 0x%08x in %s (%s)", static_cast<unsigned>(failure.code), operation,
              organization.path.c_str());
    return failure.code;
  }
  return S_OK;
}
