// The older contact sync task under a two-way host (every switch on):
// garbage collection, deletions, contact groups and the download, over
// local stores, fixture PST copies and the fake cloud's feed on 127.0.0.1.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "legacycontacts/legacy_task_fixture.h"
#include "mapi_utilities/contab_helpers.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mivex/pst_helper.h"
#include "mapi_utilities/sync/sync_garbage_collection_helper.h"

namespace synchost {
namespace {

// Drives the sync task and the garbage collection over local stores and checks both ends: what is
// left in the folders and what was asked of the feed. A test builds a store, wraps it with
// TwoWayTask, switches off the parts it does not examine, runs the work and compares. Requests are
// cleared after the setup where their number or targets matter. Most stores are imported from
// short documents, but the group tests need an address book and so open a real MAPI session over a
// copied PST.
class TwoWayTest : public LegacyTaskTest {
 protected:
  // A session over a copy of the fixture PST, its store and its Contacts
  // folder registered in the session's contacts address book.
  struct PstSession {
    // Members are destroyed in reverse order, so the folder, store, address book and support
    // object are released before this session reference. Keep the session first.
    RefPtr<IMAPISession> session;
    RefPtr<IMAPISupport> support;
    RefPtr<IAddrBook> book;
    RefPtr<IMsgStore> store;
    RefPtr<IMAPIFolder> contacts;
  };
  void OpenRegisteredPst(const std::string& fixture, PstSession* pst) {
    const std::string copy = folder_.File("copy-" + fixture);
    std::filesystem::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + fixture, copy);
    // The copy may inherit read-only permissions from the fixture, and the store is opened for
    // writing below.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::u16string profile;
    ASSERT_EQ(S_OK, PstHelper::CreateTemporaryPSTProfile(u"carol", {Utf8ToUtf16(copy)}, &profile));
    using LogonFn = HRESULT (*)(uintptr_t, const void*, const void*, ULONG, void**);
    const auto logon = reinterpret_cast<LogonFn>(MAPISubsystem::Functions().MAPILogonEx);
    ASSERT_NE(nullptr, logon);
    // The logon flags do not include MAPI_UNICODE, so the profile name has to be passed as 8-bit
    // text.
    const std::string name = Utf16ToUtf8(profile);
    void* raw = nullptr;
    // MAPI_NEW_SESSION keeps the logon from joining a session that is already open with another
    // profile.
    ASSERT_EQ(S_OK, logon(0, name.c_str(), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, &raw));
    pst->session = RefPtr<IMAPISession>(static_cast<IMAPISession*>(raw));
    RefPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, pst->session->GetMsgStoresTable(0, table.Receive()));
    // One column is requested, which is why lpProps[0] of a row is the entry id.
    SPropTagArray columns{1, {PR_ENTRYID}};
    SRowSetPtr rows;
    ASSERT_EQ(S_OK, MAPISubsystem::Functions().HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0,
                                                              rows.Receive()));
    // The temporary profile holds just this PST. The check also guards the access to row 0.
    ASSERT_TRUE(rows.get() != nullptr && rows.get()->cRows == 1);
    // The id points into the memory owned by rows, so rows must live until OpenMsgStore has
    // returned.
    const SBinary& id = rows.get()->aRow[0].lpProps[0].Value.bin;
    IMsgStore* store_raw = nullptr;
    ASSERT_EQ(S_OK, pst->session->OpenMsgStore(0, id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr,
                                               MDB_WRITE, &store_raw));
    pst->store = RefPtr<IMsgStore>(store_raw);
    pst->contacts = FolderNamed(pst->store.get(), "Contacts");
    ASSERT_TRUE(pst->contacts);
    void* support = nullptr;
    ASSERT_EQ(S_OK, pst->session->QueryInterface(IID_IMAPISupport, &support));
    pst->support = RefPtr<IMAPISupport>(static_cast<IMAPISupport*>(support));
    ASSERT_EQ(S_OK, ContabHelpers::TryAddFolderToContab(pst->contacts.get(), pst->store.get(), pst->support.get()));
    IAddrBook* book = nullptr;
    ASSERT_EQ(S_OK, pst->support->OpenAddressBook(nullptr, 0, &book));
    pst->book = RefPtr<IAddrBook>(book);
  }

};

// ---- Garbage collection ----------------------------------------------------------------

TEST_F(TwoWayTest, CollectionDeletesContactsTheFeedLacksThroughTheTreeAndKeepsTheRest) {
  // The one entry that really exists on the feed. The ids "ffff", "fffc", "fffd" and "fffe" used
  // below are made up, so the feed has no entry for them.
  const std::string kept_id = feed_.AddEntry(Address(1), EntryDoc("Kept Entry"));
  ASSERT_FALSE(kept_id.empty());
  RefPtr<IMsgStore> store = ContactsStore("gc", {"Kept", "Loose", "Gone", "Changed", "Fresh"},
                                          FolderDoc("Sub", "IPF.Contact", Contact("Deep gone")));
  ASSERT_TRUE(store);
  TwoWay host = TwoWayTask(store.get());
  ASSERT_TRUE(host.task);
  SyncNamedPropTags* tags = host.tags.get();
  RefPtr<IMAPIFolder> contacts = FolderNamed(store.get(), "Contacts");
  RefPtr<IMAPIFolder> sub = FolderNamed(store.get(), "Sub");
  ASSERT_TRUE(contacts && sub);
  // The GUID says which pass last saw the item. kOtherRun makes it a candidate for this
  // collection; Fresh carries kThisRun and survives although its entry does not exist.
  Tie(tags, ItemNamed(contacts.get(), "Kept").get(), AtomId(kept_id), "\"1\"", kOtherRun);
  Tie(tags, ItemNamed(contacts.get(), "Gone").get(), AtomId("ffff"), "\"1\"", kOtherRun);
  Tie(tags, ItemNamed(contacts.get(), "Fresh").get(), AtomId("fffc"), "\"1\"", kThisRun);
  Tie(tags, ItemNamed(sub.get(), "Deep gone").get(), AtomId("fffd"), "\"1\"", kOtherRun);
  {
    // Changed in Outlook since its last sync: never a candidate.
    Tie(tags, ItemNamed(contacts.get(), "Changed").get(), AtomId("fffe"), "\"1\"", kOtherRun);
    RefPtr<IMessage> changed = ItemNamed(contacts.get(), "Changed");
    ASSERT_EQ(S_OK, SetPropertyBool(changed.get(), tags->PR_LOCAL_UPDATED_SINCE_SYNC, true));
    ASSERT_EQ(S_OK, changed->SaveChanges(KEEP_OPEN_READWRITE));
    // Synced once but never tied to an entry.
    RefPtr<IMessage> loose = ItemNamed(contacts.get(), "Loose");
    // Loose has no id to ask about, so it is deleted without a request: it is missing from the
    // folder afterwards, yet the number of GETs is only three.
    ASSERT_EQ(S_OK, SetPropertyBool(loose.get(), tags->PR_LOCAL_UPDATED_SINCE_SYNC, false));
    ASSERT_EQ(S_OK, SetPropertyGuid(loose.get(), tags->PR_LAST_SYNC_ITERATION, &kOtherRun));
    // Property changes on an open message reach the store only with SaveChanges.
    ASSERT_EQ(S_OK, loose->SaveChanges(KEEP_OPEN_READWRITE));
  }
  cloud_.ClearRequests();

  ASSERT_EQ(S_OK, RecGarbageCollect(&kThisRun, host.task.get(), host.helper.get(), tags, contacts.get()));

  // Names sorts its result, so the expected list is alphabetical and not in the order of creation.
  EXPECT_EQ((std::vector<std::string>{"Changed", "Fresh", "Kept"}), Names(contacts.get()));
  EXPECT_TRUE(Names(sub.get()).empty());
  // The kept contact counts as seen by this pass.
  EXPECT_TRUE(HasIteration(tags, ItemNamed(contacts.get(), "Kept").get(), kThisRun));
  // Only the tied candidates were asked about: Kept, Gone and Deep gone.
  EXPECT_EQ(3u, FeedRequests("GET"));
  // The collection removes items on the local side; nothing is changed on the feed.
  EXPECT_EQ(0u, FeedRequests("DELETE") + FeedRequests("PUT") + FeedRequests("POST"));

  TwoWay none = TwoWayTask(store.get());
  // The five calls leave out one argument at a time and keep the others valid, so each
  // E_INVALIDARG can be put down to the null.
  EXPECT_EQ(E_INVALIDARG, RecGarbageCollect(nullptr, none.task.get(), none.helper.get(), tags, contacts.get()));
  EXPECT_EQ(E_INVALIDARG, RecGarbageCollect(&kThisRun, nullptr, none.helper.get(), tags, contacts.get()));
  EXPECT_EQ(E_INVALIDARG, RecGarbageCollect(&kThisRun, none.task.get(), nullptr, tags, contacts.get()));
  EXPECT_EQ(E_INVALIDARG, RecGarbageCollect(&kThisRun, none.task.get(), none.helper.get(), nullptr, contacts.get()));
  EXPECT_EQ(E_INVALIDARG, RecGarbageCollect(&kThisRun, none.task.get(), none.helper.get(), tags, nullptr));
}

// A network failure in one subfolder ends the walk: the folders after it
// are not touched, and the failure is the collection's answer although the
// walk itself goes on past failing subfolders.
TEST_F(TwoWayTest, CollectionAnswersANetworkFailureOfASubfolderAndTouchesNoLaterFolder) {
  // The Contacts folder itself is empty; the two candidates sit in subfolders, so the failure must
  // travel up from a nested folder.
  RefPtr<IMsgStore> store = ContactsStore("gcnetwork", {},
                                          FolderDoc("First", "IPF.Contact", Contact("Dropped")) + "," +
                                              FolderDoc("Second", "IPF.Contact", Contact("Gone")));
  ASSERT_TRUE(store);
  TwoWay host = TwoWayTask(store.get());
  ASSERT_TRUE(host.task);
  SyncNamedPropTags* tags = host.tags.get();
  RefPtr<IMAPIFolder> first = FolderNamed(store.get(), "First");
  RefPtr<IMAPIFolder> second = FolderNamed(store.get(), "Second");
  ASSERT_TRUE(first && second);
  Tie(tags, ItemNamed(first.get(), "Dropped").get(), AtomId("fff1"), "\"1\"", kOtherRun);
  Tie(tags, ItemNamed(second.get(), "Gone").get(), AtomId("fff2"), "\"1\"", kOtherRun);
  fake_cloud::Response dropped;
  // The server closes the connection without a reply, which the client sees as a network error and
  // not as an HTTP status.
  dropped.close_without_answer = true;
  // The script covers First's entry alone. A request for fff2 would get the feed's usual answer
  // for an unknown entry, and Gone would then be deleted.
  cloud_.Script("GET", "/feeds/contacts/" + fake_cloud::FeedEncode(Address(1)) + "/property-vorlix_calvane_sync/fff1",
                dropped, 20);
  cloud_.ClearRequests();
  RefPtr<IMAPIFolder> contacts = FolderNamed(store.get(), "Contacts");
  const HRESULT result = RecGarbageCollect(&kThisRun, host.task.get(), host.helper.get(), tags, contacts.get());
  EXPECT_TRUE(IsNetworkError(result)) << std::hex << result;
  // Dropped stays as well: a question that got no answer does not count as proof that the entry is
  // gone.
  EXPECT_EQ(std::vector<std::string>{"Dropped"}, Names(first.get()));
  EXPECT_EQ(std::vector<std::string>{"Gone"}, Names(second.get()));
  // Repeated requests for fff1 are accepted, but a single GET for another id fails the test.
  for (const std::string& target : Targets("GET")) EXPECT_EQ("fff1", target);
}

// ---- Deletions ---------------------------------------------------------------------------

// The folder's delete list goes out in list order; what stays on the list
// follows the helper's keep and report answers.
TEST_F(TwoWayTest, DeletesGoOutInListOrderAndStayOnlyWhenKeptWithoutReport) {
  struct Case {
    const char* name;
    bool report_failed;
    std::vector<std::string> left;  // of a, b, c; b's delete answers 500
  };
  const Case cases[] = {
      {"kept, reported", true, {}},
      {"kept, not reported", false, {"b"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The feed outlives a round, so each round adds three entries of its own and gets new ids.
    std::vector<std::string> ids;
    for (const char* name : {"a", "b", "c"}) ids.push_back(feed_.AddEntry(Address(1), EntryDoc(name)));
    // The counter gives the stores different names, "deletes0" and "deletes1".
    RefPtr<IMsgStore> store = ContactsStore("deletes" + std::to_string(n++), {});
    ASSERT_TRUE(store);
    TwoWay host = TwoWayTask(store.get());
    ASSERT_TRUE(host.task);
    // Upload stays on but has nothing to send, since the folder is empty. Deletes remain on and
    // are the part under test.
    host.controller->download = host.controller->groups = false;
    host.helper->report_failed_deletes = c.report_failed;
    RefPtr<IMAPIFolder> contacts = FolderNamed(store.get(), "Contacts");
    ListDeletes(host.tags.get(), contacts.get(), {AtomId(ids[0]), AtomId(ids[1]), AtomId(ids[2])});
    cloud_.ClearRequests();
    cloud_.Script("DELETE", "/feeds/contacts/" + fake_cloud::FeedEncode(Address(1)) +
                                "/property-vorlix_calvane_sync/" + ids[1],
                  fake_cloud::Response::Status(500, "down"));
    // One failed delete does not fail the cycle: the answer is still S_OK.
    ASSERT_EQ(S_OK, host.task->DoWork());
    // b's 500 does not keep c from being sent. The exact comparison also rules out a second
    // attempt for b.
    EXPECT_EQ(ids, Targets("DELETE"));
    EXPECT_TRUE(feed_.IsDeleted(Address(1), ids[0]));
    EXPECT_FALSE(feed_.IsDeleted(Address(1), ids[1]));
    EXPECT_TRUE(feed_.IsDeleted(Address(1), ids[2]));
    std::vector<std::string> left;
    // The letter gives the index: 'b' - 'a' is 1, so "b" stands for the atom id made from ids[1].
    for (const std::string& name : c.left) left.push_back(AtomId(ids[name[0] - 'a']));
    EXPECT_EQ(left, DeleteList(host.tags.get(), contacts.get()));
  }
}

// A delete refused with login error 7 keeps its id; the others go out and
// leave the list, and every later cycle ends at once without a request.
TEST_F(TwoWayTest, DisabledAccountKeepsTheRefusedDeleteAndEndsEveryLaterCycle) {
  std::vector<std::string> ids;
  for (const char* name : {"a", "b", "c"}) ids.push_back(feed_.AddEntry(Address(1), EntryDoc(name)));
  RefPtr<IMsgStore> store = ContactsStore("disabled", {"Ann Able"});
  ASSERT_TRUE(store);
  TwoWay host = TwoWayTask(store.get());
  // login_ is set while TwoWayTask builds the connection, so it can be checked and scripted only
  // from here on.
  ASSERT_TRUE(host.task && login_);
  host.controller->download = host.controller->groups = false;
  RefPtr<IMAPIFolder> contacts = FolderNamed(store.get(), "Contacts");
  ListDeletes(host.tags.get(), contacts.get(), {AtomId(ids[0]), AtomId(ids[1]), AtomId(ids[2])});
  const std::u16string refused = u"/property-vorlix_calvane_sync/" + Utf8ToUtf16(ids[1]);
  login_->refuse = [&](const std::u16string& verb, const std::u16string& url) {
    // The length is compared first because the subtraction is unsigned: for a URL shorter than the
    // suffix it would wrap to a huge position and compare would throw.
    return verb == u"DELETE" && url.size() >= refused.size() &&
                   url.compare(url.size() - refused.size(), refused.size(), refused) == 0
               ? kFeedLoginAccountDisabled
               : 0;
  };
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, host.task->DoWork());
  EXPECT_EQ(1, login_->refusals);
  // The refusal comes from the authoriser, before anything is sent, so b's delete never shows up
  // among the server's requests.
  EXPECT_EQ((std::vector<std::string>{ids[0], ids[2]}), Targets("DELETE"));
  EXPECT_EQ(std::vector<std::string>{AtomId(ids[1])}, DeleteList(host.tags.get(), contacts.get()));
  EXPECT_TRUE(host.task->login_failed());
  EXPECT_EQ(1, host.helper->login_failed);

  // With the refusal lifted, the failures below must come from what the task remembers and not
  // from a new login error.
  login_->refuse = nullptr;
  cloud_.ClearRequests();
  host.listener->calls.clear();
  for (int cycle = 0; cycle < 2; ++cycle) {
    EXPECT_EQ(HR_LOGIN_FAILED, host.task->DoWork());
  }
  EXPECT_EQ(0u, cloud_.RequestCount());
  // A cycle that ends early still announces its end, but neither "SyncStarting" nor another call
  // comes before it.
  EXPECT_EQ((std::vector<std::string>{"SyncEnding", "SyncEnding"}), host.listener->calls);
  // One from the first cycle and one from each of the two later ones: 1 + 2 = 3.
  EXPECT_EQ(3, host.helper->login_failed);
}

// ---- Contact groups ---------------------------------------------------------------------

TEST_F(TwoWayTest, DistributionListBecomesAGroupThatItsMemberCarriesOnceEveryCycle) {
  PstSession pst;
  // A fatal assertion inside the helper returns from the helper alone. Without this wrapper the
  // test would carry on with a null store.
  ASSERT_NO_FATAL_FAILURE(OpenRegisteredPst("dist-list.pst", &pst));
  TwoWay host = TwoWayTask(pst.store.get(), pst.book.get(), pst.support.get());
  ASSERT_TRUE(host.task);
  host.controller->download = false;
  host.controller->deletes = false;
  ASSERT_EQ(S_OK, host.task->DoWork());
  EXPECT_EQ(S_OK, host.listener->group_result);

  const std::vector<std::string> groups = feed_.ReceivedGroups(Address(1));
  ASSERT_EQ(1u, groups.size());
  EXPECT_NE(std::string::npos, groups[0].find("test dist list")) << groups[0];
  const std::string default_group = feed_.SystemGroupHref(Address(1));
  // The entry ids are not known beforehand, so the member is found by its address in the XML the
  // feed received. Calling it again after the second cycle reads the newer document; an empty
  // string means no entry matched.
  auto contact1 = [&]() {
    for (const std::string& id : feed_.EntryIds(Address(1))) {
      const std::string received = feed_.ReceivedXml(Address(1), id);
      if (received.find("contact1@rjohnson.id.au") != std::string::npos) return received;
    }
    return std::string();
  };
  std::string received = contact1();
  ASSERT_FALSE(received.empty());
  std::vector<std::string> memberships = Memberships(received);
  // Exactly one membership, and the next checks show it is the list's group: a contact that
  // belongs to a list is not put in the default group as well.
  ASSERT_EQ(1u, memberships.size()) << received;
  const std::string list_group = memberships[0];
  EXPECT_NE(default_group, list_group);
  EXPECT_EQ(0u, list_group.rfind(cloud_.BaseUrl() + "/feeds/groups/", 0)) << list_group;

  // A second cycle reuses the group by its title and sends the contact
  // with the one membership again.
  const size_t entries = feed_.EntryIds(Address(1)).size();
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, host.task->DoWork());
  EXPECT_EQ(1u, feed_.ReceivedGroups(Address(1)).size());
  // With the number of entries unchanged and at least one PUT below, the contact was updated in
  // place and not created anew.
  EXPECT_EQ(entries, feed_.EntryIds(Address(1)).size());
  // The path fragment leaves out photo uploads, which are also PUT requests but go to
  // "/feeds/photos/media/".
  EXPECT_LT(0u, FeedRequests("PUT", "/property-vorlix_calvane_sync/"));
  received = contact1();
  EXPECT_EQ(std::vector<std::string>{list_group}, Memberships(received)) << received;
}

// The groups feed answering with a status: the group upload ends with
// 0x80041190 plus the status, and the contacts still go up, each in the
// default group.
TEST_F(TwoWayTest, GroupsFeedStatusEndsTheGroupUploadAndTheContactsStillGoUp) {
  PstSession pst;
  ASSERT_NO_FATAL_FAILURE(OpenRegisteredPst("dist-list.pst", &pst));
  TwoWay host = TwoWayTask(pst.store.get(), pst.book.get(), pst.support.get());
  ASSERT_TRUE(host.task);
  host.controller->download = host.controller->deletes = false;
  cloud_.Script("GET", "/feeds/groups/" + fake_cloud::FeedEncode(Address(1)) + "/property-vorlix_calvane_sync",
                fake_cloud::Response::Status(400, "<errors><error>no</error></errors>"));
  ASSERT_EQ(S_OK, host.task->DoWork());
  // Status 400 is 0x190, so the expected result is 0x80041190 + 0x190 = 0x80041320.
  EXPECT_EQ(HR_VDSTATUS_BASE + static_cast<HRESULT>(VDSTATUS_BAD_REQUEST), host.listener->group_result);
  EXPECT_TRUE(feed_.ReceivedGroups(Address(1)).empty());
  const std::vector<std::string> ids = feed_.EntryIds(Address(1));
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(ids.empty());
  for (const std::string& id : ids) {
    EXPECT_EQ(std::vector<std::string>{feed_.SystemGroupHref(Address(1))},
              Memberships(feed_.ReceivedXml(Address(1), id)));
  }
}

// ---- The source's own properties --------------------------------------------------------

// Notes longer than the feed takes are cut; the mark that says so serves
// the download's comparison and is written only when the download is on.
TEST_F(TwoWayTest, NotesTruncatedMarkIsWrittenOnlyWithTheDownloadOn) {
  // Download first: the other store's entry is not on the feed yet.
  for (const bool download : {true, false}) {
    SCOPED_TRACE(download ? "download on" : "download off");
    const std::string contact = MessageDoc(TextProp("0x3001001F", "Long Notes") + "," + ClassProp("IPM.Contact") +
                                           "," + TextProp("0x1000001F", std::string(40000, 'n')));
    RefPtr<IMsgStore> store = ImportStore(download ? "notes-on" : "notes-off",
                                          MailboxDoc("Mailbox", FolderDoc("Contacts", "IPF.Contact", contact)));
    ASSERT_TRUE(store);
    TwoWay host = TwoWayTask(store.get());
    ASSERT_TRUE(host.task);
    host.controller->download = download;
    host.controller->groups = host.controller->deletes = false;
    ASSERT_EQ(S_OK, host.task->DoWork());
    EXPECT_EQ(1u, host.listener->Count("ContactUploadSuccess"));
    // The numeric ids of named properties are assigned per store, so the tag is looked up for the
    // store of this round.
    RefPtr<NamedPropCache> cache;
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
    RefPtr<ContactNamedPropTags> contact_tags;
    ASSERT_EQ(S_OK, cache->GetContactNamedPropTags(contact_tags.Receive()));
    const std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "Contacts").get());
    // This is where the order of the rounds matters: with the download on, an entry left by the
    // other store would arrive as a second contact and the count would be 2.
    ASSERT_EQ(1u, items.size());
    bool found = false;
    bool value = false;
    ASSERT_EQ(S_OK, GetPropertyBool(items[0].get(), contact_tags->PR_MORVA_CONTACT_NOTES_TRUNCATED_ON_UPLOAD, &found,
                                    &value));
    // A missing property and a stored false are treated alike; in the round without download
    // either one passes.
    EXPECT_EQ(download, found && value);
  }
}

// An address of the service's own type goes up as "SMTP"; the Outlook
// contact keeps its type.
TEST_F(TwoWayTest, ServiceAddressTypeIsSentAsSmtpAndStaysOnTheContact) {
  auto named = [](int lid, const std::string& value) {
    // The id is written in decimal, as JSON has no hexadecimal numbers: 0x8082 becomes 32898. The
    // value is inserted without escaping, so it must not contain quotes or backslashes.
    return "{\"guid\": \"{00062004-0000-0000-C000-000000000046}\", \"lid\": " + std::to_string(lid) +
           ", \"type\": \"PT_UNICODE\", \"value\": \"" + value + "\"}";
  };
  // In the address property set, 0x8080 is the display name of the first e-mail address, 0x8082
  // its type and 0x8083 the address itself.
  const std::string contact = MessageDoc(TextProp("0x3001001F", "Vera Vorlix") + "," + ClassProp("IPM.Contact") + "," +
                                         named(0x8080, "Vera") + "," + named(0x8082, "VRLX") + "," +
                                         named(0x8083, "vera@vorlix.example"));
  RefPtr<IMsgStore> store = ImportStore("vrlx", MailboxDoc("Mailbox", FolderDoc("Contacts", "IPF.Contact", contact)));
  ASSERT_TRUE(store);
  TwoWay host = TwoWayTask(store.get());
  ASSERT_TRUE(host.task);
  host.controller->groups = host.controller->deletes = false;
  ASSERT_EQ(S_OK, host.task->DoWork());
  const std::vector<std::string> ids = feed_.EntryIds(Address(1));
  ASSERT_EQ(1u, ids.size());
  const std::string received = feed_.ReceivedXml(Address(1), ids[0]);
  EXPECT_NE(std::string::npos, received.find("vera@vorlix.example")) << received;
  // The search is case-sensitive and covers the whole document, so the type must not appear in it
  // at all, while "Vorlix" in the name does no harm.
  EXPECT_EQ(std::string::npos, received.find("VRLX")) << received;
  const std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "Contacts").get());
  ASSERT_EQ(1u, items.size());
  ULONG type_tag = 0;
  // The high word carries the long id and not a real property id: 0x8082 and PT_UNICODE make
  // 0x8082001F, from which the store's own tag is looked up. The unsigned suffix matters because
  // the shift would overflow a signed int.
  ASSERT_EQ(S_OK, GetNamedPropertyTag(items[0].get(), &kPsetidAddress, (0x8082u << 16) | PT_UNICODE, &type_tag));
  CoTaskMemStringW type;
  ASSERT_EQ(S_OK, GetPropertyString(items[0].get(), type_tag, type.Receive()));
  EXPECT_EQ(u"VRLX", std::u16string(type.get()));
}

}  // namespace
}  // namespace synchost
