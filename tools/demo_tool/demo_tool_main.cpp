// demo_tool: the helpers of scripts/demo.
//   demo_tool key <service-account-email> <key.json> <public.pem>
//   demo_tool settings <cloud-base-url> | <SettingName=URL>...
//   demo_tool lab <domain> <template-store> <user>...
//   demo_tool summary
//   demo_tool check <cloud-base-url> <destination-email> <source-store>...
// Settings and databases are the ones of XDG_CONFIG_HOME and XDG_DATA_HOME,
// as the programs find them. "settings" takes the lines fake_cloud_server
// --print-urls prints. "summary" prints the latest run's figures per data
// type. "check" reads the cloud's copy of the user's mail, calendar items and
// contacts from the fake cloud's read-outs ("/_fake/users/<user>/messages",
// "/_fake/calendar/<user>", "/_fake/users/<user>/items") and ends with 1 when
// a source item is missing, held twice, or something else is there.
#include <curl/curl.h>
#include <json/json.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "demo_tool.h"
#include "sample_store.h"

namespace {

int Usage() {
  std::fputs("usage: demo_tool key <service-account-email> <key.json> <public.pem>\n"
             "       demo_tool settings <cloud-base-url> | <SettingName=URL>...\n"
             "       demo_tool lab <domain> <template-store> <user>...\n"
             "       demo_tool summary\n"
             "       demo_tool check <cloud-base-url> <destination-email> <source-store>...\n",
             stderr);
  return 2;
}

int Report(const std::string& error) {
  std::fprintf(stderr, "demo_tool: %s\n", error.c_str());
  return 1;
}

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The JSON array the fake cloud's read-out holds for the user.
bool CloudList(const std::string& base_url, const std::string& prefix, const std::string& user,
               const std::string& suffix, Json::Value* list, std::string* error) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return *error = "no HTTP client", false;
  char* escaped = curl_easy_escape(curl, user.c_str(), static_cast<int>(user.size()));
  const std::string url = base_url + prefix + (escaped != nullptr ? escaped : "") + suffix;
  curl_free(escaped);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK || status != 200) {
    *error = "cannot read " + url + " (" + curl_easy_strerror(result) + ", status " + std::to_string(status) + ")";
    return false;
  }
  Json::CharReaderBuilder reader;
  std::string parse_error;
  std::istringstream in(body);
  if (!Json::parseFromStream(reader, in, list, &parse_error) || !list->isArray()) {
    *error = "unreadable listing from " + url;
    return false;
  }
  return true;
}

// Prints the outcome of one data type's comparison; false when they differ.
bool ReportComparison(const std::string& user, const char* what, size_t count, bool same,
                      const std::vector<std::string>& report) {
  if (!same) {
    std::printf("%s: the cloud's %s differ from the source's:\n", user.c_str(), what);
    for (const std::string& line : report) std::printf("  %s\n", line.c_str());
    return false;
  }
  std::printf("%s: each of the %zu source %s is held once\n", user.c_str(), count, what);
  return true;
}

int Check(const std::string& base_url, const std::string& user, const std::vector<std::string>& stores) {
  std::vector<SampleMessage> source;
  std::vector<std::string> appointments;
  std::vector<std::string> contacts;
  std::string error;
  for (const std::string& store : stores) {
    std::vector<SampleFolder> folders;
    if (FAILED(ReadStoreMail(store, &folders, &error))) return Report(error);
    for (const SampleFolder& folder : folders) {
      source.insert(source.end(), folder.messages.begin(), folder.messages.end());
    }
    std::vector<SampleItem> items;
    if (FAILED(ReadStoreItems(store, {"IPM.Appointment", "IPM.Contact"}, &items, &error))) return Report(error);
    for (const SampleItem& item : items) {
      if (item.message_class.rfind("IPM.Appointment", 0) == 0) {
        appointments.push_back(AppointmentKey(item));
      } else {
        contacts.push_back(ContactKey(item));
      }
    }
  }
  Json::Value messages;
  Json::Value events;
  Json::Value items;
  if (!CloudList(base_url, "/_fake/users/", user, "/messages", &messages, &error) ||
      !CloudList(base_url, "/_fake/calendar/", user, "", &events, &error) ||
      !CloudList(base_url, "/_fake/users/", user, "/items", &items, &error)) {
    return Report(error);
  }
  std::vector<std::string> cloud_mail;
  for (const Json::Value& message : messages) cloud_mail.push_back(message["bytes"].asString());
  std::vector<std::string> cloud_events;
  for (const Json::Value& event : events) cloud_events.push_back(EventKey(event));
  std::vector<std::string> cloud_contacts;
  for (const Json::Value& item : items) {
    if (item["kind"].asString() == "person") cloud_contacts.push_back(PersonKey(item["item"]));
  }
  std::vector<std::string> mail_report;
  std::vector<std::string> calendar_report;
  std::vector<std::string> contact_report;
  const bool mail_same = CompareMail(source, cloud_mail, &mail_report);
  const bool calendar_same = CompareKeys(appointments, cloud_events, &calendar_report);
  const bool contacts_same = CompareKeys(contacts, cloud_contacts, &contact_report);
  bool all = ReportComparison(user, "messages", source.size(), mail_same, mail_report);
  all = ReportComparison(user, "calendar items", appointments.size(), calendar_same, calendar_report) && all;
  all = ReportComparison(user, "contacts", contacts.size(), contacts_same, contact_report) && all;
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  std::string error;
  if (command == "key" && args.size() == 3) {
    return WriteServiceAccountKey(args[0], args[1], args[2], &error) ? 0 : Report(error);
  }
  if (command == "settings" && args.size() == 1 && args[0].find('=') == std::string::npos) {
    return WriteHostSettings(args[0], &error) ? 0 : Report(error);
  }
  if (command == "settings" && !args.empty()) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const std::string& arg : args) {
      const size_t equals = arg.find('=');
      if (equals == std::string::npos) return Usage();
      settings.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
    }
    return WriteServiceSettings(settings, &error) ? 0 : Report(error);
  }
  if (command == "lab" && args.size() >= 3) {
    return WriteLabOrganization(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()), &error)
               ? 0
               : Report(error);
  }
  if (command == "summary" && args.empty()) {
    RunSummary summary;
    if (!ReadLatestRunSummary(&summary, &error)) return Report(error);
    for (const std::string& line : {SummaryLine(summary), CalendarSummaryLine(summary), ContactSummaryLine(summary)}) {
      std::printf("summary: %s\n", line.c_str());
    }
    return 0;
  }
  if (command == "check" && args.size() >= 3) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = Check(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    curl_global_cleanup();
    return status;
  }
  return Usage();
}
