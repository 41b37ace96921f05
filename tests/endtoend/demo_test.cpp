// The demo script over this build: its runs, their summaries and checks,
// then Dashery serving every run until it is stopped.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "endtoend/endtoend_fixture.h"

namespace endtoend {
namespace {

using DemoTest = EndToEndTest;

// The PSTs the demo takes: outlook-mail.pst alone, whose every item the
// store layer reads, so that each figure below is exact.
std::string DemoFixtures(const TempFolder& folder) {
  const std::string fixtures = folder.File("fixtures");
  fs::create_directories(fixtures);
  fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + kMailFixture, fixtures + "/" + kMailFixture);
  return "MIVEX_DEMO_FIXTURES=" + fixtures;
}

TEST_F(DemoTest, EveryRunMigratesEverySourceItemOnceAndTheRerunUploadsNothing) {
  if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  ASSERT_TRUE(fs::exists(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + kMailFixture));
  const std::string script = std::string(MIVEX_SOURCE_DIR) + "/scripts/demo";
  const std::string fixtures = DemoFixtures(folder_);
  ProgramRun run;
  // A run that met another checkout's guard is tried again.
  for (int attempt = 0; attempt < 6; ++attempt) {
    // The whole demo, its runs one after another, in the tests' turn.
    const test_child::ProgramTurn turn;
    const std::string file = folder_.File("demo" + std::to_string(attempt) + ".txt");
    const pid_t child =
        Spawn(script, {"--no-build", "--build-dir", MIVEX_BUILD_DIR, "--no-serve"}, file, {fixtures});
    ASSERT_GT(child, 0);
    run.exit_code = Wait(child);
    run.output = FileText(file);
    if (run.output.find(kOnlyOneInstance) == std::string::npos) break;
  }
  EXPECT_EQ(0, run.exit_code) << run.output;
  // The lab run: per user 12 messages, 4 calendar items (a weekly series
  // with changed and cancelled occurrences, an all-day event, a meeting
  // with attendees), 3 contacts (one with a photo, which reaches its
  // person) and a distribution list of two of them, which stays behind.
  for (const char* text : {"Validating Vorlix Tessaly user configuration information -- Success",
                           "summary: users: 3, messages migrated: 36, failures: 0",
                           "summary: calendar items migrated: 12, failures: 0",
                           "summary: contacts migrated: 9, failures: 0",
                           "carla@demo.example: each of the 4 source calendar items is held once",
                           "carla@demo.example: each of the 3 source contacts is held once",
                           "carla@demo.example: each of the 1 source contact photos is held once",
                           "carla@demo.example: no contact group in the cloud; the source's 1 distribution lists stay "
                           "in the source",
                           "summary: users: 1, messages migrated: 14, failures: 0",
                           "alice@demo.example: each of the 14 source messages is held once",
                           "alice@demo.example: each of the 1 source calendar items is held once",
                           "alice@demo.example: each of the 1 source contacts is held once",
                           "alice@demo.example: no contact group in the cloud; the source's 0 distribution lists stay "
                           "in the source",
                           "Start: Now migrating user=ana", "serve the reports again with:"}) {
    EXPECT_NE(std::string::npos, run.output.find(text)) << text;
  }
  EXPECT_EQ(std::string::npos, run.output.find("Diagnostics ended with failures")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("differ")) << run.output;
  // The third run, over the lab organisation again, uploads nothing.
  const size_t third = run.output.find("third run");
  ASSERT_NE(std::string::npos, third);
  for (const char* text : {"summary: users: 3, messages migrated: 0, failures: 0",
                           "summary: calendar items migrated: 0, failures: 0",
                           "summary: contacts migrated: 0, failures: 0"}) {
    EXPECT_NE(std::string::npos, run.output.find(text, third)) << text;
  }
}

// The check against a cloud that holds none of the sample mailbox's
// contacts but a contact group names each missing contact, the missing
// photo of the one with a picture and the group, and counts the source's
// distribution list.
TEST_F(DemoTest, TheCheckNamesEachMissingContactAndPhotoAndEveryContactGroup) {
  const std::string store = folder_.File("sample.db");
  fs::copy_file(std::string(MIVEX_BUILD_DIR) + "/data/sample_mailbox.db", store);
  const std::string user = Address("carla");
  world_.AddUser(user);
  world_.people().AddGroup(user, "Partners");
  CloudCopyCheck check;
  std::string error;
  ASSERT_TRUE(CheckCloudCopy(cloud_.BaseUrl(), user, {store}, &check, &error)) << error;
  EXPECT_EQ(3u, check.contacts);
  EXPECT_EQ(1u, check.photos);
  EXPECT_EQ(1u, check.distribution_lists);
  EXPECT_EQ((std::vector<std::string>{"contact \"Ines Braun\": 1 in the source, 0 in the cloud",
                                      "contact \"Tomás Ruiz\": 1 in the source, 0 in the cloud",
                                      "contact \"Élodie Bernard\": 1 in the source, 0 in the cloud"}),
            check.contact_report);
  // The picture's bytes as the sample mailbox document names them.
  const std::string photo = FileText(std::string(MIVEX_SOURCE_DIR) + "/data/sample_mailbox/photos/tomas_ruiz.jpg");
  ASSERT_FALSE(photo.empty());
  EXPECT_EQ(std::vector<std::string>{PhotoKey("contact \"Tomás Ruiz\"", photo) + ": 1 in the source, 0 in the cloud"},
            check.photo_report);
  EXPECT_EQ(std::vector<std::string>{"contact group \"Partners\": a migration makes none, 1 in the cloud"},
            check.group_report);
}

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The body of a GET on 127.0.0.1; "" on failure.
std::string Get(int port, const std::string& path) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::string();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok ? body : std::string();
}

TEST_F(DemoTest, DasheryServesTheReportsOfBothRunsUntilStopped) {
  if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  constexpr char kServing[] = "Dashery is serving http://127.0.0.1:";
  // The demo's runs one after another, in the tests' turn.
  const test_child::ProgramTurn turn;
  const std::string file = folder_.File("serve.txt");
  const pid_t child = Spawn(std::string(MIVEX_SOURCE_DIR) + "/scripts/demo",
                            {"--no-build", "--build-dir", MIVEX_BUILD_DIR, "--port", "0", "--data-dir",
                             folder_.File("demo")},
                            file, {DemoFixtures(folder_)});
  ASSERT_GT(child, 0);
  int port = 0;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (port == 0 && std::chrono::steady_clock::now() < end && waitpid(child, &status, WNOHANG) == 0) {
    const std::string out = FileText(file);
    const size_t at = out.rfind(kServing);
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      port = std::atoi(out.c_str() + at + sizeof(kServing) - 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(0, port) << FileText(file);
  const std::string page = Get(port, "/main.html?run_id=0");
  // Every run, aggregated: 3 x 12 lab messages and the PST's 14 (the rerun
  // adds none).
  EXPECT_NE(std::string::npos, page.find("Total Mail Messages Migrated: 50")) << page;
  // The script's process is Dashery now: SIGTERM ends it normally.
  ASSERT_EQ(0, kill(child, SIGTERM));
  EXPECT_EQ(0, Wait(child)) << FileText(file);
}

}  // namespace
}  // namespace endtoend
