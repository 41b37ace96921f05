// Recipient resolution over local stores, the MIME converter and a slapd of
// the test's own.
#include <cstring>
#include <string>
#include <vector>

#include "../mapiprops/mapiprops_support.h"
#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "mapi_utilities/address_book_provider/directory_search.h"
#include "mapi/mime/converter_session.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/task_memory.h"
#include "slapd_fixture.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "utilities/stream_helpers.h"

namespace mapiprops {
namespace {

// Checks how an Exchange address becomes an SMTP address and how messages are repaired with the
// result. The first tests use text and hand-built rows, then the address cache on its own. The
// fixture adds a store, a cache and a directory server that a test starts when it needs one. A
// lookup asks the cache, then the directory, and in the end builds an address from the last name
// part and a given domain. The directory and the built form give different addresses for the same
// person, so the answer shows which step produced it.
std::string Text(const char16_t* text) { return text != nullptr ? Utf16ToUtf8(text) : std::string("<null>"); }

const char16_t kSmithDn[] = u"/o=Lab/ou=Exchange Administrative Group/cn=Recipients/cn=jsmith";

// A recipient row in the column set's layout; absent columns carry an error tag.
struct RowBuilder {
  std::vector<SPropValue> values;
  // The row keeps raw pointers into these strings. The constructor reserves one slot for each
  // column, because a reallocation would move short strings and leave earlier pointers dangling,
  // so set each column at most once.
  std::vector<std::u16string> texts;
  RowBuilder() {
    values.resize(kRecipientColumnCount);
    texts.reserve(kRecipientColumnCount);
    for (ULONG i = 0; i < kRecipientColumnCount; ++i) {
      // MAPI marks a column without a value by giving its property id the type PT_ERROR, and
      // readers have to check the tag before they use the value.
      values[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(kRecipientColumnTags[i]));
    }
  }
  RowBuilder& Text(ULONG column, const std::u16string& text) {
    texts.push_back(text);
    values[column].ulPropTag = kRecipientColumnTags[column];
    values[column].Value.lpszW = const_cast<char16_t*>(texts.back().c_str());
    return *this;
  }
  RowBuilder& Long(ULONG column, ULONG value) {
    values[column].ulPropTag = kRecipientColumnTags[column];
    values[column].Value.ul = value;
    return *this;
  }
  // The row borrows the builder's storage, so the builder must outlive it.
  SRow Row() { return SRow{0, kRecipientColumnCount, values.data()}; }
};

// A leading "SMTP:" is stripped, and a display name is used if it is itself an address. Plain
// names and Exchange names give S_FALSE with no text, which means "not found" and not an error.
TEST(RecipientTextTest, RowOwnAddressComesFromTheFirstValidColumn) {
  struct Case {
    ULONG column;
    std::u16string text;
    HRESULT hr;
    std::string email;
  } cases[] = {
      {kColSmtpAddress, u"SMTP:ann@lab.example", S_OK, "ann@lab.example"},
      {kColDisplayName, u"bob@lab.example", S_OK, "bob@lab.example"},
      {kColDisplayName, u"Bob Builder", S_FALSE, "<null>"},
      {kColEmailAddress, u"/o=Lab/cn=Recipients/cn=bob", S_FALSE, "<null>"},
  };
  for (const Case& c : cases) {
    RowBuilder builder;
    builder.Text(c.column, c.text);
    SRow row = builder.Row();
    CoTaskMemStringW email;
    EXPECT_EQ(c.hr, RecipientHelper::TryGetSMTPEmailForRecipientRow(false, &row, email.Receive()));
    EXPECT_EQ(c.email, Text(email.get()));
  }
}

// The local part is the text of the last "cn=" after the recipients container. A dot inside is
// allowed, but a leading dot, a space or an empty name is refused instead of being repaired.
// "cn=Recipients" alone is refused too, though the word would make a valid local part, because it
// names the container.
TEST(RecipientTextTest, BuiltAddressTakesOnlyAWholeLocalPart) {
  struct Case {
    const char16_t* address;
    HRESULT hr;
    std::string smtp;
  } cases[] = {
      {u"/o=Lab/ou=Group/cn=Recipients/cn=jdoe", S_OK, "jdoe@corp.example"},
      {u"/o=Lab/ou=Group/cn=Recipients/cn=j.doe", S_OK, "j.doe@corp.example"},
      {u"/o=Lab/ou=Group/cn=Recipients/cn=John Smith", E_INVALIDARG, "<null>"},
      {u"/o=Lab/ou=Group/cn=Recipients/cn=.jdoe", E_INVALIDARG, "<null>"},
      {u"/o=Lab/ou=Group/cn=Recipients", E_INVALIDARG, "<null>"},
      {u"/o=Lab/ou=Group/cn=Recipients/cn=", E_INVALIDARG, "<null>"},
  };
  for (const Case& c : cases) {
    CoTaskMemStringW smtp;
    EXPECT_EQ(c.hr, RecipientHelper::TryConstructSmtpAddressFromExchangeAddress(u"corp.example", c.address,
                                                                               smtp.Receive()))
        << Text(c.address);
    EXPECT_EQ(c.smtp, Text(smtp.get()));
  }
}

// Field names ignore case but must match whole, so "X-From" is not "From". The first of two equal
// fields wins, and unfolding drops the line break but keeps the tab. A line with only ":" stops
// the search with E_UNEXPECTED, even though a matching field follows it.
TEST(RecipientTextTest, HeaderFieldsAndAddresses) {
  struct Case {
    const char16_t* headers;
    const char16_t* field;
    HRESULT hr;
    bool found;
    std::string value;
  } cases[] = {
      {u"From: Ann <ann@lab.example>\r\nTo: x@y.z\r\n", u"From", S_OK, true, "Ann <ann@lab.example>"},
      {u"sender: ann@lab.example\r\n", u"Sender", S_OK, true, "ann@lab.example"},
      {u"From: Ann\r\n\t<ann@lab.example>\r\nTo: b\r\n", u"From", S_OK, true, "Ann\t<ann@lab.example>"},
      {u"From: first@a.b\r\nFrom: second@a.b\r\n", u"From", S_OK, true, "first@a.b"},
      {u"To: b\r\n\r\n\r\nX-From: c\r\n", u"From", S_OK, false, "<null>"},
      {u"To: b\r\n:\r\nFrom: c\r\n", u"From", E_UNEXPECTED, false, "<null>"},
      {u"From\r\n", u"From", S_OK, true, ""},
      {u"", u"From", E_INVALIDARG, false, "<null>"},
  };
  for (const Case& c : cases) {
    // Preset to true, so the rows that expect false show that the flag is written even when the
    // call fails.
    bool found = true;
    CoTaskMemStringW value;
    EXPECT_EQ(c.hr, GetHeaderFieldFromInternetHeaders(c.headers, c.field, &found, value.Receive())) << Text(c.headers);
    EXPECT_EQ(c.found, found) << Text(c.headers);
    EXPECT_EQ(c.value, Text(value.get())) << Text(c.headers);
  }
  struct Parse {
    const char* text;
    std::string address;
  } parses[] = {{"Ann <ann@lab.example>", "ann@lab.example"},
                {"ann@lab.example", "ann@lab.example"},
                {"\"Ann\" <ann@lab.example> ", "ann@lab.example"},
                {" \"\" <> ", ""},
                {"", ""}};
  // Text without an address gives S_OK and an empty string, not null, so the result can be turned
  // into a std::string directly.
  for (const Parse& p : parses) {
    CoTaskMemStringA address;
    ASSERT_EQ(S_OK, ParseEmailIdFromAddress(p.text, address.Receive())) << p.text;
    EXPECT_EQ(p.address, std::string(address.get())) << p.text;
  }
}

TEST(RecipientTextTest, ServerParts) {
  CoTaskMemStringW part;
  // Leading slashes are skipped and the part ends at the next one, so "//o=Lab/ou=x" gives
  // "o=Lab". With nothing but slashes there is no part, and the call fails.
  ASSERT_EQ(S_OK, GetServerFromExchangeEmail(u"//o=Lab/ou=x", part.Receive()));
  EXPECT_EQ("o=Lab", Text(part.get()));
  EXPECT_EQ(E_INVALIDARG, GetServerFromExchangeEmail(u"///", part.Receive()));
  bool same = false;
  // Only the server part is compared, without case: "cn=a" and "cn=b" differ and the answer is
  // still true. In the next pair the names agree, but the organisations do not.
  ASSERT_EQ(S_OK, EmailsHaveTheSameServer(u"/o=LAB/cn=a", u"/o=lab/cn=b", &same));
  EXPECT_TRUE(same);
  ASSERT_EQ(S_OK, EmailsHaveTheSameServer(u"/o=Lab/cn=a", u"/o=Other/cn=a", &same));
  EXPECT_FALSE(same);
}

// Addresses found, addresses that failed and server parts are kept separately, each under a key
// that ignores case. A miss is S_FALSE, while asking for a failure always answers S_OK and reports
// through the flag.
TEST(ExchangeAddressCacheTest, KeysIgnoreCaseAndFailuresAreKept) {
  RefPtr<ExchangeAddressCache> cache;
  ASSERT_EQ(S_OK, ExchangeAddressCache::CreateInstance(cache.Receive()));
  CoTaskMemStringW smtp;
  EXPECT_EQ(S_FALSE, cache->TryGetCachedADEntry(u"/o=Lab/cn=A", smtp.Receive()));
  ASSERT_EQ(S_OK, cache->AddCachedADEntry(u"/o=Lab/cn=A", u"a@lab.example"));
  EXPECT_EQ(S_OK, cache->TryGetCachedADEntry(u"/O=LAB/CN=a", smtp.Receive()));
  EXPECT_EQ("a@lab.example", Text(smtp.get()));
  // An empty address is refused, so a cached entry cannot stand for "nothing found". Failures have
  // entries of their own.
  EXPECT_EQ(E_INVALIDARG, cache->AddCachedADEntry(u"/o=Lab/cn=B", u""));
  bool failed = true;
  EXPECT_EQ(S_OK, cache->HasFailedProfileEntry(u"/o=Lab/cn=b", &failed));
  EXPECT_FALSE(failed);
  ASSERT_EQ(S_OK, cache->AddFailedProfileEntry(u"/o=Lab/cn=b"));
  EXPECT_EQ(S_OK, cache->HasFailedProfileEntry(u"/O=lab/CN=B", &failed));
  EXPECT_TRUE(failed);
  ASSERT_EQ(S_OK, cache->AddCachedServerPartEntry(u"o=Lab", "Second Profile"));
  CoTaskMemStringA profile;
  ASSERT_EQ(S_OK, cache->TryGetCachedServerPartEntry(u"O=LAB", profile.Receive()));
  EXPECT_STREQ("Second Profile", profile.get());
  RefPtr<IAddrBook> book;
  // Remembering a profile's name for a server part does not open its address book, so there is
  // none to hand out yet.
  EXPECT_EQ(S_FALSE, cache->TryGetLastProfileAddressBook("Second Profile", book.Receive()));
}

class RecipientHelperTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    store_ = NewStore("recipients.db");
    root_ = RootOf(store_.get());
    // Each test gets its own cache, so answers and failures from one test cannot reach another.
    ASSERT_EQ(S_OK, ExchangeAddressCache::CreateInstance(cache_.Receive()));
  }
  void TearDown() override {
    // The server is stopped first, whether or not the test started it, and the MAPI objects go
    // before the base class tears down.
    slapd_.Stop();
    cache_.Release();
    root_.Release();
    store_.Release();
    BoundTest::TearDown();
  }
  bool StartDirectory() {
    // The directory knows this one person, so any other name is a true "not found" and not a
    // failed search.
    if (!slapd_.Start(directory_.path(), {{"John Smith", Utf16ToUtf8(kSmithDn), "john.smith@lab.example"}})) {
      return false;
    }
    Configure(slapd_.LocalUri());
    return true;
  }
  // Writes the settings for the current user. It may be called again in the middle of a test to
  // point later lookups at another address, because the settings are read anew for them.
  void Configure(const std::string& uri) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kDirectorySettingsKey, &key));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"Uri", Utf8ToUtf16(uri)));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"SaslMechanism", u"EXTERNAL"));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"TimeoutSeconds", 5));
  }
  RefPtr<IMessage> NewMessage() {
    RefPtr<IMessage> message;
    EXPECT_EQ(S_OK, root_->CreateMessage(nullptr, 0, message.Receive()));
    return message;
  }
  void AddRecipient(IMessage* message, const std::u16string& name, const std::u16string& type,
                    const std::u16string& address, ULONG kind, ULONG flags = 0) {
    SPropValue values[5]{};
    values[0].ulPropTag = PR_DISPLAY_NAME_W;
    values[0].Value.lpszW = const_cast<char16_t*>(name.c_str());
    values[1].ulPropTag = PR_ADDRTYPE_W;
    values[1].Value.lpszW = const_cast<char16_t*>(type.c_str());
    values[2].ulPropTag = PR_EMAIL_ADDRESS_W;
    values[2].Value.lpszW = const_cast<char16_t*>(address.c_str());
    values[3].ulPropTag = PR_RECIPIENT_TYPE;
    values[3].Value.ul = kind;
    values[4].ulPropTag = PR_RECIPIENT_FLAGS;
    values[4].Value.ul = flags;
    ADRLISTPtr list;
    // The count must match the array above, whose whole size is copied into this entry.
    ASSERT_EQ(S_OK, CreateSingleAddressList(5, list.Receive()));
    // The copy is shallow: the text pointers still refer to the caller's strings, which live until
    // ModifyRecipients returns.
    std::memcpy(list.get()->aEntries[0].rgPropVals, values, sizeof(values));
    ASSERT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, list.get()));
  }
  // The domain is fixed, so an answer ending in "@corp.example" was built and did not come from
  // the directory.
  HRESULT Resolve(ExchangeAddressCache* cache, const char16_t* address, std::string* smtp) {
    CoTaskMemStringW found;
    const HRESULT hr = RecipientHelper::TryFindSMTPEmailFromExchangeEmail(u"corp.example", cache, address, false,
                                                                          found.Receive());
    *smtp = Text(found.get());
    return hr;
  }

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> root_;
  RefPtr<ExchangeAddressCache> cache_;
  TempFolder directory_;
  SlapdFixture slapd_;
};

TEST_F(RecipientHelperTest, DirectoryAnswersOnceAndTheCacheServesTheRest) {
  ASSERT_TRUE(StartDirectory());
  std::string smtp;
  ASSERT_EQ(S_OK, Resolve(cache_.get(), kSmithDn, &smtp));
  EXPECT_EQ("john.smith@lab.example", smtp);
  // The server's own log is counted, which shows whether the directory was really asked. The right
  // address alone could have come from the cache.
  const int searches = slapd_.CountLog("filter=\"(legacyExchangeDN=");
  EXPECT_EQ(1, searches);
  // The same name in capitals must hit the cached entry, so the number of searches stays at 1.
  ASSERT_EQ(S_OK, Resolve(cache_.get(), u"/O=LAB/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=JSMITH", &smtp));
  EXPECT_EQ("john.smith@lab.example", smtp);
  EXPECT_EQ(searches, slapd_.CountLog("filter=\"(legacyExchangeDN="));
  // Unknown to the directory: remembered as failed, the chain goes on to the built address.
  ASSERT_EQ(S_OK, Resolve(cache_.get(), u"/o=Lab/cn=Recipients/cn=ghost", &smtp));
  EXPECT_EQ("ghost@corp.example", smtp);
  bool failed = false;
  EXPECT_EQ(S_OK, cache_->HasFailedADEntry(u"/o=Lab/cn=Recipients/cn=GHOST", &failed));
  EXPECT_TRUE(failed);
  ASSERT_EQ(S_OK, Resolve(cache_.get(), u"/o=Lab/cn=Recipients/cn=ghost", &smtp));
  // One search for the known name and one for "ghost". The second request for "ghost" found the
  // recorded failure and went straight to the built address.
  EXPECT_EQ(2, slapd_.CountLog("filter=\"(legacyExchangeDN="));
  // A name that is not a whole local part is not invented.
  EXPECT_EQ(S_FALSE, Resolve(cache_.get(), u"/o=Lab/cn=Recipients/cn=John Doe", &smtp));
  EXPECT_EQ(1u, trace_.LinesWith("Could not find SMTP for: /o=Lab/cn=Recipients/cn=John Doe").size());
}

// Only a definite "not found" may be recorded as a failure. If an unreachable or refused directory
// were recorded, its people would keep their built addresses after it came back.
TEST_F(RecipientHelperTest, StoppedOrUnprotectedDirectoryIsNotRemembered) {
  ASSERT_TRUE(StartDirectory());
  Configure(slapd_.PlainUri());
  std::string smtp;
  ASSERT_EQ(S_OK, Resolve(cache_.get(), kSmithDn, &smtp));
  EXPECT_EQ("jsmith@corp.example", smtp);
  // No bind was logged, so the helper gives up on the unprotected address before it authenticates.
  EXPECT_EQ(0, slapd_.CountLog(" BIND "));
  bool failed = true;
  EXPECT_EQ(S_OK, cache_->HasFailedADEntry(kSmithDn, &failed));
  EXPECT_FALSE(failed);
  Configure(slapd_.LocalUri());
  slapd_.Stop();
  ASSERT_EQ(S_OK, Resolve(cache_.get(), kSmithDn, &smtp));
  EXPECT_EQ("jsmith@corp.example", smtp);
  ASSERT_TRUE(slapd_.Restart());
  ASSERT_EQ(S_OK, Resolve(cache_.get(), kSmithDn, &smtp));
  // The same cache now returns the directory's answer. Neither the failed attempts nor the built
  // address from before was stored, as either would have hidden it.
  EXPECT_EQ("john.smith@lab.example", smtp);
  // Without any directory setting the other steps still answer.
  ASSERT_EQ(ERROR_SUCCESS, RegistryDeleteTree(RegistryRoot::kCurrentUser, kDirectorySettingsKey));
  RefPtr<ExchangeAddressCache> fresh;
  // The first cache now holds the directory's answer for this name, so a new one is needed to show
  // what happens without settings.
  ASSERT_EQ(S_OK, ExchangeAddressCache::CreateInstance(fresh.Receive()));
  ASSERT_EQ(S_OK, Resolve(fresh.get(), kSmithDn, &smtp));
  EXPECT_EQ("jsmith@corp.example", smtp);
  EXPECT_EQ(S_OK, fresh->HasFailedADEntry(kSmithDn, &failed));
  EXPECT_FALSE(failed);
}

// Covers the three outcomes in one table: a recipient that is already SMTP, one the directory
// resolves and one nobody can resolve. "Board Room" has a space, so no address can be built for it
// either.
TEST_F(RecipientHelperTest, FixRecipientTableKeepsUnresolvableRecipients) {
  ASSERT_TRUE(StartDirectory());
  RefPtr<IMessage> message = NewMessage();
  ASSERT_EQ(S_OK, SetPropertyString(message.get(), PR_SUBJECT_W, u"Plans"));
  AddRecipient(message.get(), u"Ann", u"SMTP", u"ann@lab.example", MAPI_TO);
  AddRecipient(message.get(), u"John Smith", u"EX", kSmithDn, MAPI_CC);
  AddRecipient(message.get(), u"Board Room", u"EX", u"/o=Lab/cn=Recipients/cn=Board Room", MAPI_BCC);
  ASSERT_EQ(S_OK, RecipientHelper::FixRecipientTable(true, false, u"corp.example", cache_.get(), nullptr,
                                                     message.get()));
  SRowSetPtr rows;
  ASSERT_EQ(S_OK, RecipientHelper::GetRecipients(message.get(), rows.Receive()));
  // No row may be dropped, since losing an unresolved recipient would change whom the message was
  // sent to.
  ASSERT_EQ(3u, rows.get()->cRows);
  struct Expected {
    std::string name;
    std::string type;
    std::string address;
    ULONG kind;
  } expected[] = {{"Ann", "SMTP", "ann@lab.example", MAPI_TO},
                  {"John Smith", "SMTP", "john.smith@lab.example", MAPI_CC},
                  {"Board Room", "EX", "/o=Lab/cn=Recipients/cn=Board Room", MAPI_BCC}};
  for (ULONG i = 0; i < 3; ++i) {
    const SPropValue* v = rows.get()->aRow[i].lpProps;
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(expected[i].name, Text(v[kColDisplayName].Value.lpszW));
    EXPECT_EQ(expected[i].type, Text(v[kColAddrType].Value.lpszW));
    EXPECT_EQ(expected[i].address, Text(v[kColEmailAddress].Value.lpszW));
    EXPECT_EQ(expected[i].kind, v[kColRecipientType].Value.ul);
    // The kept recipient has no SMTP address, so the checks on the rewritten ids below do not
    // apply to it.
    if (expected[i].type != "SMTP") continue;
    CoTaskMemStringW name;
    CoTaskMemStringW type;
    CoTaskMemStringW address;
    // The entry id repeats name, type and address. It must agree with the columns, or readers that
    // go by the id would see another recipient.
    ASSERT_EQ(S_OK, ParseOneOffEntryId(&v[kColEntryId].Value.bin, name.Receive(), type.Receive(), address.Receive()));
    EXPECT_EQ(expected[i].name, Text(name.get()));
    EXPECT_EQ("SMTP", Text(type.get()));
    EXPECT_EQ(expected[i].address, Text(address.get()));
    // Guards the index used below, in case the row has fewer columns than expected.
    ASSERT_LT(static_cast<ULONG>(kColSearchKey), rows.get()->aRow[i].cValues);
    std::string upper = expected[i].address;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ("SMTP:" + upper + std::string(1, '\0'),
              std::string(reinterpret_cast<const char*>(v[kColSearchKey].Value.bin.lpb), v[kColSearchKey].Value.bin.cb));
  }
  EXPECT_EQ(1u, trace_.LinesWith("Recipient kept without an SMTP address: Board Room").size());
  // The converter names the kept recipient as an empty group.
  RefPtr<ConverterSession> converter;
  ASSERT_EQ(S_OK, ConverterSession::CreateInstance(converter.Receive()));
  RefPtr<MemoryStream> mime;
  ASSERT_EQ(S_OK, MemoryStream::CreateInstance(mime.Receive()));
  ASSERT_EQ(S_OK, ExceptionCatchMAPIToMIMEStm(message.get(), mime.get(), converter.get()));
  CoTaskMemStringW text;
  ASSERT_EQ(S_OK, GetStringFromStream(mime.get(), text.Receive()));
  const std::string written = Text(text.get());
  EXPECT_NE(std::string::npos, written.find("Bcc: Board Room: ;")) << written;
  EXPECT_NE(std::string::npos, written.find("john.smith@lab.example")) << written;
  // The internal Exchange name must not appear in the outgoing text, not even for the recipient
  // that kept it in the table.
  EXPECT_EQ(std::string::npos, written.find("/o=Lab")) << written;
}

TEST_F(RecipientHelperTest, BadArgumentsLeaveTheMessageAlone) {
  RefPtr<IMessage> message = NewMessage();
  AddRecipient(message.get(), u"Ann", u"SMTP", u"ann@lab.example", MAPI_TO);
  AddRecipient(message.get(), u"John Smith", u"EX", kSmithDn, MAPI_CC);
  // The empty domain is refused before the first row is changed. A later check could leave the
  // first recipient rewritten and the second not.
  EXPECT_EQ(E_INVALIDARG, RecipientHelper::FixRecipientTable(true, false, u"", cache_.get(), nullptr, message.get()));
  // Both rows as they were: no one-off entry id written, the Exchange one untouched.
  SRowSetPtr rows;
  ASSERT_EQ(S_OK, RecipientHelper::GetRecipients(message.get(), rows.Receive()));
  ASSERT_EQ(2u, rows.get()->cRows);
  const std::string types[2] = {"SMTP", "EX"};
  const std::string addresses[2] = {"ann@lab.example", Text(kSmithDn)};
  for (ULONG i = 0; i < 2; ++i) {
    const SPropValue* v = rows.get()->aRow[i].lpProps;
    // The error type means the row has no entry id. A run that had started its work would have
    // written one for the SMTP recipient.
    EXPECT_EQ(static_cast<ULONG>(PT_ERROR), PROP_TYPE(v[kColEntryId].ulPropTag)) << i;
    EXPECT_EQ(types[i], Text(v[kColAddrType].Value.lpszW));
    EXPECT_EQ(addresses[i], Text(v[kColEmailAddress].Value.lpszW));
  }
  CoTaskMemStringW email;
  CoTaskMemStringW name;
  EXPECT_EQ(E_INVALIDARG, RecipientHelper::TryGetEmailAndDisplayForRecipient(true, u"corp.example", nullptr, nullptr,
                                                                             nullptr, email.Receive(), name.Receive()));
}

TEST_F(RecipientHelperTest, SendersFromPropertiesAndHeaders) {
  // A valid address with an empty name takes the address as its name.
  RefPtr<IMessage> message = NewMessage();
  BYTE id_bytes[24] = {0};
  SBinary some_id{sizeof(id_bytes), id_bytes};
  // The sender is looked at only if an entry id is present, as the message without one shows
  // further down.
  ASSERT_EQ(S_OK, SetPropertyBinary(message.get(), PR_SENDER_ENTRYID, &some_id));
  ASSERT_EQ(S_OK, SetPropertyString(message.get(), PR_SENDER_EMAIL_ADDRESS_W, u"SMTP:ann@lab.example"));
  ASSERT_EQ(S_OK, SetPropertyString(message.get(), PR_SENDER_NAME_W, u""));
  CoTaskMemStringW name;
  CoTaskMemStringW email;
  ASSERT_EQ(S_OK, RecipientHelper::FetchSpecifiedRecipientProps(u"corp.example", cache_.get(), message.get(), nullptr,
                                                                SenderTagSet(), name.Receive(), email.Receive()));
  EXPECT_EQ("ann@lab.example", Text(email.get()));
  EXPECT_EQ("ann@lab.example", Text(name.get()));
  // No entry id: nothing to fix.
  RefPtr<IMessage> bare = NewMessage();
  ASSERT_EQ(S_OK, RecipientHelper::FetchSpecifiedRecipientProps(u"corp.example", cache_.get(), bare.get(), nullptr,
                                                                SenderTagSet(), name.Receive(), email.Receive()));
  // The holder still had the address from the first message, so null shows that the call cleared
  // it while returning S_OK.
  EXPECT_TRUE(email.IsNull());
  // Headers: "Sender" first, then "From"; a folded From keeps its tab.
  struct Case {
    const char* headers;
    ULONG tag;
    HRESULT hr;
    std::string email;
  } cases[] = {
      {"From: Ann <ann@lab.example>\r\nSender: Bob <bob@lab.example>\r\n", PR_SENDER_EMAIL_ADDRESS_W, S_OK,
       "bob@lab.example"},
      {"From: Ann <ann@lab.example>\r\nSender: Bob <bob@lab.example>\r\n", PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, S_OK,
       "ann@lab.example"},
      {"from: Ann\r\n\t<ann@lab.example>\r\n", PR_SENDER_EMAIL_ADDRESS_W, S_OK, "ann@lab.example"},
      {"To: x@y.z\r\n", PR_SENDER_EMAIL_ADDRESS_W, MAPI_E_NOT_FOUND, "<null>"},
      {"From: nobody\r\n", PR_SENDER_EMAIL_ADDRESS_W, S_FALSE, "<null>"},
  };
  // Which header is read depends on the tag: the sender tag takes "Sender" and falls back to
  // "From", while the represented sender takes "From" even if "Sender" is there. With neither
  // header the result is MAPI_E_NOT_FOUND, and a header that holds no address gives S_FALSE.
  for (const Case& c : cases) {
    RefPtr<IMessage> with_headers = NewMessage();
    ASSERT_EQ(S_OK, SetPropertyStringA(with_headers.get(), PR_TRANSPORT_MESSAGE_HEADERS_A, c.headers));
    CoTaskMemStringW found;
    EXPECT_EQ(c.hr, RecipientHelper::TryGetSenderEmailFromInternetHeaders(with_headers.get(), c.tag, found.Receive()))
        << c.headers;
    EXPECT_EQ(c.email, Text(found.get())) << c.headers;
  }
  // A message without any transport headers is an ordinary case and gives S_FALSE, unlike headers
  // that lack the field.
  EXPECT_EQ(S_FALSE, RecipientHelper::TryGetSenderEmailFromInternetHeaders(bare.get(), PR_SENDER_EMAIL_ADDRESS_W,
                                                                           email.Receive()));
}

// Properties that are usable stay as they are, and an Exchange address counts as usable for type
// "EX". The last row has an address that is not valid SMTP and an empty name, so both are replaced
// by the given ones.
TEST_F(RecipientHelperTest, EnsureSenderPropsFillsWhatIsMissing) {
  struct Case {
    const char16_t* type;
    const char16_t* own_email;
    const char16_t* own_name;
    std::string name;
    std::string email;
    std::string type_after;
  } cases[] = {
      {nullptr, nullptr, nullptr, "Given", "given@lab.example", "SMTP"},
      {u"EX", u"/o=Lab/cn=x", u"Own", "Own", "/o=Lab/cn=x", "EX"},
      {u"SMTP", u"own@lab.example", u"Own", "Own", "own@lab.example", "SMTP"},
      {u"SMTP", u"broken", u"", "Given", "given@lab.example", "SMTP"},
  };
  for (const Case& c : cases) {
    RefPtr<IMessage> message = NewMessage();
    // A row without a type stands for a message with no sender properties at all, so all three
    // must be created.
    if (c.type != nullptr) {
      BYTE id_bytes[24] = {0};
      SBinary id{sizeof(id_bytes), id_bytes};
      ASSERT_EQ(S_OK, SetPropertyBinary(message.get(), PR_SENDER_ENTRYID, &id));
      ASSERT_EQ(S_OK, SetPropertyString(message.get(), PR_SENDER_ADDRTYPE_W, c.type));
      ASSERT_EQ(S_OK, SetPropertyString(message.get(), PR_SENDER_EMAIL_ADDRESS_W, c.own_email));
      ASSERT_EQ(S_OK, SetPropertyString(message.get(), PR_SENDER_NAME_W, c.own_name));
    }
    ASSERT_EQ(S_OK, RecipientHelper::EnsureSenderProps(u"given@lab.example", u"Given", message.get()));
    CoTaskMemStringW text;
    ASSERT_EQ(S_OK, GetPropertyString(message.get(), PR_SENDER_NAME_W, text.Receive()));
    EXPECT_EQ(c.name, Text(text.get()));
    ASSERT_EQ(S_OK, GetPropertyString(message.get(), PR_SENDER_EMAIL_ADDRESS_W, text.Receive()));
    EXPECT_EQ(c.email, Text(text.get()));
    ASSERT_EQ(S_OK, GetPropertyString(message.get(), PR_SENDER_ADDRTYPE_W, text.Receive()));
    EXPECT_EQ(c.type_after, Text(text.get()));
  }
  RefPtr<IMessage> message = NewMessage();
  EXPECT_EQ(E_INVALIDARG, RecipientHelper::EnsureSenderProps(u"", u"Given", message.get()));
}

// The exception's row wins over the master's for the same address, compared without case. Bob is
// marked deleted there and drops out, Cid takes the exception's name, Dee is added, and Ann comes
// from the master alone.
TEST_F(RecipientHelperTest, ExceptionAttendeesMergeAndRemovedOnesAreMarked) {
  RefPtr<IMessage> master = NewMessage();
  AddRecipient(master.get(), u"Ann", u"SMTP", u"ann@lab.example", MAPI_TO, kRecipSendable);
  AddRecipient(master.get(), u"Bob", u"SMTP", u"bob@lab.example", MAPI_TO, kRecipSendable);
  AddRecipient(master.get(), u"Cid", u"SMTP", u"cid@lab.example", MAPI_TO, kRecipSendable);
  RefPtr<IMessage> exception = NewMessage();
  AddRecipient(exception.get(), u"Bob", u"SMTP", u"BOB@lab.example", MAPI_TO,
               kRecipSendable | kRecipExceptionalDeleted);
  AddRecipient(exception.get(), u"Cid (moved)", u"SMTP", u"cid@lab.example", MAPI_TO,
               kRecipSendable | kRecipExceptionalResponse);
  AddRecipient(exception.get(), u"Dee", u"SMTP", u"dee@lab.example", MAPI_TO, kRecipSendable);
  SRowSet* exception_rows = nullptr;
  SRowSet* master_rows = nullptr;
  SRow** merged = nullptr;
  ULONG count = 0;
  ASSERT_EQ(S_OK, RecipientHelper::GetMergedRecipientsForException(exception.get(), master.get(), &exception_rows,
                                                                   &master_rows, &merged, &count));
  std::vector<std::string> names;
  // The names are copied while both row sets are still alive, because the merged array holds only
  // pointers to rows.
  for (ULONG i = 0; i < count; ++i) names.push_back(Text(merged[i]->lpProps[kColDisplayName].Value.lpszW));
  EXPECT_EQ((std::vector<std::string>{"Ann", "Cid (moved)", "Dee"}), names);
  // The caller owns three things: the array, freed with delete[], and the two row sets, freed
  // through MAPI.
  delete[] merged;
  Mapi().FreeProws(exception_rows);
  Mapi().FreeProws(master_rows);

  RefPtr<IMessage> other = NewMessage();
  AddRecipient(other.get(), u"Ann", u"SMTP", u"ann@lab.example", MAPI_TO, kRecipSendable);
  // Bob and Cid are in the master but not here, so they are appended behind Ann. Attendees missing
  // from an exception are recorded as removed, not just left out.
  ASSERT_EQ(S_OK, RecipientHelper::AddRemovedAttendeesToException(master.get(), other.get()));
  SRowSetPtr rows;
  ASSERT_EQ(S_OK, RecipientHelper::GetRecipients(other.get(), rows.Receive()));
  ASSERT_EQ(3u, rows.get()->cRows);
  // Starts at 1 because row 0 is Ann, who was there before the call. Both added rows must carry
  // the same flags and a track status of 0.
  for (ULONG i = 1; i < 3; ++i) {
    EXPECT_EQ(0x21u, rows.get()->aRow[i].lpProps[kColRecipientFlags].Value.ul);
    EXPECT_EQ(0u, rows.get()->aRow[i].lpProps[kColRecipientTrackStatus].Value.ul);
  }
}

}  // namespace
}  // namespace mapiprops
