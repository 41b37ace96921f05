// A lab Exchange organisation in a test's own folder: its mailbox stores,
// its organisation file, Exchange profiles over it, and readers of the
// sections, tables and address books the tests check.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/profile/profile_interfaces.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/holders.h"

namespace lab_test {

// Trace lines of the store layer.
void CaptureTrace(const char* line);
std::vector<std::string> TakeTraces();

struct Mailbox {
  std::string account;
  std::string rights;  // JSON members of "rights", may be empty
};

// A mailbox's names in the organisation ("Lab" unless named): its legacy DN
// and its SMTP address at "<organisation in lower case>.example".
std::string LegacyDn(const std::string& account, const std::string& organization = "Lab");
std::string Smtp(const std::string& account, const std::string& organization = "Lab");

class LabExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string ExchangeFolder() const { return folder_.File("data/vorlix-calvane/exchange"); }
  // Creates each mailbox's store (with its IPM subtree) and the public
  // folders' store, and writes the organisation file of the server with the
  // extra top-level members given. Organisations of several servers share
  // the folder, so their accounts must differ; they share the public store.
  void WriteOrganization(const std::vector<Mailbox>& mailboxes, const std::string& extra = std::string(),
                         bool home_server = true, const std::string& server = "EX01",
                         const std::string& organization = "Lab");
  void WriteFile(const std::string& name, const std::string& text);
  std::string ReadFile(const std::string& path) const;

  RefPtr<IProfAdmin> Admin();
  // A profile with one MSEMS service; returns ConfigureMsgService's result.
  HRESULT MakeExchangeProfile(const char* profile, const char* server, const char* user, GUID* service = nullptr);
  // A profile with one PST service over a copy of a shared fixture.
  void MakePstProfile(const char* profile, const std::string& fixture);
  RefPtr<IMAPISession> Logon(const char* profile);
  // A profile section's property as text ("" when missing).
  std::string SectionText(const char* profile, const uint8_t* section, ULONG tag);
  std::string SectionBinary(const char* profile, const uint8_t* section, ULONG tag);
  bool SectionHas(const char* profile, const uint8_t* section, ULONG tag);

  TempFolder folder_;
};

// The same with the helpers' binding of the store library loaded (as the
// program binds it) and their trace captured.
class BoundLabExchangeTest : public LabExchangeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static RefPtr<IMAPISupport> SupportOf(IMAPISession* session);

  TraceCapture capture_;
};

// Rows of a table as (tag -> text or bytes) maps.
struct Row {
  std::vector<SPropValue> values;
  std::string Text(ULONG tag) const;
  std::string Binary(ULONG tag) const;
  LONG Long(ULONG tag, LONG fallback = -1) const;
};
std::vector<Row> ReadRows(IMAPITable* table, const std::vector<ULONG>& columns, LPSRowSet* keep);
std::string ObjectText(IMAPIProp* object, ULONG tag);
std::string ObjectBinary(IMAPIProp* object, ULONG tag);
const ENTRYID* AsEntryId(const std::string& bytes);
ULONG SizeOf(const std::string& bytes);
HRESULT OpenRootFolder(IMsgStore* store, RefPtr<IMAPIFolder>* folder);
// The session's only store, opened for writing, and its provider's UID.
void OpenOnlyStore(IMAPISession* session, RefPtr<IMsgStore>* store, std::string* provider = nullptr);

}  // namespace lab_test
