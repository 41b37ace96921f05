// Helpers that need a logged-on session of the lab: contact folders made
// from a path and shown in the contacts address book, and Exchange addresses
// resolved through the address books of other profiles, one organisation per
// profile.
#include <string>
#include <vector>

#include "../mapisession/lab_exchange_support.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/contab_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "platform/code_page.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "utilities/core/co_task_mem_string.h"

namespace lab_test {
namespace {

std::string Text(const char16_t* text) { return text != nullptr ? Utf16ToUtf8(text) : std::string("<null>"); }

class ContactFolderTest : public BoundLabExchangeTest {
 protected:
  void SetUp() override {
    BoundLabExchangeTest::SetUp();
    ContabHelpers::ForgetSavedEidForTesting();
    MakePstProfile("Contacts", "dist-list.pst");
    session_ = Logon("Contacts");
    ASSERT_TRUE(session_);
    ASSERT_NO_FATAL_FAILURE(OpenOnlyStore(session_.get(), &store_));
    ASSERT_EQ(S_OK, OpenRootFolder(store_.get(), &root_));
    support_ = SupportOf(session_.get());
  }
  void TearDown() override {
    support_.Release();
    root_.Release();
    store_.Release();
    session_.Release();
    ContabHelpers::ForgetSavedEidForTesting();
    BoundLabExchangeTest::TearDown();
  }

  HRESULT Create(const char16_t* path, RefPtr<IMAPIFolder>* folder) {
    return CreateContactFolderFromPath(path, root_.get(), support_.get(), store_.get(), folder->Receive());
  }

  // The folders registered in the contacts address book, by name.
  std::vector<std::string> Registered() {
    IABContainer* raw = nullptr;
    const HRESULT hr = ContabHelpers::TryFindContactAddressBookFolder(support_.get(), &raw);
    RefPtr<IABContainer> contab(raw);
    if (hr != S_OK) return {};
    IMAPITable* table_raw = nullptr;
    EXPECT_EQ(S_OK, contab->GetHierarchyTable(0, &table_raw));
    RefPtr<IMAPITable> table(table_raw);
    LPSRowSet keep = nullptr;
    std::vector<std::string> names;
    for (const Row& row : ReadRows(table.get(), {PR_DISPLAY_NAME_W}, &keep)) names.push_back(row.Text(PR_DISPLAY_NAME_W));
    FreeProws(keep);
    return names;
  }

  RefPtr<IMAPISession> session_;
  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> root_;
  RefPtr<IMAPISupport> support_;
};

TEST_F(ContactFolderTest, EachLevelIsAContactFolderAndTheLastOneIsRegisteredOnce) {
  RefPtr<IMAPIFolder> europe;
  ASSERT_EQ(S_OK, Create(u"Clients/Europe//Asia/", &europe));
  EXPECT_EQ("Europe/Asia", ObjectText(europe.get(), PR_DISPLAY_NAME_W));
  EXPECT_EQ("IPF.Contact", ObjectText(europe.get(), PR_CONTAINER_CLASS_W));
  RefPtr<IMAPIFolder> clients;
  ASSERT_EQ(S_OK, CreateFolderFromPath(u"Clients/", root_.get(), nullptr, clients.Receive()));
  EXPECT_EQ("IPF.Contact", ObjectText(clients.get(), PR_CONTAINER_CLASS_W));
  // Only the folder of the last level is offered as addresses.
  EXPECT_EQ(std::vector<std::string>{"Europe/Asia"}, Registered());

  // The same path again opens the folder and does not register it twice.
  RefPtr<IMAPIFolder> again;
  ASSERT_EQ(S_OK, Create(u"Clients/Europe//Asia/", &again));
  EXPECT_EQ(ObjectBinary(europe.get(), PR_ENTRYID), ObjectBinary(again.get(), PR_ENTRYID));
  EXPECT_EQ(std::vector<std::string>{"Europe/Asia"}, Registered());

  // A new last level under an existing one is registered.
  RefPtr<IMAPIFolder> americas;
  ASSERT_EQ(S_OK, Create(u"Clients/Americas/", &americas));
  EXPECT_EQ((std::vector<std::string>{"Europe/Asia", "Americas"}), Registered());

  // No level left: the root itself, which is not registered.
  RefPtr<IMAPIFolder> root;
  ASSERT_EQ(S_OK, Create(u"/", &root));
  EXPECT_EQ(ObjectBinary(root_.get(), PR_ENTRYID), ObjectBinary(root.get(), PR_ENTRYID));
  EXPECT_EQ(2u, Registered().size());
}

TEST_F(ContactFolderTest, FailuresHandOutNothingAndRegisterNothing) {
  // A last level without "/" fails after the levels before it were made.
  RefPtr<IMAPIFolder> partial;
  EXPECT_EQ(E_FAIL, Create(u"Suppliers/Local", &partial));
  EXPECT_FALSE(partial);
  EXPECT_TRUE(Registered().empty());
  RefPtr<IMAPIFolder> suppliers;
  ASSERT_EQ(S_OK, CreateFolderFromPath(u"Suppliers/", root_.get(), nullptr, suppliers.Receive()));
  EXPECT_EQ("IPF.Contact", ObjectText(suppliers.get(), PR_CONTAINER_CLASS_W));

  IMAPIFolder* out = reinterpret_cast<IMAPIFolder*>(1);
  EXPECT_EQ(E_INVALIDARG, CreateContactFolderFromPath(nullptr, root_.get(), support_.get(), store_.get(), &out));
  EXPECT_EQ(nullptr, out);
  out = reinterpret_cast<IMAPIFolder*>(1);
  EXPECT_EQ(E_INVALIDARG, CreateContactFolderFromPath(u"A/", nullptr, support_.get(), store_.get(), &out));
  EXPECT_EQ(nullptr, out);
  out = reinterpret_cast<IMAPIFolder*>(1);
  EXPECT_EQ(E_INVALIDARG, CreateContactFolderFromPath(u"A/", root_.get(), nullptr, store_.get(), &out));
  EXPECT_EQ(nullptr, out);
  out = reinterpret_cast<IMAPIFolder*>(1);
  EXPECT_EQ(E_INVALIDARG, CreateContactFolderFromPath(u"A/", root_.get(), support_.get(), nullptr, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_INVALIDARG, CreateContactFolderFromPath(u"A/", root_.get(), support_.get(), store_.get(), nullptr));
  EXPECT_TRUE(Registered().empty());
}

// Two organisations, each with a profile of its own, and a PST-only profile
// that the search passes over.
class OtherProfilesTest : public BoundLabExchangeTest {
 protected:
  void SetUp() override {
    BoundLabExchangeTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(WriteOrganization({{"admin", ""}, {"alice", ""}}, "", true, "EX01", "Lab"));
    ASSERT_NO_FATAL_FAILURE(WriteOrganization({{"boss", ""}, {"carol", ""}}, "", true, "EX02", "Other"));
    ASSERT_NO_FATAL_FAILURE(MakePstProfile("Archive", "dist-list.pst"));
    ASSERT_EQ(S_OK, MakeExchangeProfile("Lab Profile", "EX01", "admin"));
    ASSERT_EQ(S_OK, MakeExchangeProfile("Other Profile", "EX02", "boss"));
    ASSERT_EQ(S_OK, ExchangeAddressCache::CreateInstance(cache_.Receive()));
  }
  void TearDown() override {
    cache_.Release();
    BoundLabExchangeTest::TearDown();
  }

  static HRESULT Resolve(ExchangeAddressCache* cache, const std::string& address, std::string* smtp) {
    CoTaskMemStringW found;
    const HRESULT hr = RecipientHelper::TryFindExchangeProfileAndGetEmailFromAddressBook(
        Utf8ToUtf16(address).c_str(), cache, found.Receive());
    *smtp = Text(found.get());
    return hr;
  }
  std::string CachedProfile(const char16_t* server_part) {
    CoTaskMemStringA profile;
    const HRESULT hr = cache_->TryGetCachedServerPartEntry(server_part, profile.Receive());
    return hr == S_OK ? std::string(profile.get()) : std::string("<none>");
  }
  bool FailedServerPart(const char16_t* server_part) {
    bool failed = false;
    EXPECT_EQ(S_OK, cache_->HasFailedServerPartEntry(server_part, &failed));
    return failed;
  }

  RefPtr<ExchangeAddressCache> cache_;
};

TEST_F(OtherProfilesTest, EachOrganisationIsAnsweredByItsOwnProfile) {
  std::string smtp;
  ASSERT_EQ(S_OK, Resolve(cache_.get(), LegacyDn("carol", "Other"), &smtp));
  EXPECT_EQ("carol@other.example", smtp);
  EXPECT_EQ("Other Profile", CachedProfile(u"o=Other"));

  // The organisation has a profile whose book does not know the address: the
  // address fails, the server part does not.
  EXPECT_EQ(S_FALSE, Resolve(cache_.get(), LegacyDn("ghost", "Lab"), &smtp));
  EXPECT_EQ("<null>", smtp);
  bool failed = false;
  EXPECT_EQ(S_OK, cache_->HasFailedProfileEntry(Utf8ToUtf16(LegacyDn("ghost", "Lab")).c_str(), &failed));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(FailedServerPart(u"o=Lab"));
  EXPECT_EQ("<none>", CachedProfile(u"o=Lab"));

  ASSERT_EQ(S_OK, Resolve(cache_.get(), LegacyDn("alice", "Lab"), &smtp));
  EXPECT_EQ("alice@lab.example", smtp);
  EXPECT_EQ("Lab Profile", CachedProfile(u"O=LAB"));

  // Another address of the first organisation goes straight to the cached
  // profile, which becomes the one whose book is kept.
  ASSERT_EQ(S_OK, Resolve(cache_.get(), LegacyDn("boss", "Other"), &smtp));
  EXPECT_EQ("boss@other.example", smtp);
  RefPtr<IAddrBook> book;
  EXPECT_EQ(S_OK, cache_->TryGetLastProfileAddressBook("other profile", book.Receive()));
  EXPECT_TRUE(book);
  const std::string nobody = LegacyDn("nobody", "Other");
  EXPECT_EQ(S_FALSE, Resolve(cache_.get(), nobody, &smtp));
  EXPECT_EQ(1u, capture_
                    .LinesWith("No valid SMTP email address found for exchange address (" + nobody +
                               ") in the previously cached profile results.")
                    .size());

  // The whole chain (no directory is set up) takes the profile's answer
  // before a built address.
  CoTaskMemStringW found;
  ASSERT_EQ(S_OK, RecipientHelper::TryFindSMTPEmailFromExchangeEmail(
                      u"corp.example", cache_.get(), Utf8ToUtf16(LegacyDn("carol", "Other")).c_str(), true,
                      found.Receive()));
  EXPECT_EQ("carol@other.example", Text(found.get()));
  ASSERT_EQ(S_OK, RecipientHelper::TryFindSMTPEmailFromExchangeEmail(
                      u"corp.example", cache_.get(), Utf8ToUtf16(LegacyDn("dora", "Third")).c_str(), true,
                      found.Receive()));
  EXPECT_EQ("dora@corp.example", Text(found.get()));
}

TEST_F(OtherProfilesTest, AServerPartWithoutAProfileIsNeverSearchedTwice) {
  std::string smtp;
  EXPECT_EQ(S_FALSE, Resolve(cache_.get(), LegacyDn("dora", "Third"), &smtp));
  EXPECT_TRUE(FailedServerPart(u"o=Third"));
  EXPECT_FALSE(FailedServerPart(u"o=Lab"));

  // A profile of that organisation made afterwards is not looked for again
  // by this cache, for another address of the same server part either.
  ASSERT_NO_FATAL_FAILURE(WriteOrganization({{"dora", ""}, {"erin", ""}}, "", true, "EX03", "Third"));
  ASSERT_EQ(S_OK, MakeExchangeProfile("Third Profile", "EX03", "dora"));
  EXPECT_EQ(S_FALSE, Resolve(cache_.get(), LegacyDn("erin", "Third"), &smtp));
  bool failed = false;
  EXPECT_EQ(S_OK, cache_->HasFailedProfileEntry(Utf8ToUtf16(LegacyDn("erin", "Third")).c_str(), &failed));
  EXPECT_FALSE(failed);

  // A new owner's cache finds it, and without a cache nothing is remembered.
  RefPtr<ExchangeAddressCache> fresh;
  ASSERT_EQ(S_OK, ExchangeAddressCache::CreateInstance(fresh.Receive()));
  ASSERT_EQ(S_OK, Resolve(fresh.get(), LegacyDn("erin", "Third"), &smtp));
  EXPECT_EQ("erin@third.example", smtp);
  ASSERT_EQ(S_OK, Resolve(nullptr, LegacyDn("dora", "Third"), &smtp));
  EXPECT_EQ("dora@third.example", smtp);
}

}  // namespace
}  // namespace lab_test
