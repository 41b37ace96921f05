// A PST opened through a session, its Contacts folder registered in the
// contacts address book, and what the address book then shows; the
// remembered root of another profile is found stale and searched again.
#include <filesystem>

#include "lab_exchange_support.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/pst/pst_provider.h"
#include "mapi_utilities/contab_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/trace_capture.h"

namespace lab_test {
namespace {

// Registers the Contacts folder of PST-backed profiles in the contacts address book, then checks
// what that book shows. The fixture class opens stores and registers folders. The free functions
// open containers and read their tables as rows, and the tests take an entry id from one table and
// pass it to the next OpenEntry. The root found for the contacts book is remembered beyond a
// single session, so it is forgotten before and after each test. Rows go with the row set returned
// through keep, so ids are copied out or used before FreeProws.
class ContabTest : public BoundLabExchangeTest {
 protected:
  void SetUp() override {
    BoundLabExchangeTest::SetUp();
    // A root left by an earlier test could add a stale-id trace, and
    // AnotherProfilesRememberedRootIsFoundStaleAndSearchedAgain expects exactly one such line.
    ContabHelpers::ForgetSavedEidForTesting();
  }
  void TearDown() override {
    ContabHelpers::ForgetSavedEidForTesting();
    BoundLabExchangeTest::TearDown();
  }

  // The session's only store and its Contacts folder.
  void OpenContacts(IMAPISession* session, RefPtr<IMsgStore>* store, RefPtr<IMAPIFolder>* contacts) {
    std::string provider;
    // An ASSERT inside a helper returns from that helper alone, so the wrapper is needed to stop
    // here instead of going on with no store.
    ASSERT_NO_FATAL_FAILURE(OpenOnlyStore(session, store, &provider));
    // The explicit length of 16 makes this a comparison of raw bytes, so a zero byte inside the
    // identifier does not end the string early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kPstStoreProvider), 16), provider);
    RefPtr<IMAPIFolder> root;
    ASSERT_EQ(S_OK, OpenRootFolder(store->get(), &root));
    IMAPITable* children_raw = nullptr;
    ASSERT_EQ(S_OK, root->GetHierarchyTable(0, &children_raw));
    RefPtr<IMAPITable> children(children_raw);
    LPSRowSet keep = nullptr;
    const std::vector<Row> folders = ReadRows(children.get(), {PR_ENTRYID, PR_DISPLAY_NAME_W}, &keep);
    for (const Row& folder : folders) {
      // The folder is matched by its display name. The loop does not stop at a match, so with two
      // such folders the later one would be kept.
      if (folder.Text(PR_DISPLAY_NAME_W) != "Contacts") continue;
      const std::string folder_id = folder.Binary(PR_ENTRYID);
      ULONG type = 0;
      IUnknown* object = nullptr;
      ASSERT_EQ(S_OK, (*store)->OpenEntry(SizeOf(folder_id), AsEntryId(folder_id), nullptr, 0, &type, &object));
      *contacts = RefPtr<IMAPIFolder>(static_cast<IMAPIFolder*>(object));
    }
    FreeProws(keep);
    // When no folder has the name, *contacts stays as it was passed in, which is empty in each
    // caller here. This check turns that into a fatal failure.
    ASSERT_TRUE(*contacts);
  }

  // A profile over a copy of the fixture, its Contacts folder registered in
  // the contacts address book, and that book.
  struct Registered {
    // The members are destroyed in reverse order, so the book, support, folder and store
    // references go before the session they were obtained from. Keep the session first.
    RefPtr<IMAPISession> session;
    RefPtr<IMsgStore> store;
    RefPtr<IMAPIFolder> contacts;
    RefPtr<IMAPISupport> support;
    RefPtr<IAddrBook> book;
  };
  // Registers the folder before opening the book, so the book is opened on a profile that already
  // has the registration. It returns void because the ASSERT macros need that. A failure leaves
  // out partly filled, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  void RegisterContacts(const char* profile, const std::string& fixture, Registered* out) {
    MakePstProfile(profile, fixture);
    out->session = Logon(profile);
    ASSERT_NO_FATAL_FAILURE(OpenContacts(out->session.get(), &out->store, &out->contacts));
    out->support = SupportOf(out->session.get());
    ASSERT_EQ(S_OK, ContabHelpers::TryAddFolderToContab(out->contacts.get(), out->store.get(), out->support.get()));
    IAddrBook* book = nullptr;
    ASSERT_EQ(S_OK, out->support->OpenAddressBook(nullptr, 0, &book));
    out->book = RefPtr<IAddrBook>(book);
  }
};

// Asks for IID_IABContainer explicitly, which is what makes the static_cast correct. A function
// that returns a value can use EXPECT but not ASSERT, so a failed open is only recorded here and
// the callers test the returned pointer themselves.
RefPtr<IABContainer> OpenContainer(IAddrBook* book, const std::string& id) {
  ULONG type = 0;
  IUnknown* raw = nullptr;
  EXPECT_EQ(S_OK, book->OpenEntry(SizeOf(id), AsEntryId(id), &IID_IABContainer, 0, &type, &raw));
  return RefPtr<IABContainer>(static_cast<IABContainer*>(raw));
}

// Reads child containers when hierarchy is true and the entries when it is false. Taking the
// common base IMAPIContainer lets the same helper read address book containers and distribution
// lists. The caller frees keep once it is done with the rows.
std::vector<Row> Table(IMAPIContainer* container, bool hierarchy, const std::vector<ULONG>& columns,
                       LPSRowSet* keep) {
  IMAPITable* raw = nullptr;
  EXPECT_EQ(S_OK, hierarchy ? container->GetHierarchyTable(0, &raw) : container->GetContentsTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  return ReadRows(table.get(), columns, keep);
}

TEST_F(ContabTest, RegisteredContactsFolderShowsItsContactAndListWithMembers) {
  Registered registered;
  ASSERT_NO_FATAL_FAILURE(RegisterContacts("Contacts", "dist-list.pst", &registered));
  RefPtr<IMsgStore>& store = registered.store;
  RefPtr<IMAPISupport>& support = registered.support;
  RefPtr<IAddrBook>& book = registered.book;
  IABContainer* root_raw = nullptr;
  ASSERT_EQ(S_OK, ContabHelpers::TryFindContactAddressBookFolder(support.get(), &root_raw));
  RefPtr<IABContainer> contab_root(root_raw);
  LPSRowSet keep = nullptr;
  const std::vector<Row> folders =
      Table(contab_root.get(), true, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DISPLAY_TYPE, PR_AB_PROVIDER_ID}, &keep);
  // One registration must give exactly one child. The row is indexed below, so the count has to be
  // a fatal check.
  ASSERT_EQ(1u, folders.size());
  EXPECT_EQ("Contacts", folders[0].Text(PR_DISPLAY_NAME_W));
  EXPECT_EQ(static_cast<LONG>(DT_NOT_SPECIFIC), folders[0].Long(PR_DISPLAY_TYPE));
  RefPtr<IABContainer> folder = OpenContainer(book.get(), folders[0].Binary(PR_ENTRYID));
  FreeProws(keep);
  ASSERT_TRUE(folder);

  const std::vector<Row> entries = Table(folder.get(), false,
                                         {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_OBJECT_TYPE,
                                          PR_ORIGINAL_ENTRYID},
                                         &keep);
  // Both pointers refer to elements of entries, and the ids are still read from them further down,
  // so keep is not freed until the list's id has been copied.
  const Row* contact = nullptr;
  const Row* list = nullptr;
  for (const Row& entry : entries) {
    if (entry.Long(PR_OBJECT_TYPE) == static_cast<LONG>(MAPI_MAILUSER)) contact = &entry;
    if (entry.Long(PR_OBJECT_TYPE) == static_cast<LONG>(MAPI_DISTLIST)) list = &entry;
  }
  // Two rows, together with one found of each type, prove that the folder shows one contact and
  // one list and nothing else.
  ASSERT_EQ(2u, entries.size());
  ASSERT_TRUE(contact != nullptr && list != nullptr);
  EXPECT_EQ("contact1@rjohnson.id.au", contact->Text(PR_EMAIL_ADDRESS_W));
  // The mail user points back at the contact, and opens by its own id.
  const std::string contact_id = contact->Binary(PR_ORIGINAL_ENTRYID);
  ULONG type = 0;
  IUnknown* raw = nullptr;
  // The original id belongs to the item in the store, so the store opens it. The row's own
  // PR_ENTRYID is an address book id and goes to the book instead.
  ASSERT_EQ(S_OK, store->OpenEntry(SizeOf(contact_id), AsEntryId(contact_id), nullptr, 0, &type, &raw));
  RefPtr<IMessage> contact_item(static_cast<IMessage*>(raw));
  EXPECT_EQ("IPM.Contact", ObjectText(contact_item.get(), PR_MESSAGE_CLASS_W));
  const std::string user_id = contact->Binary(PR_ENTRYID);
  ASSERT_EQ(S_OK, book->OpenEntry(SizeOf(user_id), AsEntryId(user_id), nullptr, 0, &type, &raw));
  RefPtr<IMailUser> user(static_cast<IMailUser*>(raw));
  // With no interface requested, the cast above relies on the entry being a mail user. The type
  // reported by OpenEntry confirms it.
  EXPECT_EQ(MAPI_MAILUSER, type);
  EXPECT_EQ("contact1@rjohnson.id.au", ObjectText(user.get(), PR_SMTP_ADDRESS_W));

  // The list opens as a distribution list whose contents are its members.
  const std::string list_id = list->Binary(PR_ENTRYID);
  ASSERT_EQ(S_OK, book->OpenEntry(SizeOf(list_id), AsEntryId(list_id), nullptr, 0, &type, &raw));
  EXPECT_EQ(MAPI_DISTLIST, type);
  RefPtr<IDistList> dist_list(static_cast<IDistList*>(raw));
  void* as_list = nullptr;
  // The static_cast would accept any object, so the interface is also requested from the object
  // itself.
  ASSERT_EQ(S_OK, dist_list->QueryInterface(IID_IDistList, &as_list));
  // QueryInterface added a reference that no RefPtr holds, so it is given back here.
  static_cast<IUnknown*>(as_list)->Release();
  FreeProws(keep);
  const std::vector<Row> members =
      Table(dist_list.get(), false, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}, &keep);
  // With no members the loop below would pass without checking anything.
  ASSERT_FALSE(members.empty());
  for (const Row& member : members) {
    SCOPED_TRACE(member.Text(PR_DISPLAY_NAME_W));
    EXPECT_NE(std::string::npos, member.Text(PR_EMAIL_ADDRESS_W).find('@'));
    // Each member's one-off id opens as a mail user.
    const std::string id = member.Binary(PR_ENTRYID);
    ASSERT_EQ(S_OK, book->OpenEntry(SizeOf(id), AsEntryId(id), nullptr, 0, &type, &raw));
    RefPtr<IMailUser> member_user(static_cast<IMailUser*>(raw));
    EXPECT_EQ(member.Text(PR_EMAIL_ADDRESS_W), ObjectText(member_user.get(), PR_EMAIL_ADDRESS_W));
  }
  FreeProws(keep);
}

// The root's hierarchy tells the Outlook Address Book apart by
// DT_NOT_SPECIFIC, and a list member that wraps a contact of the registered
// folder stands for that contact: its PR_ORIGINAL_ENTRYID is the contact's
// entry id, both in the list's contents and on the opened member.
TEST_F(ContabTest, OutlookAddressBookIsNotSpecificAndListMembersPointAtTheirContacts) {
  Registered registered;
  ASSERT_NO_FATAL_FAILURE(RegisterContacts("Lists", "dist-list.pst", &registered));
  RefPtr<IAddrBook>& book = registered.book;

  ULONG type = 0;
  IUnknown* raw = nullptr;
  // A zero-length, null entry id opens the root container of the address book, one level above the
  // container that ContabHelpers finds.
  ASSERT_EQ(S_OK, book->OpenEntry(0, nullptr, &IID_IABContainer, MAPI_BEST_ACCESS, &type, &raw));
  RefPtr<IABContainer> root(static_cast<IABContainer*>(raw));
  IMAPITable* table_raw = nullptr;
  ASSERT_EQ(S_OK, root->GetHierarchyTable(MAPI_UNICODE, &table_raw));
  RefPtr<IMAPITable> hierarchy(table_raw);
  // The restriction holds only a pointer to this value, so it must live until Restrict has been
  // called. The tag is set both here and in the restriction, and the two must agree.
  SPropValue wanted{};
  wanted.ulPropTag = PR_DISPLAY_TYPE;
  wanted.Value.l = static_cast<LONG>(DT_NOT_SPECIFIC);
  SRestriction restriction{};
  restriction.rt = RES_PROPERTY;
  restriction.res.resProperty.relop = RELOP_EQ;
  restriction.res.resProperty.ulPropTag = PR_DISPLAY_TYPE;
  restriction.res.resProperty.lpProp = &wanted;
  ASSERT_EQ(S_OK, hierarchy->Restrict(&restriction, 0));
  LPSRowSet keep = nullptr;
  const std::vector<Row> books = ReadRows(hierarchy.get(), {PR_DISPLAY_NAME_W, PR_ENTRYID}, &keep);
  // The filter must leave a single row, otherwise DT_NOT_SPECIFIC would not be enough to pick out
  // this book.
  ASSERT_EQ(1u, books.size());
  EXPECT_EQ("Outlook Address Book", books[0].Text(PR_DISPLAY_NAME_W));
  RefPtr<IABContainer> outlook_book = OpenContainer(book.get(), books[0].Binary(PR_ENTRYID));
  FreeProws(keep);
  ASSERT_TRUE(outlook_book);
  const std::vector<Row> folders = Table(outlook_book.get(), true, {PR_ENTRYID}, &keep);
  ASSERT_EQ(1u, folders.size());
  RefPtr<IABContainer> folder = OpenContainer(book.get(), folders[0].Binary(PR_ENTRYID));
  FreeProws(keep);
  ASSERT_TRUE(folder);

  const std::vector<Row> entries =
      Table(folder.get(), false, {PR_ENTRYID, PR_OBJECT_TYPE, PR_ORIGINAL_ENTRYID}, &keep);
  std::string contact_id;
  std::string list_id;
  for (const Row& entry : entries) {
    // The contact contributes the id of its store item, which is only compared later. The list
    // contributes its own address book id, because it has to be opened.
    if (entry.Long(PR_OBJECT_TYPE) == static_cast<LONG>(MAPI_MAILUSER)) contact_id = entry.Binary(PR_ORIGINAL_ENTRYID);
    if (entry.Long(PR_OBJECT_TYPE) == static_cast<LONG>(MAPI_DISTLIST)) list_id = entry.Binary(PR_ENTRYID);
  }
  FreeProws(keep);
  ASSERT_FALSE(contact_id.empty());
  ASSERT_FALSE(list_id.empty());
  ASSERT_EQ(S_OK, book->OpenEntry(SizeOf(list_id), AsEntryId(list_id), nullptr, 0, &type, &raw));
  RefPtr<IDistList> list(static_cast<IDistList*>(raw));
  const std::vector<Row> members =
      Table(list.get(), false, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_ORIGINAL_ENTRYID}, &keep);
  const Row* contact_member = nullptr;
  for (const Row& member : members) {
    if (member.Binary(PR_ORIGINAL_ENTRYID) == contact_id) contact_member = &member;
  }
  // The id is copied before FreeProws. When no member matched, the empty string carries that
  // result to the assertion below, which also prints how many members were seen.
  const std::string member_id = contact_member != nullptr ? contact_member->Binary(PR_ENTRYID) : std::string();
  FreeProws(keep);
  ASSERT_FALSE(member_id.empty()) << members.size() << " members, none stands for the contact";
  ASSERT_EQ(S_OK, book->OpenEntry(SizeOf(member_id), AsEntryId(member_id), nullptr, 0, &type, &raw));
  RefPtr<IMailUser> member(static_cast<IMailUser*>(raw));
  EXPECT_EQ(MAPI_MAILUSER, type);
  EXPECT_EQ(contact_id, ObjectBinary(member.get(), PR_ORIGINAL_ENTRYID));
  EXPECT_EQ("contact1@rjohnson.id.au", ObjectText(member.get(), PR_EMAIL_ADDRESS_W));
}

TEST_F(ContabTest, AnotherProfilesRememberedRootIsFoundStaleAndSearchedAgain) {
  MakePstProfile("First", "dist-list.pst");
  MakePstProfile("Second", "sample-contacts.pst");
  // The order matters: the first pass leaves its root remembered, and the second must notice that
  // this root does not belong to its profile. The references are local to the loop body, so each
  // session's are dropped before the next logon.
  for (const char* profile : {"First", "Second"}) {
    SCOPED_TRACE(profile);
    RefPtr<IMAPISession> session = Logon(profile);
    RefPtr<IMsgStore> store;
    RefPtr<IMAPIFolder> contacts;
    ASSERT_NO_FATAL_FAILURE(OpenContacts(session.get(), &store, &contacts));
    RefPtr<IMAPISupport> support = SupportOf(session.get());
    ASSERT_EQ(S_OK, ContabHelpers::TryAddFolderToContab(contacts.get(), store.get(), support.get()));
    // Each profile's book has its own registration only.
    IAddrBook* book_raw = nullptr;
    ASSERT_EQ(S_OK, support->OpenAddressBook(nullptr, 0, &book_raw));
    RefPtr<IAddrBook> book(book_raw);
    IABContainer* root_raw = nullptr;
    // No id is passed in, so success shows that the registration just made left a remembered root
    // that opens in this profile.
    ASSERT_EQ(S_OK, ContabHelpers::TryOpenFolderFromSavedEid(book.get(), &root_raw));
    RefPtr<IABContainer> root(root_raw);
    LPSRowSet keep = nullptr;
    EXPECT_EQ(1u, Table(root.get(), true, {PR_ENTRYID}, &keep).size());
    FreeProws(keep);
  }
  // The second registration found the first profile's root stale.
  EXPECT_EQ(1u, capture_.LinesWith("Saved contab eid no longer valid.").size());
}

TEST_F(ContabTest, RootRestrictionAndRefusals) {
  SRestriction* restriction = nullptr;
  ASSERT_EQ(S_OK, ContabHelpers::CreateRootContabFolderRestriction(&restriction));
  ASSERT_EQ(RES_AND, restriction->rt);
  // The parts are indexed below, so the count must be fatal. The expected shape is: the provider
  // id exists, and it equals a 16-byte value, and either tag 0x30050003 is absent or it passes a
  // property comparison.
  ASSERT_EQ(3u, restriction->res.resAnd.cRes);
  const SRestriction* parts = restriction->res.resAnd.lpRes;
  EXPECT_EQ(RES_EXIST, parts[0].rt);
  EXPECT_EQ(PR_AB_PROVIDER_ID, parts[0].res.resExist.ulPropTag);
  EXPECT_EQ(RES_PROPERTY, parts[1].rt);
  EXPECT_EQ(16u, parts[1].res.resProperty.lpProp->Value.bin.cb);
  EXPECT_EQ(RES_OR, parts[2].rt);
  EXPECT_EQ(RES_NOT, parts[2].res.resOr.lpRes[0].rt);
  EXPECT_EQ(0x30050003u, parts[2].res.resOr.lpRes[0].res.resNot.lpRes->res.resExist.ulPropTag);
  EXPECT_EQ(0x30050003u, parts[2].res.resOr.lpRes[1].res.resProperty.ulPropTag);
  // One call frees the whole tree, which requires the nested parts to be allocated as additions to
  // the first block. The parts pointer is dead after this.
  MAPIFreeBuffer(restriction);
  EXPECT_EQ(E_INVALIDARG, ContabHelpers::CreateRootContabFolderRestriction(nullptr));
  // A non-null junk value shows that the refusal really clears the output pointer.
  IABContainer* container = reinterpret_cast<IABContainer*>(1);
  EXPECT_EQ(E_INVALIDARG, ContabHelpers::TryFindContactAddressBookFolder(nullptr, &container));
  EXPECT_EQ(nullptr, container);
  // Claims one byte but has no data, so the call must be refused before the id's bytes are read.
  SBinary id{1, nullptr};
  EXPECT_EQ(E_INVALIDARG, ContabHelpers::AddFolderToContab(nullptr, u"a", &id, u"b", &id, 0));
}

}  // namespace
}  // namespace lab_test
