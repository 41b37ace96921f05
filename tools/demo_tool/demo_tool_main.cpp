// demo_tool: the helpers of scripts/demo.
//   demo_tool key <service-account-email> <key.json> <public.pem>
//   demo_tool settings <cloud-base-url>
//   demo_tool lab <domain> <template-store> <user>...
//   demo_tool summary
//   demo_tool check <cloud-base-url> <destination-email> <source-store>...
// Settings and databases are the ones of XDG_CONFIG_HOME and XDG_DATA_HOME,
// as the programs find them. "check" reads the cloud's copy of the user's
// mail from the fake cloud's "/_fake/users/<user>/messages" and ends with 1
// when a source message is missing, held twice, or something else is there.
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
             "       demo_tool settings <cloud-base-url>\n"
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

// The MIME text of every message the fake cloud holds for the user.
bool CloudMail(const std::string& base_url, const std::string& user, std::vector<std::string>* messages,
               std::string* error) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return *error = "no HTTP client", false;
  char* escaped = curl_easy_escape(curl, user.c_str(), static_cast<int>(user.size()));
  const std::string url = base_url + "/_fake/users/" + (escaped != nullptr ? escaped : "") + "/messages";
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
  Json::Value list;
  Json::CharReaderBuilder reader;
  std::string parse_error;
  std::istringstream in(body);
  if (!Json::parseFromStream(reader, in, &list, &parse_error) || !list.isArray()) {
    *error = "unreadable listing from " + url;
    return false;
  }
  for (const Json::Value& message : list) messages->push_back(message["bytes"].asString());
  return true;
}

int Check(const std::string& base_url, const std::string& user, const std::vector<std::string>& stores) {
  std::vector<SampleMessage> source;
  std::string error;
  for (const std::string& store : stores) {
    std::vector<SampleFolder> folders;
    if (FAILED(ReadStoreMail(store, &folders, &error))) return Report(error);
    for (const SampleFolder& folder : folders) {
      source.insert(source.end(), folder.messages.begin(), folder.messages.end());
    }
  }
  std::vector<std::string> cloud;
  if (!CloudMail(base_url, user, &cloud, &error)) return Report(error);
  std::vector<std::string> report;
  if (!CompareMail(source, cloud, &report)) {
    std::printf("%s: the cloud's mail differs from the source's:\n", user.c_str());
    for (const std::string& line : report) std::printf("  %s\n", line.c_str());
    return 1;
  }
  std::printf("%s: each of the %zu source messages is held once\n", user.c_str(), source.size());
  return 0;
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
  if (command == "settings" && args.size() == 1) {
    return WriteHostSettings(args[0], &error) ? 0 : Report(error);
  }
  if (command == "lab" && args.size() >= 3) {
    return WriteLabOrganization(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()), &error)
               ? 0
               : Report(error);
  }
  if (command == "summary" && args.empty()) {
    RunSummary summary;
    if (!ReadLatestRunSummary(&summary, &error)) return Report(error);
    std::printf("%s\n", SummaryLine(summary).c_str());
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
