// The IMAP user lists: the file format (password between the first "#" and
// the last ","), when a password may be left out, the name list, and bad
// lists refused whole, each bad line or entry named by place and reason and
// never by its text; and the user-list file connector.
#include <gtest/gtest.h>

#include "imap_fixture.h"
#include "imap_migration/imap_migration_source.h"
#include "imap_migration/imap_settings.h"
#include "imap_migration/imap_user_file_connector.h"
#include "platform/registry.h"
#include "utilities/core/co_task_mem_string.h"
#include "vorlix/transport/product_registry_key.h"

namespace {

// Feeds user lists to the three ways in: the source's parser directly, the configuration's task
// list, and the file connector. In each case a list is taken whole or refused whole, and the tests
// check what exists afterwards: users, tasks, statuses and passwords. Refusals are checked for the
// place and reason they name, and the files and recorded output are searched for passwords that
// must not appear. The parsing helper builds new parameters and a new configuration on each call
// and keeps them in the fixture.
class ImapUserListTest : public ImapFixture {
 protected:
  // Parses the text through a source of a run of that type and login.
  HRESULT Parse(const std::u16string& text, const std::u16string& server_type, bool administrator,
                ImapUserList* users, std::u16string* error) {
    // The file only gives the source a name to be created with; the text under test goes straight
    // to the parser below.
    params_ = ImapParams(u"", WriteFile("users.csv", "x"), server_type);
    config_ = ImapConfig(params_.get());
    // ImapConfig records a failure without ending the test, so the pointer can be null here.
    if (!config_) return E_UNEXPECTED;
    RefPtr<IMAPMigrationSource> source;
    // The login kind is handed over by the caller and not taken from the configuration, so a case
    // can set it without an administrator id or password.
    const HRESULT hr = IMAPMigrationSource::CreateInstance(params_->user_list_file.c_str(), u"", config_.get(),
                                                           administrator, source.Receive());
    if (FAILED(hr)) return hr;
    return source->ParseCsvData(text, users, error);
  }

  RefPtr<ServerMigrationParams> params_;
  RefPtr<IMAPMigrationConfig> config_;
};

// The last three fields are compared only when the result is a success; failing rows leave them
// empty.
struct LineCase {
  const char* name;
  std::u16string text;
  const char16_t* server_type;
  bool administrator;
  HRESULT result;
  std::u16string user;
  std::u16string password;
  std::u16string destination;
};

// The first "#" ends the user and the last "," ends the password: "ann#pa,ss,dest" gives "ann",
// "pa,ss" and "dest". Without a comma the destination is the user. User and destination are
// trimmed, even of the wide blank U+3000, but the password keeps its blanks. A "#" in the first
// column makes a comment, so "#ann#pw" is skipped, while " #pw,dest" with a blank before it is a
// line without a user.
TEST_F(ImapUserListTest, FileLinesOfThePart) {
  // The password may be missing in two situations: with administrator login, or with the mail
  // service's long name in its exact case and a user outside the consumer domains. The domain is
  // compared in any letter case. "ann#,dest" is refused, as an empty password counts as a missing
  // one.
  const LineCase cases[] = {
      {"last comma ends the password", u"ann#pa,ss,dest", u"Dovecot IMAP", false, S_OK, u"ann", u"pa,ss", u"dest"},
      {"no comma: destination is the user", u"ann#secret", u"Dovecot IMAP", false, S_OK, u"ann", u"secret", u"ann"},
      {"no password on an ordinary server", u"ann,dest", u"Dovecot IMAP", false, kImapUserListBadLine, u"", u"", u""},
      {"no password with administrator login", u"ann,dest", u"Cyrus IMAP", true, S_OK, u"ann", u"", u"dest"},
      {"no password, mail service, no domain", u"ann,dest", u"Letro IMAP", false, S_OK, u"ann", u"", u"dest"},
      {"no password, mail service, other domain", u"ann@corp.example,dest", u"Letro IMAP", false, S_OK,
       u"ann@corp.example", u"", u"dest"},
      {"no password, mail service, consumer domain", u"ann@LETRO.vorlix.example,dest", u"Letro IMAP", false,
       kImapUserListBadLine, u"", u"", u""},
      {"no password, long name in other case", u"ann,dest", u"letro imap", false, kImapUserListBadLine, u"", u"", u""},
      {"empty password", u"ann#,dest", u"Dovecot IMAP", false, kImapUserListBadLine, u"", u"", u""},
      {"trimmed names, password kept exactly", u"  ann \t#  p w \t,\u3000dest  ", u"Dovecot IMAP", false,
       S_OK, u"ann", u"  p w \t", u"dest"},
      {"trailing blank of a password without destination", u"ann#pw ", u"Dovecot IMAP", false, S_OK, u"ann",
       u"pw ", u"ann"},
      {"non-ASCII password", u"ann#p\u00e4ss\u20ac,dest", u"Dovecot IMAP", false, S_OK, u"ann", u"p\u00e4ss\u20ac",
       u"dest"},
      {"comments and blanks only", u"# all\r\n   \r\n\t\r\n#ann#pw", u"Dovecot IMAP", false, kImapUserListEmpty, u"", u"", u""},
      {"no user", u" #pw,dest", u"Dovecot IMAP", false, kImapUserListBadLine, u"", u"", u""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImapUserList users;
    std::u16string error;
    ASSERT_EQ(Parse(c.text, c.server_type, c.administrator, &users, &error), c.result);
    if (FAILED(c.result)) {
      // A refused list leaves no users behind but does leave an error text.
      EXPECT_TRUE(users.imap_users.empty());
      EXPECT_FALSE(error.empty());
      // The lists are empty here, so the element checks below must not be reached.
      continue;
    }
    // The test has to end here on any other count, since the lines below read the first elements.
    ASSERT_EQ(users.imap_users.size(), 1u);
    EXPECT_EQ(users.imap_users[0], c.user);
    EXPECT_EQ(users.passwords[0], c.password);
    EXPECT_EQ(users.destinations[0], c.destination);
  }
  ImapUserList users;
  std::u16string error;
  ASSERT_EQ(Parse(u"#only a comment", u"Dovecot IMAP", false, &users, &error), kImapUserListEmpty);
  EXPECT_EQ(error, u"Error in user list CSV. The file is empty or no users were parsed.");
}

TEST_F(ImapUserListTest, ConsumerDomainsAreASetting) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key), ERROR_SUCCESS);
  // The blanks around the names and the empty item between the commas are there to be dropped: two
  // domains remain.
  ASSERT_EQ(key.SetString(kLetroConsumerDomainsValueName, u" home.example , , family.example"), ERROR_SUCCESS);
  std::vector<std::u16string> domains;
  ASSERT_EQ(ImapSettings::GetLetroConsumerDomains(&domains), S_OK);
  EXPECT_EQ(domains, (std::vector<std::u16string>{u"home.example", u"family.example"}));
  ImapUserList users;
  std::u16string error;
  // The setting replaces the built-in list and does not add to it: the configured domain now needs
  // a password, again in any letter case, and the default domain no longer does.
  EXPECT_EQ(Parse(u"ann@Family.Example,dest", u"Letro IMAP", false, &users, &error), kImapUserListBadLine);
  EXPECT_EQ(Parse(u"ann@letro.vorlix.example,dest", u"Letro IMAP", false, &users, &error), S_OK);
  std::u16string host;
  ASSERT_EQ(ImapSettings::GetLetroImapHost(&host), S_OK);
  // No host has been stored yet, so the default is returned.
  EXPECT_EQ(host, kDefaultLetroImapHost);
  ASSERT_EQ(key.SetString(kLetroImapHostValueName, u"imap.127.0.0.1.example"), ERROR_SUCCESS);
  // The host is read again on each call; a value kept from the call above would fail here.
  ASSERT_EQ(ImapSettings::GetLetroImapHost(&host), S_OK);
  EXPECT_EQ(host, u"imap.127.0.0.1.example");
}

// A CRLF file of good lines with one line of each bad kind: every bad line
// is shown with its number, the list fails with the Part's code, and no
// user gets a status or a task.
TEST_F(ImapUserListTest, BadFileLinesAreAllNamedAndNothingIsMade) {
  const std::string file = WriteFile("users.csv",
                                     "ann#pw-ann-9931,ann.dest\r\n"      // 1
                                     "bob#pw-bob-5527\r\n"               // 2
                                     " #pw-nouser-1181,nobody\r\n"       // 3 no user
                                     "carl,carl.dest\r\n"                // 4 no password
                                     "\r\n"                              // 5
                                     "ANN#pw-repeat-7740,other\r\n"      // 6 repeated user
                                     "dave#pw-dave-3319,Ann.Dest\r\n");  // 7 repeated destination
  RefPtr<ServerMigrationParams> params = ImapParams(u"", file);
  RefPtr<IMAPMigrationConfig> config = ImapConfig(params.get());
  ASSERT_TRUE(config);
  std::u16string error;
  EXPECT_EQ(config->CreateTaskList(&error), kImapUserListBadLine);
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
  EXPECT_EQ(config->user_status_count(), 0u);
  CoTaskMemStringW password;
  // Even the user of a good line has no password stored once the list is refused.
  EXPECT_EQ(config->GetPasswordForUser(u"ann", password.Receive()), E_FAIL);
  // Each bad line is named by the file's path and its line number.
  const std::u16string where = params->user_list_file;
  for (const std::u16string& line :
       {where + u", line 3: no IMAP user", where + u", line 4: no password",
        where + u", line 6: repeats the source user of line 1",
        where + u", line 7: repeats the destination address of line 1"}) {
    // The formatted message is compared without its last two characters.
    EXPECT_TRUE(output_.Shows(MessageText(74, line.c_str()).substr(0, MessageText(74, line.c_str()).size() - 2)))
        << Utf16ToUtf8(line);
    EXPECT_NE(error.find(line), std::u16string::npos) << Utf16ToUtf8(line);
  }
  // Exactly four: the good lines and the blank one are not reported.
  EXPECT_EQ(output_.CountStartingWith("Failure: Invalid migration user list"), 4);
  EXPECT_EQ(error.rfind(u"Error in user list CSV file. IMAP users need to be entered", 0), 0u);
  // The writer is detached and the trace stopped before the files are searched. The list file
  // holds these passwords itself, which is why TraceAndOutput passes over .csv files.
  SetGlobalOutputWriter(nullptr);
  trace_.Stop();
  const std::string everything = TraceAndOutput();
  for (const char* secret : {"pw-ann-9931", "pw-bob-5527", "pw-nouser-1181", "pw-repeat-7740", "pw-dave-3319"}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(StatusFiles().empty());
}

TEST_F(ImapUserListTest, GoodFileMakesTasksAndPasswords) {
  // Mixes CRLF and LF line ends and leaves the last line without one. "bob" is also the start of
  // "bob.smith", so the lookups below have to match the whole name.
  const std::string file = WriteFile("users.csv", "ann#pw1,ann.dest\r\nbob#p,w,bob.dest\nbob.smith#x");
  // The parameters are held by a temporary that ends with this statement, so the test depends on
  // the configuration keeping a reference of its own.
  RefPtr<IMAPMigrationConfig> config = ImapConfig(ImapParams(u"", file).get());
  ASSERT_TRUE(config);
  std::u16string error;
  ASSERT_EQ(config->CreateTaskList(&error), S_OK);
  EXPECT_EQ(config->task_list()->GetCount(), 3u);
  EXPECT_EQ(config->user_status_count(), 3u);
  CoTaskMemStringW password;
  ASSERT_EQ(config->GetPasswordForUser(u"bob", password.Receive()), S_OK);
  // The comma inside the password survives, as the last one on the line is the separator.
  EXPECT_EQ(std::u16string(password.get()), u"p,w");
  MigrationUserStatus* status = nullptr;
  ASSERT_EQ(config->GetMigrationUserStatus(u"bob", &status), S_OK);
}

// The number of tasks is also the expected number of user statuses, and an empty message text
// means that none is looked for.
struct NamesCase {
  const char* name;
  const char16_t* names;
  HRESULT result;
  unsigned tasks;
  std::u16string shown;  // message 74's argument, when one
};

TEST_F(ImapUserListTest, NameListEntries) {
  // In a name list both "," and ":" separate entries, so a password cannot hold either, unlike in
  // a file. "ann#p,w:bob#x" falls into "ann#p", "w" and "bob#x", and the second has no "#". The
  // message gives the number of the entry and not its text, because "w" is part of a password.
  const NamesCase cases[] = {
      {"two users", u"ann#pw:bob#pw2", S_OK, 2, u""},
      {"second without '#'", u"ann#pw,bob", kImapUserNamesBad, 0, u"--migration_usernames, entry 2: no '#'"},
      {"password holding a separator", u"ann#p,w:bob#x", kImapUserNamesBad, 0,
       u"--migration_usernames, entry 2: no '#'"},
      {"empty password", u"ann#", kImapUserNamesBad, 0, u"--migration_usernames, entry 1: no password"},
      {"empty user", u"#pw", kImapUserNamesBad, 0, u"--migration_usernames, entry 1: no IMAP user"},
      {"user repeated in other case", u"ann#a:ANN#b", kImapUserNamesBad, 0,
       u"--migration_usernames, entry 2: repeats the source user of entry 1"},
      {"empty pieces skipped", u",,ann#pw::", S_OK, 1, u""},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<IMAPMigrationConfig> config = ImapConfig(ImapParams(c.names).get());
    ASSERT_TRUE(config);
    std::u16string error;
    EXPECT_EQ(config->CreateTaskList(&error), c.result);
    EXPECT_EQ(config->task_list()->GetCount(), c.tasks);
    // Zero for refused lists: the good first entry of a bad list gets no status either.
    EXPECT_EQ(config->user_status_count(), c.tasks);
    if (!c.shown.empty()) {
      EXPECT_TRUE(output_.Shows(MessageText(74, c.shown.c_str()).substr(0, MessageText(74, c.shown.c_str()).size() - 2)));
      EXPECT_EQ(error.rfind(u"Error in user list (--migration_usernames).", 0), 0u);
    }
  }
  SetGlobalOutputWriter(nullptr);
  trace_.Stop();
  const std::string everything = TraceAndOutput();
  // Neither the password's tail "w" nor its head "p" is shown as an entry.
  EXPECT_EQ(everything.find("user list w."), std::string::npos);
  EXPECT_EQ(everything.find("ann#p"), std::string::npos);
}

TEST_F(ImapUserListTest, NoListGivesMessage8) {
  RefPtr<ServerMigrationParams> params = ImapParams(u"");
  RefPtr<IMAPMigrationConfig> config = ImapConfig(params.get());
  ASSERT_TRUE(config);
  std::u16string error;
  // With neither names nor a file the result is S_FALSE, which passes a FAILED check, so a caller
  // has to look for it separately.
  EXPECT_EQ(config->CreateTaskList(&error), S_FALSE);
  EXPECT_EQ(output_.CountStartingWith("Failure: Source for migration user list is not specified!"), 1);
  RefPtr<IMAPMigrationSource> source;
  // The source itself refuses to be created without a file and names; the configuration above
  // reports the same situation as a message.
  EXPECT_EQ(IMAPMigrationSource::CreateInstance(nullptr, u"", config.get(), false, source.Receive()), E_INVALIDARG);
}

TEST_F(ImapUserListTest, ConnectorReadsTheFileOnce) {
  // The literal is split after the byte order mark because a hex escape takes in all hex digits
  // that follow, and the "a" of "ann" is one. The mark must not become part of the first user's
  // name.
  const std::string file = WriteFile("users.csv", "\xEF\xBB\xBF" "ann#pw1,ann.dest\r\nbob#pw2\r\n");
  RefPtr<IMAPMigrationConfig> config = ImapConfig(ImapParams(u"", file).get());
  ASSERT_TRUE(config);
  RefPtr<ImapUserFileConnector> connector;
  ASSERT_EQ(ImapUserFileConnector::CreateInstance(config.get(), connector.Receive()), S_OK);
  const char16_t* first = nullptr;
  const char16_t* password = nullptr;
  // Nothing can be read before Connect has loaded the file.
  EXPECT_EQ(connector->GetFirstImapUserAndPassword(&first, &password), E_FAIL);
  ASSERT_EQ(connector->Connect(), S_OK);
  EXPECT_EQ(std::u16string(connector->GetErrorDescription()), u"Success");
  EXPECT_EQ(connector->current_state(), kConnectorConnected);
  ASSERT_EQ(connector->GetFirstImapUserAndPassword(&first, &password), S_OK);
  EXPECT_EQ(std::u16string(first), u"ann");
  EXPECT_EQ(std::u16string(password), u"pw1");
  const std::vector<std::u16string>* destinations = nullptr;
  ASSERT_EQ(connector->GetVorlixUsers(&destinations), S_OK);
  // The second line names no destination, so the user "bob" stands in for it.
  EXPECT_EQ(*destinations, (std::vector<std::u16string>{u"ann.dest", u"bob"}));
  const char16_t* first_destination = nullptr;
  ASSERT_EQ(connector->GetFirstVorlixUser(&first_destination), S_OK);
  EXPECT_EQ(std::u16string(first_destination), u"ann.dest");
  // A connector is used once: a second Connect is refused while connected and also after
  // Disconnect. Reading the file again takes a new connector.
  EXPECT_EQ(connector->Connect(), E_UNEXPECTED);
  ASSERT_EQ(connector->Disconnect(), S_OK);
  EXPECT_EQ(connector->Connect(), E_UNEXPECTED);
  RefPtr<IMAPMigrationConfig> held;
  ASSERT_EQ(connector->GetIMAPMigrationConfig(held.Receive()), S_OK);
  // The connector hands back the very object it was created with, not a copy.
  EXPECT_EQ(held.get(), config.get());
}

TEST_F(ImapUserListTest, ConnectorListsBadLinesInItsStatus) {
  const std::string file = WriteFile("users.csv", "ann#pw1\r\ncarl\r\nANN#pw3\r\n");
  RefPtr<IMAPMigrationConfig> config = ImapConfig(ImapParams(u"", file).get());
  ASSERT_TRUE(config);
  RefPtr<ImapUserFileConnector> connector;
  ASSERT_EQ(ImapUserFileConnector::CreateInstance(config.get(), connector.Receive()), S_OK);
  EXPECT_EQ(connector->Connect(), kImapUserListBadLine);
  const std::u16string status = connector->GetErrorDescription();
  EXPECT_NE(status.find(u", line 2: no password"), std::u16string::npos);
  EXPECT_NE(status.find(u", line 3: repeats the source user of line 1"), std::u16string::npos);
  EXPECT_EQ(status.find(u"pw3"), std::u16string::npos);
  EXPECT_NE(connector->current_state(), kConnectorConnected);
  const char16_t* first = nullptr;
  EXPECT_EQ(connector->GetFirstVorlixUser(&first), E_FAIL);

  // This run has its users in the name list and no file, and the connector reads files only, so
  // Connect fails.
  RefPtr<IMAPMigrationConfig> without_file = ImapConfig(ImapParams(u"ann#pw").get());
  ASSERT_EQ(ImapUserFileConnector::CreateInstance(without_file.get(), connector.Receive()), S_OK);
  EXPECT_EQ(connector->Connect(), E_FAIL);
  RefPtr<ImapUserFileConnector> cancelled;
  ASSERT_EQ(ImapUserFileConnector::CreateInstance(config.get(), cancelled.Receive()), S_OK);
  // Cancelled before it connects, the connector gives E_ABORT and not the bad-line code that this
  // same file gave above.
  cancelled->Cancel();
  EXPECT_EQ(cancelled->Connect(), E_ABORT);
}

}  // namespace
