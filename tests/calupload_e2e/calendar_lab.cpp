/*
 * Builds the mailbox stores and the organisation description for a test run. One pass over the
 * account list picks each account's store text, has the mapistore tool import it into a database,
 * and collects a matching mailbox entry. The entries are written to ex01.json last, after every
 * import was tried.
 */
#include "calupload_e2e/calendar_lab.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>

#include "calsync/calendar_fixture.h"
#include "endtoend/mivex_child.h"

namespace calupload_e2e {

std::vector<std::string> WriteCalendarLab(const std::string& exchange_folder, const std::string& work_folder,
                                          const std::string& domain, const std::vector<std::string>& users,
                                          const std::string& fixture_text, const std::string& room_text) {
  std::filesystem::create_directories(exchange_folder);
  Json::Value mailboxes(Json::arrayValue);
  // The administrator must stay first, because the return skips the first element: users {"u1"}
  // give {"room", "u1"}.
  std::vector<std::string> accounts = {"admin", "room"};
  accounts.insert(accounts.end(), users.begin(), users.end());
  const std::string user_document = fixture_text.empty() ? ExpandedCalendarFixture("mailbox.json") : fixture_text;
  for (const std::string& account : accounts) {
    std::string document = "{\"default_folders\": true}\n";
    if (account == "room") document = room_text.empty() ? ExpandedCalendarFixture("room_mailbox.json") : room_text;
    if (account != "admin" && account != "room") document = user_document;
    // Paths come from the account name alone, so user names must be distinct and differ from
    // "admin" and "room".
    const std::string failed = endtoend::ImportMailboxStore(
        MAPISTORE_TOOL, document, work_folder + "/" + account + ".json", exchange_folder + "/" + account + ".db");
    // A failed import fails the test without stopping the loop; the account is still listed and
    // returned.
    EXPECT_EQ("", failed) << account;
    Json::Value mailbox;
    mailbox["account"] = account;
    mailbox["smtp"] = account + "@" + domain;
    mailbox["display_name"] = "User " + account;
    mailbox["legacy_dn"] = "/o=E2E/ou=Exchange Administrative Group/cn=Recipients/cn=" + account;
    mailbox["store"] = account + ".db";
    if (account == "admin") {
      mailbox["rights"]["home_logon"] = true;
      mailbox["rights"]["admin_privilege"] = true;
    }
    mailboxes.append(mailbox);
  }
  Json::Value organization;
  organization["version"] = "15.1.2242.4";
  organization["home_server"] = "EX01";
  organization["mailboxes"] = mailboxes;
  // The temporary stream closes when this statement ends, so the file is written out before the
  // function returns.
  std::ofstream(exchange_folder + "/ex01.json") << Json::writeString(Json::StreamWriterBuilder(), organization) << "\n";
  return std::vector<std::string>(accounts.begin() + 1, accounts.end());
}

}  // namespace calupload_e2e
