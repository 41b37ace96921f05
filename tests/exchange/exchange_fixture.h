// An Exchange source test: the run-configuration test's folder, tracer,
// clock and recorded output messages, the real message-store library bound as
// the program binds it, and a lab Exchange organisation of the test's own
// (server "EX01" in the test's data folder) whose mailbox stores are made by
// the mapistore tool:
//   admin      the administrator (home logon and administrator privilege)
//   jdoe       an ordinary mailbox
//   asmith     opens only with administrator privilege
//   denied     refuses both ways
//   shared1, shared2   two entries sharing one SMTP address
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapi/objects/mapi_types.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "runconfig/runconfig_fixture.h"
#include "utilities/core/holders.h"

class IMAPISession;
class ServerMigrationParams;
class IMsgStore;
class IMAPIProp;

namespace exchange_test {

constexpr char kDomain[] = "corp.example";

inline std::string LegacyDn(const std::string& account) {
  return "/o=Corp/ou=Exchange Administrative Group/cn=Recipients/cn=" + account;
}
inline std::u16string WideText(const std::string& text) { return Utf8ToUtf16(text); }

// Runs the mapistore tool with the arguments: its exit status, or -1 when
// it did not exit normally.
int RunTool(std::vector<std::string> args);

struct LabOptions {
  bool home_server = true;
  // The administrator's SMTP address ("admin@corp.example" when empty).
  std::string admin_smtp;
  // Extra top-level members of the organisation file (",\n  ..." form).
  std::string extra;
};

class ExchangeTest : public RunConfigFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the organisation file of "EX01" and its mailbox stores.
  void WriteOrganization(const LabOptions& options = LabOptions());
  std::string DataFolder() const { return folder_.File("data"); }
  std::string ExchangeFolder() const { return folder_.File("data/vorlix-calvane/exchange"); }
  // The autodiscover file of the address for the store library's version.
  std::string AutodiscoverFile(const std::string& address) const;
  void WriteText(const std::string& path, const std::string& text) const;

  // Parameters of a run of the source kind into the domain (JSON service
  // account): server "EX01" and administrator "admin", the Outlook profile
  // "Corp Admin", or the test's "pst" folder (made here).
  RefPtr<ServerMigrationParams> RunParams(int32_t kind);
  // The names of the machine's profiles.
  std::vector<std::string> Profiles();
  // An administrator session over a temporary profile (asserts success).
  RefPtr<IMAPISession> AdminSession(RefPtr<IMsgStore>* admin_store = nullptr);
  // A session of a profile through the bound library.
  RefPtr<IMAPISession> Logon(const std::u16string& profile);
  // The profile's global section, writable.
  RefPtr<IMAPIProp> GlobalSection(IMAPISession* session);

  // Trace lines holding the text.
  size_t TraceCount(const std::string& text) const { return trace_.LinesWith(text).size(); }
  // Output messages starting with the text.
  int MessageCount(const std::string& start) { return output_.CountStartingWith(start); }

  ULONG init_flags_ = 0;
};

}  // namespace exchange_test
