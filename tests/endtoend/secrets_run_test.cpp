// Whole runs that fail at the login leave no secret behind: key files that
// are nearly right and a token answer that is not quite a token answer,
// with every trace level on; no file the runs wrote holds the private key
// or the access token.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <sstream>

#include "endtoend/endtoend_fixture.h"

namespace endtoend {
namespace {

class SecretsRunTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
    AddPstUser("alice");
    // Every level and category of the child's trace.
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder_.File("config/vorlix-calvane/registry"));
    RegistryKey tracing;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser,
                                                 u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing", &tracing));
    const DWORD level = tracing.SetDword(u"Level", 0xFF);
    const DWORD categories = tracing.SetDword(u"Categories", 0xFFFFFFFF);
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
    ASSERT_EQ(ERROR_SUCCESS, level);
    ASSERT_EQ(ERROR_SUCCESS, categories);
  }

  // The texts that must appear in no file: the PEM markers and each line of
  // the key's body.
  std::vector<std::string> KeyMaterial() const {
    Json::Value document;
    std::istringstream in(FileText(KeyPath()));
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << errors;
    const std::string pem = document["private_key"].asString();
    std::vector<std::string> material = {"PRIVATE KEY"};
    std::istringstream lines(pem);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() >= 40 && line.find("-----") == std::string::npos) material.push_back(line.substr(0, 40));
    }
    EXPECT_GE(material.size(), 10u);
    return material;
  }

  // The path and text of every file below the test's folder but the key
  // files the test gave the runs.
  std::vector<std::pair<std::string, std::string>> WrittenFiles(const std::vector<std::string>& inputs) const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      if (path == KeyPath() || path == folder_.File("key.pub.pem")) continue;
      if (std::find(inputs.begin(), inputs.end(), path) != inputs.end()) continue;
      files.emplace_back(path, FileText(path));
    }
    return files;
  }

  // Each secret that some written file holds, with the file.
  std::vector<std::string> Leaks(const std::vector<std::string>& secrets, const std::vector<std::string>& inputs) {
    std::vector<std::string> leaks;
    for (const auto& [path, text] : WrittenFiles(inputs)) {
      for (const std::string& secret : secrets) {
        if (text.find(secret) != std::string::npos) leaks.push_back(secret.substr(0, 16) + "... in " + path);
      }
    }
    return leaks;
  }
};

TEST_F(SecretsRunTest, MalformedKeyFilesLeaveNoKeyInAnyFile) {
  Json::Value document;
  {
    std::istringstream in(FileText(KeyPath()));
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << errors;
  }
  const Json::StreamWriterBuilder writer;
  std::string trailing_comma = Json::writeString(writer, document);
  trailing_comma.insert(trailing_comma.rfind('}'), ",");
  Json::Value no_client_id = document;
  no_client_id.removeMember("client_id");
  Json::Value numeric_client_id = document;
  numeric_client_id["client_id"] = Json::UInt64{100000000000};
  Json::Value no_type = document;
  no_type.removeMember("type");
  const std::pair<const char*, std::string> shapes[] = {
      {"trailing-comma", trailing_comma},
      {"no-client-id", Json::writeString(writer, no_client_id)},
      {"numeric-client-id", Json::writeString(writer, numeric_client_id)},
      {"no-type", Json::writeString(writer, no_type)},
  };
  std::vector<std::string> inputs;
  for (const auto& [name, text] : shapes) {
    SCOPED_TRACE(name);
    const std::string path = folder_.File(std::string(name) + ".json");
    inputs.push_back(path);
    std::ofstream(path, std::ios::binary) << text;
    std::vector<std::string> args = PstArgs("alice");
    const auto key_flag = std::find(args.begin(), args.end(), "-service_account_json_path");
    ASSERT_NE(args.end(), key_flag);
    *(key_flag + 1) = path;
    const ProgramRun run = Mivex(args);
    // The key file is refused (0x80041013) for the user.
    EXPECT_NE(std::string::npos,
              run.output.find("Failure: While migrating user=alice to Vorlix user=alice@e2e.example Error: 80041013"))
        << run.output;
  }
  // The runs stopped at the key: nothing reached the service, and each said
  // why in its trace.
  EXPECT_EQ(0u, cloud_.RequestCount());
  EXPECT_NE(std::string::npos, TraceText().find("the input holds secrets and is not traced"));
  EXPECT_EQ(std::vector<std::string>(), Leaks(KeyMaterial(), inputs));
}

TEST_F(SecretsRunTest, BadTokenAnswersLeaveNoTokenInAnyFile) {
  const std::vector<std::string> tokens = {"tok-E2E-without-type-7f3a", "tok-E2E-text-expiry-91c2"};
  cloud_.Script("POST", "/token",
                fake_cloud::Response::Status(200, R"({"access_token":")" + tokens[0] + R"(","expires_in":3600})"), 500);
  const ProgramRun first = Mivex(PstArgs("alice"));
  EXPECT_NE(0u, cloud_.RequestCount());
  cloud_.Script("POST", "/token",
                fake_cloud::Response::Status(200, R"({"access_token":")" + tokens[1] +
                                                      R"(","token_type":"Bearer","expires_in":"3600"})"),
                500);
  // The first script may still have answers left: the second run gets them
  // first, and the scan covers both tokens either way.
  const ProgramRun second = Mivex(PstArgs("alice"));
  EXPECT_EQ(0u, cloud_.Messages(Address("alice")).size()) << first.output << second.output;
  std::vector<std::string> secrets = tokens;
  for (const std::string& material : KeyMaterial()) secrets.push_back(material);
  EXPECT_EQ(std::vector<std::string>(), Leaks(secrets, {}));
  EXPECT_NE(std::string::npos, TraceText().find("the input holds secrets and is not traced"));
}

}  // namespace
}  // namespace endtoend
