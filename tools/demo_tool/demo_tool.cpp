/*
 * Prepares a demonstration migration and checks what it left behind. The writing functions make a
 * service account key, point the service URLs in the user's registry settings at a chosen host,
 * and lay out a lab Exchange organization whose mailboxes are copies of one template store. After
 * a run, the totals can be read from the migration database, and CheckCloudCopy compares the
 * source stores with the fake cloud's listings. That comparison turns both sides into text keys
 * and counts them, so the key functions for source and cloud must produce identical text for the
 * same item. Functions that can fail return false and put the reason in the error string.
 */
#include "demo_tool.h"

#include <curl/curl.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "message_id.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/sqlite/sqlite_database.h"
#include "utilities/sqlite/sqlite_statement.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

namespace {

namespace fs = std::filesystem;

// Goes into the organization as home_server and, in lower case, names its file: "EX01" gives
// ex01.json.
constexpr char kLabServer[] = "EX01";
constexpr char kLabAdmin[] = "admin";

// The result is false in every case, so a caller can report and leave in one statement. A null
// error pointer just drops the text.
bool Failed(const std::string& text, std::string* error) {
  if (error != nullptr) *error = text;
  return false;
}

// Returns an empty string on failure, which the caller has to test for. The private part is
// written as PKCS#8 with no cipher and no passphrase.
std::string PemOf(EVP_PKEY* key, bool private_part) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio) return std::string();
  const int written = private_part
                          ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                          : PEM_write_bio_PUBKEY(bio.get(), key);
  if (written != 1) return std::string();
  char* data = nullptr;
  // The pointer received here leads into the BIO's own buffer, so the bytes are copied into the
  // string before the BIO is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

bool WriteFile(const std::string& path, const std::string& text, uint32_t mode, std::string* error) {
  const int failure = WriteFileAtomically(path, text.data(), text.size(), mode);
  // On success the left side ends the expression and the error string stays untouched. Otherwise
  // the returned number is taken as an errno value for the message.
  return failure == 0 || Failed("cannot write " + path + ": " + std::strerror(failure), error);
}

bool SetUserString(const char16_t* key_name, const char16_t* name, const std::string& value) {
  RegistryKey key;
  return RegistryKey::Create(RegistryRoot::kCurrentUser, key_name, &key) == ERROR_SUCCESS &&
         key.SetString(name, Utf8ToUtf16(value)) == ERROR_SUCCESS;
}

// The header field's value (unfolded), or "".
std::string HeaderOf(const std::string& mime, const std::string& name) {
  // The header ends at the first empty line. Text without one is treated as header to its end.
  const size_t end = mime.find("\r\n\r\n");
  // The line break put in front lets the very first field match the search for a break, the name
  // and a colon. Requiring that break keeps "Subject:" from matching inside "X-Subject:" or in the
  // middle of a value.
  const std::string head = "\r\n" + mime.substr(0, end == std::string::npos ? mime.size() : end) + "\r\n";
  // The search runs on a lower-case copy because field names ignore case, while the value is taken
  // from the untouched text. Both have the same length, so a position found in one holds in the
  // other.
  std::string lower_head = head;
  for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string wanted = "\r\n" + name + ":";
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower_head.find(wanted);
  if (at == std::string::npos) return std::string();
  at += wanted.size();
  std::string value;
  for (size_t i = at; i < head.size(); ++i) {
    if (head.compare(i, 2, "\r\n") == 0) {
      // A line break followed by a space or tab continues the field. Only the break is dropped:
      // this step passes the CR, the loop's own step passes the LF, and the blank is then added,
      // so "a\r\n b" becomes "a b". A break followed by anything else ends the value.
      if (i + 2 < head.size() && (head[i + 2] == ' ' || head[i + 2] == '\t')) {
        ++i;
        continue;
      }
      break;
    }
    value += head[i];
  }
  const size_t first = value.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first);
}

// The SHA-256 digest of the bytes in lower-case hex.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte comes first, so 0x3F becomes "3f" and a digest of 32 bytes becomes
    // 64 characters.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

// Makes a new RSA key on each call, so the two files belong together and an earlier public file no
// longer fits a rewritten JSON file. Both PEM texts are made before either file is written.
bool WriteServiceAccountKey(const std::string& email, const std::string& json_path, const std::string& public_path,
                            std::string* error) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  if (!key) return Failed("no RSA key could be made", error);
  const std::string private_pem = PemOf(key.get(), true);
  const std::string public_pem = PemOf(key.get(), false);
  if (private_pem.empty() || public_pem.empty()) return Failed("the key cannot be written as PEM", error);
  Json::Value document;
  document["type"] = "service_account";
  document["project_id"] = "demo-project";
  document["private_key_id"] = "demo-key";
  document["private_key"] = private_pem;
  document["client_email"] = email;
  document["client_id"] = "100000000000";
  Json::StreamWriterBuilder writer;
  // The JSON file holds the private key, so only its owner may read it; the public key may be read
  // by everyone. The second file is written only when the first one succeeded.
  return WriteFile(json_path, Json::writeString(writer, document) + "\n", 0600, error) &&
         WriteFile(public_path, public_pem, 0644, error);
}

// Works through the pairs in order and stops at the first bad one. Pairs before it have already
// been written by then and stay written.
bool WriteServiceSettings(const std::vector<std::pair<std::string, std::string>>& settings, std::string* error) {
  // The only names accepted. The comparison is exact, including case, so a misspelt name is
  // reported instead of leaving an unused value in the registry.
  static const char16_t* const kNames[] = {kApiBaseUrlValueName, kOAuthTokenUrlValueName,
                                           kCalendarApiBaseUrlValueName, kPeopleApiBaseUrlValueName,
                                           kContactsFeedBaseUrlValueName};
  for (const auto& [name, url] : settings) {
    const char16_t* known = nullptr;
    for (const char16_t* candidate : kNames) {
      if (Utf16ToUtf8(candidate) == name) known = candidate;
    }
    if (known == nullptr) return Failed("not a service host setting: " + name, error);
    // A search that may only match at position 0 is a prefix test. The scheme has to be in lower
    // case to pass.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
      return Failed("not an http or https URL for " + name + ": " + url, error);
    }
    if (!SetUserString(kOtherSettingsRegistryKey, known, url)) {
      return Failed("the setting " + name + " cannot be written", error);
    }
  }
  return true;
}

// Points all five services at one host; only the token URL gets a path added. The names must equal
// the texts of the value name constants, or WriteServiceSettings refuses them.
bool WriteHostSettings(const std::string& base_url, std::string* error) {
  return WriteServiceSettings({{"ApiBaseUrl", base_url},
                               {"OAuthTokenUrl", base_url + "/token"},
                               {"CalendarApiBaseUrl", base_url},
                               {"PeopleApiBaseUrl", base_url},
                               {"ContactsFeedBaseUrl", base_url}},
                              error);
}

bool WriteLabOrganization(const std::string& domain, const std::string& template_store,
                          const std::vector<std::string>& users, std::string* error) {
  std::string data;
  if (FAILED(GetKnownFolderPath(KnownFolder::kLocalAppData, &data))) return Failed("no data folder", error);
  const fs::path folder = fs::path(data) / "vorlix-calvane" / "exchange";
  std::error_code failure;
  fs::create_directories(folder, failure);
  if (failure) return Failed("cannot make " + folder.string() + ": " + failure.message(), error);
  Json::Value mailboxes(Json::arrayValue);
  // The administrator comes first and is always present, so a call with no users still makes an
  // organization with one mailbox.
  std::vector<std::string> accounts = {kLabAdmin};
  accounts.insert(accounts.end(), users.begin(), users.end());
  for (const std::string& account : accounts) {
    const std::string store = account + ".db";
    // Overwriting means that a repeated call puts each store back to the template's content.
    fs::copy_file(template_store, folder / store, fs::copy_options::overwrite_existing, failure);
    if (failure) return Failed("cannot copy " + template_store + ": " + failure.message(), error);
    Json::Value mailbox;
    mailbox["account"] = account;
    mailbox["smtp"] = account + "@" + domain;
    mailbox["display_name"] = "User " + account;
    mailbox["legacy_dn"] = "/o=Demo/ou=Exchange Administrative Group/cn=Recipients/cn=" + account;
    mailbox["store"] = store;
    // Only the administrator's entry gets a "rights" member; the other mailboxes have none.
    if (account == kLabAdmin) {
      mailbox["rights"]["home_logon"] = true;
      mailbox["rights"]["admin_privilege"] = true;
    }
    mailboxes.append(mailbox);
  }
  Json::Value organization;
  organization["version"] = "15.1.2242.4";
  organization["home_server"] = kLabServer;
  organization["mailboxes"] = mailboxes;
  Json::StreamWriterBuilder writer;
  std::string name = kLabServer;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Written last, when all the stores it names are in place, so a failed copy leaves no new
  // organization file that refers to a missing store.
  return WriteFile((folder / (name + ".json")).string(), Json::writeString(writer, organization) + "\n", 0644,
                   error);
}

bool ReadLatestRunSummary(RunSummary* summary, std::string* error) {
  *summary = RunSummary();
  CoTaskMemStringW folder;
  if (FAILED(MigrationDb::GetMigrationDbPath(folder.Receive()))) return Failed("no database folder", error);
  const std::string path = Utf16ToUtf8(folder.get()) + "/migration_db.db";
  RefPtr<SqliteDatabase> database(new SqliteDatabase());
  // Opened for reading only, so looking at the totals cannot change the migration's records.
  if (FAILED(database->Open(path.c_str(), SQLITE_OPEN_READONLY))) return Failed("cannot open " + path, error);
  SqliteStatement statement;
  bool done = true;
  // Sums over the users of the run with the highest MigrationId. TOTAL gives a floating-point 0.0
  // where SUM would give NULL, hence the casts. The status test yields 1 or 0 per user, so each
  // user in status 3 or 6 adds one failure: failed message counts of 2 and 0, with the second user
  // in status 3, make 3.
  if (FAILED(statement.PrepareQuery(database.get(),
                                    "SELECT COUNT(*), CAST(TOTAL(EmailSuccessCount) AS INTEGER), "
                                    "CAST(TOTAL(EmailFailCount) + TOTAL(MigrationStatus IN (3, 6)) AS INTEGER), "
                                    "CAST(TOTAL(CalSuccessCount) AS INTEGER), CAST(TOTAL(CalFailCount) AS INTEGER), "
                                    "CAST(TOTAL(ContactSuccessCount) AS INTEGER), "
                                    "CAST(TOTAL(ContactFailCount) AS INTEGER) "
                                    "FROM MigrationUsers WHERE MigrationId = (SELECT MAX(MigrationId) FROM "
                                    "Migrations)")) ||
      FAILED(statement.Step(&done)) || done) {
    return Failed("no run in " + path, error);
  }
  int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 7; ++i) {
    if (FAILED(statement.GetColumnOrNull(i, &values[i]))) return Failed("unreadable run in " + path, error);
  }
  // The indexes follow the order of the columns in the SELECT above; a column added or moved there
  // has to be moved here too.
  summary->users = values[0];
  summary->migrated = values[1];
  summary->failures = values[2];
  summary->calendar_migrated = values[3];
  summary->calendar_failures = values[4];
  summary->contacts_migrated = values[5];
  summary->contact_failures = values[6];
  return true;
}

std::string SummaryLine(const RunSummary& summary) {
  return "users: " + std::to_string(summary.users) + ", messages migrated: " + std::to_string(summary.migrated) +
         ", failures: " + std::to_string(summary.failures);
}

std::string CalendarSummaryLine(const RunSummary& summary) {
  return "calendar items migrated: " + std::to_string(summary.calendar_migrated) +
         ", failures: " + std::to_string(summary.calendar_failures);
}

std::string ContactSummaryLine(const RunSummary& summary) {
  return "contacts migrated: " + std::to_string(summary.contacts_migrated) +
         ", failures: " + std::to_string(summary.contact_failures);
}

// The Message-ID counts only when the source knows it. A source message without one is keyed by
// its subject, so its cloud copy must fall back to the subject as well, even if that copy carries
// an id of its own.
std::string MatchKey(const std::string& mime, const std::set<std::string>& source_ids) {
  const std::string id = MessageIdOf(mime);
  if (!id.empty() && source_ids.count(id) != 0) return "id " + id;
  return "subject \"" + HeaderOf(mime, "Subject") + "\"";
}

// The source side of MatchKey. The "id " and "subject " prefixes keep an id from ever equaling a
// subject with the same text.
std::string SourceKey(const SampleMessage& message) {
  if (!message.message_id.empty()) return "id " + message.message_id;
  return "subject \"" + HeaderOf(message.mime, "Subject") + "\"";
}

// Compares the lists as counted sets: order does not matter, but the number of copies does. A key
// held twice in the source and once in the cloud is reported as "2 in the source, 1 in the cloud".
// Lines are appended to the report in key order.
bool CompareKeys(const std::vector<std::string>& source, const std::vector<std::string>& cloud,
                 std::vector<std::string>* report) {
  std::map<std::string, int> expected;
  std::map<std::string, int> held;
  for (const std::string& key : source) ++expected[key];
  for (const std::string& key : cloud) ++held[key];
  bool same = true;
  for (const auto& [key, count] : expected) {
    // The count test avoids looking up a missing key with held[key], which would add an entry to
    // the map.
    const int found = held.count(key) != 0 ? held[key] : 0;
    if (found != count) {
      same = false;
      report->push_back(key + ": " + std::to_string(count) + " in the source, " + std::to_string(found) +
                        " in the cloud");
    }
  }
  for (const auto& [key, count] : held) {
    // Keys on both sides were settled by the first loop, so only those the source lacks remain to
    // be reported here.
    if (expected.count(key) == 0) {
      same = false;
      report->push_back(key + ": not in the source, " + std::to_string(count) + " in the cloud");
    }
  }
  return same;
}

bool CompareMail(const std::vector<SampleMessage>& source, const std::vector<std::string>& cloud,
                 std::vector<std::string>* report) {
  std::set<std::string> ids;
  // All source ids have to be known before the first cloud message gets its key, because MatchKey
  // decides by them.
  for (const SampleMessage& message : source) {
    if (!message.message_id.empty()) ids.insert(message.message_id);
  }
  std::vector<std::string> source_keys;
  std::vector<std::string> cloud_keys;
  for (const SampleMessage& message : source) source_keys.push_back(SourceKey(message));
  for (const std::string& mime : cloud) cloud_keys.push_back(MatchKey(mime, ids));
  return CompareKeys(source_keys, cloud_keys, report);
}

// Only the title takes part, so events with the same title are told apart by number alone. A
// missing summary reads as an empty title.
std::string EventKey(const Json::Value& event) { return "event \"" + event["summary"].asString() + "\""; }

std::string AppointmentKey(const SampleItem& item) { return "event \"" + item.subject + "\""; }

// Takes the first name that is filled in: the unstructured one, then the display name, then the
// parts joined. The result has to equal ContactKey's text for the same contact, or one contact
// appears as both missing and extra.
std::string PersonKey(const Json::Value& person) {
  const Json::Value& name = person["names"][0];
  std::string text = name["unstructuredName"].asString();
  if (text.empty()) text = name["displayName"].asString();
  if (text.empty()) {
    // The name's parts in the order a display name gives them.
    for (const char* part : {"givenName", "middleName", "familyName"}) {
      const std::string piece = name[part].asString();
      // The blank goes in only between parts that are present: "Ana", no middle name and "Lopez"
      // give "Ana Lopez".
      if (!piece.empty()) text += (text.empty() ? "" : " ") + piece;
    }
  }
  return "contact \"" + text + "\"";
}

std::string ContactKey(const SampleItem& item) { return "contact \"" + item.display_name + "\""; }

// Size and digest stand in for the picture, so a report line stays short. A changed picture gives
// two lines, one for the source's key and one for the cloud's.
std::string PhotoKey(const std::string& contact_key, const std::string& photo) {
  return "photo of " + contact_key + ": " + std::to_string(photo.size()) + " bytes, sha256 " + Sha256Hex(photo);
}

// There is no source list to compare with, since any group in the cloud counts as a difference.
// The result is true only when the cloud has none.
bool CompareGroups(const std::vector<std::string>& cloud_groups, std::vector<std::string>* report) {
  std::map<std::string, int> held;
  for (const std::string& name : cloud_groups) ++held[name];
  for (const auto& [name, count] : held) {
    report->push_back("contact group \"" + name + "\": a migration makes none, " + std::to_string(count) +
                      " in the cloud");
  }
  return held.empty();
}

namespace {

// The bytes of standard base64 text; false when it is not such text.
bool Base64Decode(const std::string& text, std::string* bytes) {
  if (text.size() % 4 != 0) return false;
  // Four characters decode to three bytes, and the decoder writes whole groups, so the buffer
  // needs room for the padding's bytes too.
  bytes->assign(text.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes->data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0) return false;
  // The decoder counts the bytes the padding stands for.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Cuts off the zero bytes that come from padding: "QQ==" decodes to 3 bytes, has 2 padding signs
  // and leaves 1 byte, "A".
  bytes->resize(static_cast<size_t>(decoded) - padding);
  return true;
}

// Curl may deliver a body in several pieces, so each is appended. Returning any number other than
// the bytes received would make curl abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The JSON array the fake cloud's read-out holds for the user.
bool CloudList(const std::string& base_url, const std::string& prefix, const std::string& user,
               const std::string& suffix, Json::Value* list, std::string* error) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Failed("no HTTP client", error);
  // Escaping keeps characters such as "@" or "/" in the user's name from changing the path of the
  // URL.
  char* escaped = curl_easy_escape(curl, user.c_str(), static_cast<int>(user.size()));
  const std::string url = base_url + prefix + (escaped != nullptr ? escaped : "") + suffix;
  curl_free(escaped);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Released before the result is looked at, so both outcomes free the handle. The body and the
  // status have been copied out by then.
  curl_easy_cleanup(curl);
  // Both tests are needed: by default curl counts an answer such as 404 as a successful transfer.
  // The status stays 0 when no answer came.
  if (result != CURLE_OK || status != 200) {
    return Failed("cannot read " + url + " (" + curl_easy_strerror(result) + ", status " + std::to_string(status) +
                      ")",
                  error);
  }
  Json::CharReaderBuilder reader;
  std::string parse_error;
  std::istringstream in(body);
  // An empty array is a valid answer and means the user has nothing of that kind; any other JSON
  // value is an error.
  if (!Json::parseFromStream(reader, in, list, &parse_error) || !list->isArray()) {
    return Failed("unreadable listing from " + url, error);
  }
  return true;
}

}  // namespace

// True means that the comparison could be made, not that the copies agree: differences are found
// only in the reports. False means a store or a listing could not be read.
bool CheckCloudCopy(const std::string& base_url, const std::string& user, const std::vector<std::string>& stores,
                    CloudCopyCheck* check, std::string* error) {
  *check = CloudCopyCheck();
  std::vector<SampleMessage> source;
  std::vector<std::string> appointments;
  std::vector<std::string> contacts;
  std::vector<std::string> photos;
  // The items of all stores are pooled before comparing, so it does not matter which store an item
  // came from.
  for (const std::string& store : stores) {
    std::vector<SampleFolder> folders;
    if (FAILED(ReadStoreMail(store, &folders, error))) return false;
    for (const SampleFolder& folder : folders) {
      source.insert(source.end(), folder.messages.begin(), folder.messages.end());
    }
    std::vector<SampleItem> items;
    if (FAILED(ReadStoreItems(store, {"IPM.Appointment", "IPM.Contact", "IPM.DistList"}, &items, error))) {
      return false;
    }
    for (const SampleItem& item : items) {
      // A prefix test, so classes derived from an appointment, such as "IPM.Appointment.Custom",
      // count as appointments too.
      if (item.message_class.rfind("IPM.Appointment", 0) == 0) {
        appointments.push_back(AppointmentKey(item));
      } else if (item.message_class.rfind("IPM.DistList", 0) == 0) {
        // Distribution lists are only counted. They get no key and so take no part in the
        // comparison of contacts.
        ++check->distribution_lists;
      } else {
        contacts.push_back(ContactKey(item));
        // Uses the contact key added just before, so this line has to stay after it. Contacts
        // without a picture add nothing, which matches the test for an empty photo on the cloud
        // side.
        if (!item.photo.empty()) photos.push_back(PhotoKey(contacts.back(), item.photo));
      }
    }
  }
  Json::Value messages;
  Json::Value events;
  Json::Value people;
  Json::Value groups;
  if (!CloudList(base_url, "/_fake/users/", user, "/messages", &messages, error) ||
      !CloudList(base_url, "/_fake/calendar/", user, "", &events, error) ||
      !CloudList(base_url, "/_fake/people/", user, "", &people, error) ||
      !CloudList(base_url, "/_fake/contactGroups/", user, "", &groups, error)) {
    return false;
  }
  std::vector<std::string> cloud_mail;
  for (const Json::Value& message : messages) cloud_mail.push_back(message["bytes"].asString());
  std::vector<std::string> cloud_events;
  for (const Json::Value& event : events) cloud_events.push_back(EventKey(event));
  std::vector<std::string> cloud_contacts;
  std::vector<std::string> cloud_photos;
  for (const Json::Value& person : people) {
    cloud_contacts.push_back(PersonKey(person["person"]));
    std::string photo;
    // A person without a photo member passes with an empty photo, while one whose text does not
    // decode ends the whole check.
    if (person.isMember("photo") && !Base64Decode(person["photo"].asString(), &photo)) {
      return Failed("unreadable photo of " + cloud_contacts.back() + " from " + base_url, error);
    }
    if (!photo.empty()) cloud_photos.push_back(PhotoKey(cloud_contacts.back(), photo));
  }
  std::vector<std::string> cloud_groups;
  for (const Json::Value& group : groups) cloud_groups.push_back(group["name"].asString());
  // These numbers describe the source, not the cloud; they tell how much was compared when the
  // reports are empty.
  check->messages = source.size();
  check->calendar_items = appointments.size();
  check->contacts = contacts.size();
  check->photos = photos.size();
  // The returned verdicts are not used, because an empty report says the same as true.
  CompareMail(source, cloud_mail, &check->mail_report);
  CompareKeys(appointments, cloud_events, &check->calendar_report);
  CompareKeys(contacts, cloud_contacts, &check->contact_report);
  CompareKeys(photos, cloud_photos, &check->photo_report);
  CompareGroups(cloud_groups, &check->group_report);
  return true;
}
