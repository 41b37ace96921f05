// A service (or a proxy or firewall before it) that echoes the request's
// headers in its answer: the bearer token it echoes reaches no file of the
// run (the user's and the master database, the trace, the status file, the
// output lines) and no page Dashery serves for the run, whether the import
// is refused (400) or answered 200 with an HTML page.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "mailupload/mail_upload_fixture.h"
#include "support/served_report_pages.h"

namespace {

// Every file under the folder whose bytes hold the text, as UTF-8 or as
// UTF-16LE.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

TEST_F(MailUploadTest, EchoedCredentialsReachNoFileOfTheRun) {
  PrepareRun(Mailbox(1, 2));
  // The run's user is listed in the master database, failed, as the engine
  // lists it, so that the report pages show the user's failures.
  {
    RefPtr<SqliteDatabase> master = OpenTestDatabase(MasterPath());
    ASSERT_TRUE(master);
    const std::string listed = "INSERT INTO MigrationUsers (MigrationId, Username, MigrationStatus) VALUES (" +
                               std::to_string(config_->migration_id()) + ", '" + Address(1) + "', 6)";
    QueryInt(master.get(), listed.c_str());
  }
  ASSERT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers"), 1);
  ASSERT_EQ(MasterInt("SELECT COUNT(*) FROM Migrations"), 1);
  fake_cloud::Response refused = fake_cloud::Response::Status(400, "Bad request. You sent:\r\n");
  refused.echo_request_headers = true;
  fake_cloud::Response page = fake_cloud::Response::Status(200, "<html><pre>");
  page.echo_request_headers = true;
  page.WithHeader("Content-Type", "text/html");
  cloud_.Script("POST", kImportPath, refused, 1);
  cloud_.Script("POST", kImportPath, page, 1);
  Upload();
  std::string token;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    if (request.path == kImportPath) token = request.HeaderValue("Authorization");
  }
  ASSERT_EQ(token.rfind("Bearer ", 0), 0u) << token;
  token = token.substr(7);
  ASSERT_GT(token.size(), 16u);
  // The refusal is kept with its message, the credential left out.
  const std::string kept = UserDbText("SELECT Response FROM FailedMessages");
  EXPECT_NE(kept.find("Authorization: <redacted>"), std::string::npos) << kept;
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3"), 1);
  EXPECT_EQ(StatusXml().find(token), std::string::npos);
  for (const std::string& line : output_.shown()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  // Nor does any report page, the failed message's pages among them, which
  // show the refusal with the credential left out.
  const std::map<std::string, std::string> pages = ServedReportPages();
  size_t showing_refusal = 0;
  for (const auto& [link, html] : pages) {
    EXPECT_EQ(html.find(token), std::string::npos) << link;
    if (html.find("You sent:") != std::string::npos) ++showing_refusal;
  }
  EXPECT_GT(showing_refusal, 0u) << pages.size() << " pages";
  // The page answered 200 is traced as the service's text, redacted too
  // (the trace is read last: reading it ends the tracer).
  const std::string trace = trace_.Text();
  EXPECT_NE(trace.find("The import was answered 200 without the imported message's id"), std::string::npos);
  EXPECT_NE(trace.find("Authorization: <redacted>"), std::string::npos);
  EXPECT_EQ(FilesHolding(folder_.path(), token), std::vector<std::string>());
}

}  // namespace
