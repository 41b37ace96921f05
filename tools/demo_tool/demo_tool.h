// The demo's helpers, each one sub-command of demo_tool: a service-account
// key, the cloud host settings, the lab organisation's mailboxes, a run's
// summary from the master database and the check of the cloud's copy
// against the source's mail, calendar items and contacts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sample_store.h"

namespace Json {
class Value;
}  // namespace Json

// A new RSA key: the service account's JSON key file (0600) and the public
// key in PEM for the fake cloud. False with *error set on failure.
bool WriteServiceAccountKey(const std::string& email, const std::string& json_path, const std::string& public_path,
                            std::string* error);

// The cloud hosts in the user's settings, each pair a setting's name
// ("ApiBaseUrl", "OAuthTokenUrl", "CalendarApiBaseUrl", "PeopleApiBaseUrl",
// "ContactsFeedBaseUrl") and its http or https URL; any other name or value
// is refused before anything is written for it.
bool WriteServiceSettings(const std::vector<std::pair<std::string, std::string>>& settings, std::string* error);
// Every service at base_url, the token endpoint at base_url + "/token".
bool WriteHostSettings(const std::string& base_url, std::string* error);

// The organisation file of server "EX01" in the lab folder with the
// administrator "admin" and the users, each mailbox a copy of the template
// store; the users' addresses are at the domain.
bool WriteLabOrganization(const std::string& domain, const std::string& template_store,
                          const std::vector<std::string>& users, std::string* error);

// The latest run of the master database.
struct RunSummary {
  int users = 0;
  int migrated = 0;
  // Messages that failed, plus users whose estimation or migration failed.
  int failures = 0;
  int calendar_migrated = 0;
  int calendar_failures = 0;
  int contacts_migrated = 0;
  int contact_failures = 0;
};
bool ReadLatestRunSummary(RunSummary* summary, std::string* error);
// "users: N, messages migrated: M, failures: F"
std::string SummaryLine(const RunSummary& summary);
// "calendar items migrated: M, failures: F"
std::string CalendarSummaryLine(const RunSummary& summary);
// "contacts migrated: M, failures: F"
std::string ContactSummaryLine(const RunSummary& summary);

// The identity a message is matched by: "id <Message-ID>" when the ID is
// one of the source's own, else "subject <Subject>" (items without a
// Message-ID get a new one on every conversion).
std::string MatchKey(const std::string& mime, const std::set<std::string>& source_ids);
std::string SourceKey(const SampleMessage& message);

// Compares the source's mail with the messages the cloud holds for one
// user: every source message must be there exactly once and nothing else.
// Lines describing each difference go to *report; true when there is none.
bool CompareMail(const std::vector<SampleMessage>& source, const std::vector<std::string>& cloud,
                 std::vector<std::string>* report);
// The same for any items by their keys: each source key held as often in
// the cloud as in the source, and no other.
bool CompareKeys(const std::vector<std::string>& source, const std::vector<std::string>& cloud,
                 std::vector<std::string>* report);

// The keys calendar items and contacts are matched by: an event by its
// summary and an appointment by its subject ("event \"<text>\""); a person by
// its first name's unstructured or display name (else given and family
// name) and a contact by its display name ("contact \"<text>\"").
std::string EventKey(const Json::Value& event);
std::string AppointmentKey(const SampleItem& item);
std::string PersonKey(const Json::Value& person);
std::string ContactKey(const SampleItem& item);
// The key of a contact's picture: the contact's key with the picture's size
// and SHA-256 digest ("photo of contact \"<text>\": <n> bytes, sha256 <hex>").
std::string PhotoKey(const std::string& contact_key, const std::string& photo);
// The differences of the cloud's contact groups (their names) from what a
// migration makes of the source's distribution lists: no group at all, since
// distribution lists stay in the source. True when there is none.
bool CompareGroups(const std::vector<std::string>& cloud_groups, std::vector<std::string>* report);

// The check of the cloud's copy of one user against the source stores: the
// source's counts per data type and the differences found (each source item
// held once and nothing else; each contact's picture on its person; no
// contact group).
struct CloudCopyCheck {
  size_t messages = 0;
  size_t calendar_items = 0;
  size_t contacts = 0;
  size_t photos = 0;
  size_t distribution_lists = 0;
  std::vector<std::string> mail_report;
  std::vector<std::string> calendar_report;
  std::vector<std::string> contact_report;
  std::vector<std::string> photo_report;
  std::vector<std::string> group_report;
};
// Reads the source's mail, calendar items, contacts with their pictures and
// distribution lists from the stores (PSTs opened in place) and the cloud's
// copy from the fake cloud's read-outs at base_url
// ("/_fake/users/<user>/messages", "/_fake/calendar/<user>",
// "/_fake/people/<user>", "/_fake/contactGroups/<user>") and compares them.
// False with *error set when a store or a read-out cannot be read.
bool CheckCloudCopy(const std::string& base_url, const std::string& user, const std::vector<std::string>& stores,
                    CloudCopyCheck* check, std::string* error);
