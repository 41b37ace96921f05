// The server name: from the profile's home server, else from Outlook's cached
// autodiscover file of the profile's SMTP address, else ".".
#include "exchange/exchange_fixture.h"
#include "mapi/profile/profile_interfaces.h"
#include "mivex/exchange_autodiscover_data.h"
#include "mivex/exchange_autodiscover_data_helper.h"
#include "mivex/mivex.h"
#include "platform/memory_stream.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/stream_helpers.h"

namespace exchange_test {
namespace {

// The address the lab gives "admin" when LabOptions::admin_smtp is empty. A file written under
// another address would not be the one looked up for the administrator's profile.
constexpr char kAdminAddress[] = "admin@corp.example";

// An autodiscover response around the protocols' XML.
std::string Response(const std::string& protocols) {
  // The protocols go in unescaped, inside Account, so a case must pass well-formed XML and write
  // an ampersand in a URL as &amp;. Autodiscover and Response carry different namespaces, as each
  // has its own schema.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006\">\n"
         "  <Response xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a\">\n"
         "    <User><DisplayName>Admin</DisplayName></User>\n"
         "    <Account><AccountType>email</AccountType><Action>settings</Action>\n" +
         protocols +
         "    </Account>\n"
         "  </Response>\n"
         "</Autodiscover>\n";
}

// Callers hold an AdminSession while they ask. A failed call is reported here, so they need to
// compare just the text.
std::string ServerDn() {
  CoTaskMemStringW dn;
  EXPECT_EQ(S_OK, Mivex::GetServerDN(&dn));
  return Utf16ToUtf8(dn.get());
}

// The name TryGetServerName chooses in the document, and its result.
HRESULT ChooseName(const std::string& xml, std::string* name) {
  // Cleared first, so that a document which cannot be parsed also leaves an empty name and not the
  // previous one.
  name->clear();
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(xml.data()), static_cast<uint32_t>(xml.size()),
                                     stream.Receive()));
  // The parser hands the object over as a raw pointer, which is given back through
  // DeleteParsedObject below.
  ExchangeAutodiscoverData* data = nullptr;
  HRESULT hr = XmlParser::ParseObjectFromXml(stream.get(), &data);
  if (FAILED(hr)) return hr;
  CoTaskMemStringW chosen;
  hr = data->TryGetServerName(&chosen);
  // A null name is legitimate: it comes with S_FALSE and with errors. It then stays "" in the
  // output, which is what the table expects for those cases.
  if (!chosen.IsNull()) *name = Utf16ToUtf8(chosen.get());
  // The name has been copied out by now, and hr still holds the result of TryGetServerName, not
  // that of the release.
  XmlParsinMappingTable<ExchangeAutodiscoverData>::DeleteParsedObject(&data);
  return hr;
}

// Each case is parsed on its own, but all of them write into one trace, so the counts after the
// loop cover the whole table.
TEST_F(ExchangeTest, AutodiscoverProtocolsChooseTheServerName) {
  struct Case {
    const char* name;
    std::string xml;
    HRESULT expected;
    const char* server;
  };
  // The rules the cases pin down: EXCH matches in any case, WEB is passed over, and an EXHTTP
  // entry counts only through the MailboxId= in its mail store URL. An entry without a usable name
  // does not end the search, so in the second case the following "exch" protocol still supplies
  // exch-3.
  const Case cases[] = {
      {"second protocol is EXCH",
       Response("<Protocol><Type>WEB</Type><Server>web.corp.example</Server></Protocol>"
                "<Protocol><Type>EXCH</Type><Server>exch-2.corp.example</Server></Protocol>"),
       S_OK, "exch-2.corp.example"},
      {"mail store URL without MailboxId= skipped",
       Response("<Protocol><Type>EXHTTP</Type><MailStore><ExternalUrl>https://mail.corp.example/mapi/emsmdb/"
                "</ExternalUrl></MailStore></Protocol>"
                "<Protocol><Type>exch</Type><Server>exch-3</Server></Protocol>"),
       S_OK, "exch-3"},
      {"MailboxId= at the end",
       Response("<Protocol><Type>EXHTTP</Type><MailStore><ExternalUrl>https://mail.corp.example/mapi/emsmdb/"
                "?MailboxId=0c5d-41ab@corp.example</ExternalUrl></MailStore></Protocol>"),
       S_OK, "0c5d-41ab@corp.example"},
      {"MailboxId= up to the next &",
       Response("<Protocol><Type>EXHTTP</Type><MailStore><ExternalUrl>https://m/?MailboxId=box-7&amp;x=1"
                "</ExternalUrl></MailStore></Protocol>"),
       S_OK, "box-7"},
      {"blanks and line breaks trimmed",
       Response("<Protocol><Type>EXCH</Type><Server>\n   exch-4.corp.example \r\n\t</Server></Protocol>"), S_OK,
       "exch-4.corp.example"},
      {"element names in another case",
       "<AUTODISCOVER xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006\">"
       "<response xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a\">"
       "<ACCOUNT><protocol><TYPE>Exch</TYPE><server>exch-5</server></protocol></ACCOUNT></response></AUTODISCOVER>",
       S_OK, "exch-5"},
      {"no protocol names a server",
       Response("<Protocol><Type>WEB</Type><Server>web</Server></Protocol><Protocol><Type>EXCH</Type></Protocol>"),
       S_FALSE, ""},
      {"no account",
       "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006\">"
       "<Response xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a\"/>"
       "</Autodiscover>",
       HR_INVALID_STATE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    EXPECT_EQ(c.expected, ChooseName(c.xml, &name));
    EXPECT_EQ(c.server, name);
  }
  // Two of the eight cases end without a name, one with S_FALSE and one with HR_INVALID_STATE, yet
  // the message is expected just once: the two outcomes are not traced alike.
  EXPECT_EQ(1u, TraceCount("Couldn't get the server name from Autodiscover XML."));
  // The quotes directly around the name show that the line breaks and blanks of that case were
  // trimmed before the name was traced.
  EXPECT_EQ(1u, TraceCount("Server name for Exchange RPC: 'exch-4.corp.example'."));
  EXPECT_EQ(1u, TraceCount("Server name for MailStore: '0c5d-41ab@corp.example'."));
}

// Separates the two failures: a store without a URL is an invalid state, while a URL without the
// marker is E_FAIL. "Mailbox=x" is a near miss for "MailboxId=", so matching only the first
// letters of the marker would fail here.
TEST_F(ExchangeTest, MailStoreServerNameNeedsItsMarker) {
  ExchangeMailStore store;
  CoTaskMemStringW name;
  EXPECT_EQ(HR_INVALID_STATE, store.GetServerName(&name));
  ASSERT_EQ(S_OK, store.external_url.Assign(u"https://mail/?Mailbox=x"));
  EXPECT_EQ(E_FAIL, store.GetServerName(&name));
  // Neither failure may leave a partial name behind. The null output pointer is tried last, when a
  // URL is already set, so it is refused for its own sake.
  EXPECT_TRUE(name.IsNull());
  EXPECT_EQ(E_INVALIDARG, store.GetServerName(nullptr));
}

// Both sources are present and disagree, EX01 against "other", so a wrong order would show in the
// DN. The missing trace line shows that the file was not even consulted.
TEST_F(ExchangeTest, ServerNameComesFromTheHomeServerFirst) {
  WriteOrganization();
  WriteText(AutodiscoverFile(kAdminAddress),
            Response("<Protocol><Type>EXCH</Type><Server>other</Server></Protocol>"));
  RefPtr<IMAPISession> session = AdminSession();
  ASSERT_TRUE(session);
  EXPECT_EQ("/cn=Configuration/cn=Servers/cn=EX01/cn=Microsoft Private MDB", ServerDn());
  EXPECT_EQ(0u, TraceCount("Autodiscover File:"));
}

// Walks down the fallbacks in one test: a good file, no file, then a file that is not XML. The
// organisation stays the same throughout; only the autodiscover file changes.
TEST_F(ExchangeTest, ServerNameFallsBackToAutodiscoverThenDot) {
  LabOptions options;
  // Leaves the "home_server" member out of the organisation file, so that the first source has
  // nothing to offer.
  options.home_server = false;
  WriteOrganization(options);
  WriteText(AutodiscoverFile(kAdminAddress),
            Response("<Protocol><Type>EXCH</Type><Server> EXCAS-7 </Server></Protocol>"));
  {
    // Each stage has its own block, so its session is released before the file changes and the
    // next stage starts with a new one.
    RefPtr<IMAPISession> session = AdminSession();
    ASSERT_TRUE(session);
    EXPECT_EQ("/cn=Configuration/cn=Servers/cn=EXCAS-7/cn=Microsoft Private MDB", ServerDn());
    EXPECT_EQ(1u, TraceCount("Autodiscover File: " + AutodiscoverFile(kAdminAddress)));
  }
  // Neither a home server nor a file: ".".
  std::filesystem::remove(AutodiscoverFile(kAdminAddress));
  {
    RefPtr<IMAPISession> session = AdminSession();
    ASSERT_TRUE(session);
    EXPECT_EQ("/cn=Configuration/cn=Servers/cn=./cn=Microsoft Private MDB", ServerDn());
  }
  // A file that is not XML: traced, and ".".
  WriteText(AutodiscoverFile(kAdminAddress), "this is { not xml");
  {
    RefPtr<IMAPISession> session = AdminSession();
    ASSERT_TRUE(session);
    EXPECT_EQ("/cn=Configuration/cn=Servers/cn=./cn=Microsoft Private MDB", ServerDn());
    // The count covers all three stages. It is 1 because the first file parsed and the second
    // stage had none to parse.
    EXPECT_EQ(1u, TraceCount("Unable to parse given xml"));
  }
}

// The address becomes part of a file name, so one holding a separator, a control character or
// nothing but dots must be refused before a path is built. The server name then falls back to "."
// without an error for the caller.
TEST_F(ExchangeTest, ProfileAddressesThatLeaveOutlooksFolderReadNoFile) {
  LabOptions options;
  options.home_server = false;
  WriteOrganization(options);
  // A named profile is used here in place of AdminSession, since the test logs on to it and
  // rewrites the address in its global section.
  ASSERT_EQ(S_OK, Mivex::CreateExchangeProfile(u"Corp Admin", u"EX01", u"admin"));
  RefPtr<IMAPISession> session = Logon(u"Corp Admin");
  ASSERT_TRUE(session);
  RefPtr<IMAPIProp> section = GlobalSection(session.get());
  ASSERT_TRUE(section);
  // A decoy that "AutoD.../../x.xml" would reach: "16/x.xml" through a
  // folder named "AutoD...".
  const std::string folder = DataFolder() + "/Microsoft/Outlook/16";
  // ".." can only step out of a folder that exists. Without this one the decoy would be
  // unreachable, and the test would pass even if the address were not checked.
  std::filesystem::create_directories(folder + "/AutoD...");
  WriteText(folder + "/x.xml", Response("<Protocol><Type>EXCH</Type><Server>DECOY</Server></Protocol>"));
  struct Case {
    const char16_t* value;
    HRESULT path_result;
  };
  // After the "SMTP:" prefix a bad or empty rest gives E_INVALIDARG; without the prefix the result
  // is E_FAIL, even for a well-formed address. The "z" after \x01 also ends the escape: a hex
  // digit such as "b" would be read as part of it.
  const Case cases[] = {
      {u"SMTP:../../x", E_INVALIDARG}, {u"SMTP:a/b", E_INVALIDARG},   {u"SMTP:a\\b", E_INVALIDARG},
      {u"SMTP:..", E_INVALIDARG},      {u"SMTP:.", E_INVALIDARG},     {u"SMTP:a\x01z", E_INVALIDARG},
      {u"SMTP:", E_INVALIDARG},        {u"admin@corp.example", E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.value));
    SPropValue value{};
    value.ulPropTag = PR_PROFILE_USER_SMTP_EMAIL_ADDRESS_W;
    // The property's string member is not const, so the cast only lends the literal to SetProps;
    // nothing may write through it.
    value.Value.lpszW = const_cast<char16_t*>(c.value);
    // The same section is used for each case, so the value of the case before is replaced.
    ASSERT_EQ(S_OK, section->SetProps(1, &value, nullptr));
    CoTaskMemStringW path;
    EXPECT_EQ(c.path_result, Mivex::GetAutodiscoverPath(section.get(), &path));
    EXPECT_TRUE(path.IsNull());
    CoTaskMemStringW name;
    EXPECT_TRUE(FAILED(Mivex::GetServerNameFromAutodiscoverXml(section.get(), &name)));
    EXPECT_TRUE(name.IsNull());
    // The refused address is not a failure at this level. "name" can be passed again because it
    // was just shown to be null.
    EXPECT_EQ(S_OK, Mivex::GetServerName(session.get(), &name));
    EXPECT_EQ(".", Utf16ToUtf8(name.get()));
  }
  EXPECT_EQ(0u, TraceCount("DECOY"));
}

TEST_F(ExchangeTest, AutodiscoverPathIsOutlooksFileOfTheAddress) {
  CoTaskMemStringW path;
  ASSERT_EQ(S_OK, BuildAutodiscoverPath(u"jdoe@corp.example", 16, &path));
  EXPECT_EQ(AutodiscoverFile("jdoe@corp.example"), Utf16ToUtf8(path.get()));
  EXPECT_EQ(E_INVALIDARG, BuildAutodiscoverPath(nullptr, 16, &path));
  EXPECT_EQ(E_INVALIDARG, BuildAutodiscoverPath(u"jdoe@corp.example", 16, nullptr));
}

}  // namespace
}  // namespace exchange_test
