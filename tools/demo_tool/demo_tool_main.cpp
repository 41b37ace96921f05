// demo_tool: the helpers of scripts/demo.
//   demo_tool key <service-account-email> <key.json> <public.pem>
//   demo_tool settings <cloud-base-url> | <SettingName=URL>...
//   demo_tool lab <domain> <template-store> <user>...
//   demo_tool summary
//   demo_tool check <cloud-base-url> <destination-email> <source-store>...
// Settings and databases are the ones of XDG_CONFIG_HOME and XDG_DATA_HOME,
// as the programs find them. "settings" takes the lines fake_cloud_server
// --print-urls prints. "summary" prints the latest run's figures per data
// type. "check" reads the cloud's copy of the user's mail, calendar items,
// contacts and their photos from the fake cloud's read-outs
// ("/_fake/users/<user>/messages", "/_fake/calendar/<user>",
// "/_fake/people/<user>", "/_fake/contactGroups/<user>") and ends with 1 when
// a source item or photo is missing, held twice, or something else is there,
// or when the cloud holds a contact group (distribution lists stay in the
// source).
#include <curl/curl.h>

#include <cstdio>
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

// Prints the outcome of one data type's comparison; false when they differ.
bool ReportComparison(const std::string& user, const char* what, size_t count,
                      const std::vector<std::string>& report) {
  if (!report.empty()) {
    std::printf("%s: the cloud's %s differ from the source's %zu:\n", user.c_str(), what, count);
    for (const std::string& line : report) std::printf("  %s\n", line.c_str());
    return false;
  }
  std::printf("%s: each of the %zu source %s is held once\n", user.c_str(), count, what);
  return true;
}

int Check(const std::string& base_url, const std::string& user, const std::vector<std::string>& stores) {
  CloudCopyCheck check;
  std::string error;
  if (!CheckCloudCopy(base_url, user, stores, &check, &error)) return Report(error);
  bool all = ReportComparison(user, "messages", check.messages, check.mail_report);
  all = ReportComparison(user, "calendar items", check.calendar_items, check.calendar_report) && all;
  all = ReportComparison(user, "contacts", check.contacts, check.contact_report) && all;
  all = ReportComparison(user, "contact photos", check.photos, check.photo_report) && all;
  if (check.group_report.empty()) {
    std::printf("%s: no contact group in the cloud; the source's %zu distribution lists stay in the source\n",
                user.c_str(), check.distribution_lists);
  } else {
    std::printf("%s: the cloud holds contact groups, which a migration never makes:\n", user.c_str());
    for (const std::string& line : check.group_report) std::printf("  %s\n", line.c_str());
    all = false;
  }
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
