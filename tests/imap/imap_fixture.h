// An IMAP configuration test: the run-configuration fixture (own log path,
// trace, recorded output messages) with the parameters of a valid IMAP run
// and the IMAP configuration over them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "imap_migration/imap_migration_config.h"
#include "migration/engine/migration_params.h"
#include "runconfig/source_fixture.h"

class ImapFixture : public SourceFixture {
 protected:
  // A valid IMAP run over the user names or the file.
  static RefPtr<ServerMigrationParams> ImapParams(const std::u16string& user_names, const std::string& file = "",
                                                  const std::u16string& server_type = u"Dovecot IMAP") {
    RefPtr<ServerMigrationParams> params = Params(user_names, file);
    params->source_server = u"imap.example.com";
    params->imap_server_type = server_type;
    params->imap_port = 143;
    return params;
  }

  static RefPtr<IMAPMigrationConfig> ImapConfig(ServerMigrationParams* params) {
    RefPtr<IMAPMigrationConfig> config;
    EXPECT_EQ(IMAPMigrationConfig::CreateInstance(params, config.Receive()), S_OK);
    return config;
  }

  // Every file the run wrote (not the user lists the test wrote) and every
  // recorded output message, for searching.
  std::string TraceAndOutput() {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file() || entry.path().extension() == ".csv") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const std::string& shown : output_.shown()) text += shown;
    return text;
  }

  // The migration log path of this test program.
  std::string ImapLogPath() const { return folder_.path() + "/logs/imap_config_tests"; }
};
