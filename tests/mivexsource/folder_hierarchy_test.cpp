// The folder hierarchy of real stores: the PST fixture's special folders,
// a lab mailbox without a Junk entry, folders whose parent is unknown or
// loops, the mail folders collected below the root, and lookups that are
// answered from the map.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "exchange/exchange_fixture.h"
#include "mapiprops/prop_decorator.h"
#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/pst/pst_provider.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/module_loader.h"
#include "mivex/mapi_folder_helper.h"
#include "support/bound_pst.h"

namespace exchange_test {
namespace {

namespace fs = std::filesystem;

// A store that passes every call on and counts CompareEntryIDs.
class CountingStore : public mapiprops::PropDecorator<IMsgStore> {
 public:
  explicit CountingStore(IMsgStore* store) : PropDecorator(store) {}
  HRESULT OpenEntry(ULONG cb, const ENTRYID* id, const IID* iid, ULONG flags, ULONG* type, IUnknown** out) override {
    return inner_->OpenEntry(cb, id, iid, flags, type, out);
  }
  HRESULT CompareEntryIDs(ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2, ULONG flags,
                          ULONG* result) override {
    // Counted before the call goes on, so a comparison that fails counts as well.
    ++compares;
    return inner_->CompareEntryIDs(cb1, id1, cb2, id2, flags, result);
  }
  HRESULT GetReceiveFolder(const char16_t* message_class, ULONG flags, ULONG* cb, LPENTRYID* id,
                           char16_t** explicit_class) override {
    return inner_->GetReceiveFolder(message_class, flags, cb, id, explicit_class);
  }
  HRESULT SetReceiveFolder(const char16_t* message_class, ULONG flags, ULONG cb, const ENTRYID* id) override {
    return inner_->SetReceiveFolder(message_class, flags, cb, id);
  }
  HRESULT StoreLogoff(ULONG* flags) override { return inner_->StoreLogoff(flags); }

  // Total since the store was created. A test reads it before and after a step and compares the
  // two values.
  std::atomic<int> compares{0};
};

class FolderHierarchyTest : public ExchangeTest {
 protected:
  // Opens a writable copy of a shared PST, so a test can't change the fixture itself. copy_file
  // reports an error when the target exists, so each fixture can be opened this way once per test
  // folder.
  RefPtr<IMsgStore> OpenPst(const std::string& fixture) {
    const std::string path = folder_.File(fixture);
    fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + fixture, path);
    // The copy can inherit read-only permissions from the fixture. The add option sets the owner's
    // write bit and leaves the other bits alone.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    return OpenBoundPst(path);
  }
  // jdoe's lab mailbox: the default folders.
  RefPtr<IMsgStore> OpenMailbox() {
    WriteOrganization();
    using OpenFn = HRESULT (*)(const char*, ULONG, IMsgStore**);
    void* open = nullptr;
    // The export is found by name at run time and arrives as an untyped pointer. The compiler
    // can't check it against OpenFn, so that alias has to be kept in step with the exported
    // function by hand.
    EXPECT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), "OpenLocalMsgStore", &open));
    RefPtr<IMsgStore> store;
    // A failure is only recorded here, because gtest's ASSERT macros need a function that returns
    // void. Callers therefore check the returned pointer with ASSERT_TRUE before they use it.
    EXPECT_EQ(S_OK, reinterpret_cast<OpenFn>(open)((ExchangeFolder() + "/jdoe.db").c_str(), 0, store.Receive()));
    return store;
  }
  // Creates a folder and, if container_class is given, stores that class on it. With nullptr the
  // property is left unset, which is how the tests get a folder without a class.
  static RefPtr<IMAPIFolder> NewFolder(IMAPIFolder* parent, const char16_t* name, const char16_t* container_class) {
    RefPtr<IMAPIFolder> folder;
    // The flags lack OPEN_IF_EXISTS, so a name already present under the parent is an error and
    // not a reuse of that folder.
    EXPECT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, MAPI_UNICODE, folder.Receive()));
    if (folder && container_class != nullptr) {
      const SPropValue value = TextPropValue(PR_CONTAINER_CLASS_W, container_class);
      EXPECT_EQ(S_OK, folder->SetProps(1, &value, nullptr));
      EXPECT_EQ(S_OK, folder->SaveChanges(0));
    }
    return folder;
  }
  // Reads the entry id through HrGetOneProp, which allocates the property in a MAPI buffer held by
  // value. If the property can't be read, the failure is recorded and the result is an empty
  // BinaryValue.
  static BinaryValue EntryIdOf(IMAPIProp* object) {
    MAPIBufferPtr value;
    EXPECT_EQ(S_OK, MAPISubsystem::Functions().HrGetOneProp(object, PR_ENTRYID,
                                                           reinterpret_cast<LPSPropValue*>(value.Receive())));
    const SPropValue* prop = static_cast<const SPropValue*>(value.get());
    return prop != nullptr ? BinaryValue(prop->Value.bin.lpb, prop->Value.bin.cb) : BinaryValue();
  }
  // Every node below the root by display name.
  static std::map<std::u16string, FolderNode*> ByName(FolderNode* root) {
    // The map holds plain pointers into the tree, so it can be used only as long as the root
    // lives. The root itself is not entered.
    std::map<std::u16string, FolderNode*> nodes;
    std::vector<FolderNode*> queue{root};
    // Breadth-first walk by index: push_back inside the loop can move the vector's storage, which
    // would invalidate iterators.
    for (size_t i = 0; i < queue.size(); ++i) {
      for (const auto& child : queue[i]->children) {
        // When a name occurs twice, the node visited later wins, which is the deeper one or the
        // later one on the same level.
        nodes[child->display_name] = child.get();
        queue.push_back(child.get());
      }
    }
    return nodes;
  }
};

TEST_F(FolderHierarchyTest, SpecialFoldersOfThePstFixture) {
  RefPtr<IMsgStore> store = OpenPst("outlook-mail.pst");
  ASSERT_TRUE(store);
  MapiFolderHelper helper;
  ASSERT_EQ(S_OK, helper.Init(store.get()));
  std::unique_ptr<FolderNode> root;
  ASSERT_EQ(S_OK, helper.CreateIPMHierarchyInstance(store.get(), &root));
  ASSERT_TRUE(root);
  EXPECT_EQ(kFolderTypeIpmRoot, root->folder_type);
  EXPECT_EQ(nullptr, root->parent);
  std::map<std::u16string, FolderNode*> nodes = ByName(root.get());
  // SubInbox lies inside the Inbox but is expected to be ordinary: a special type is not passed
  // down to child folders.
  const std::map<std::u16string, int32_t> expected = {{u"Inbox", kFolderTypeInbox},
                                                      {u"Sent Items", kFolderTypeSentItems},
                                                      {u"Drafts", kFolderTypeDrafts},
                                                      {u"Deleted Items", kFolderTypeDeletedItems},
                                                      {u"Junk E-mail", kFolderTypeJunkEmail},
                                                      {u"SubInbox", kFolderTypeOrdinary}};
  for (const auto& [name, type] : expected) {
    // Checked with count first, because operator[] would insert a null pointer for an absent name
    // and the next line would dereference it.
    ASSERT_EQ(1u, nodes.count(name)) << Utf16ToUtf8(name);
    EXPECT_EQ(type, nodes[name]->folder_type) << Utf16ToUtf8(name);
  }
  // Top-level folders carry their name as path, deeper ones none.
  EXPECT_EQ(u"Inbox", nodes[u"Inbox"]->path);
  EXPECT_EQ(u"", nodes[u"SubInbox"]->path);
  EXPECT_EQ(nodes[u"Inbox"], nodes[u"SubInbox"]->parent);
  for (const char* missing : {"Conflicts", "Sync Issues", "Local Failures", "Server Failures"}) {
    EXPECT_EQ(1u, TraceCount(std::string("Mailbox does not have ") + missing + " folder")) << missing;
  }
  // The fixture does have a junk folder, so the message that the next test expects once must not
  // appear here.
  EXPECT_EQ(0u, TraceCount("Mailbox does not have Junk folder"));
}

TEST_F(FolderHierarchyTest, AMailboxWithoutJunkEntryHasNoJunkFolder) {
  RefPtr<IMsgStore> store = OpenMailbox();
  ASSERT_TRUE(store);
  RefPtr<IMAPIFolder> inbox;
  ASSERT_EQ(S_OK, GetInboxFolder(store.get(), inbox.Receive()));
  // Four entries: the fifth, Junk, is not there.
  const BinaryValue inbox_id = EntryIdOf(inbox.get());
  // Junk is looked up at index 4 of this list, so four entries end just before it. All four hold
  // the inbox's id, a real one, which leaves the length as the point of the test.
  SBinary entries[4];
  for (SBinary& entry : entries) inbox_id.GetSBinary(&entry);
  SPropValue ren{};
  ren.ulPropTag = PR_ADDITIONAL_REN_ENTRYIDS;
  ren.Value.MVbin.cValues = 4;
  ren.Value.MVbin.lpbin = entries;
  ASSERT_EQ(S_OK, inbox->SetProps(1, &ren, nullptr));
  // Has to be saved before Init, since the trace line is expected as soon as Init returns.
  ASSERT_EQ(S_OK, inbox->SaveChanges(0));
  MapiFolderHelper helper;
  ASSERT_EQ(S_OK, helper.Init(store.get()));
  EXPECT_EQ(1u, TraceCount("Mailbox does not have Junk folder"));
  // The inbox id repeated in the list must not be taken for the junk folder either.
  for (const auto& [id, type] : helper.folder_types()) EXPECT_NE(kFolderTypeJunkEmail, type);
}

TEST_F(FolderHierarchyTest, MailFoldersLeaveOutOtherClassesAndExcludedTopLevelNames) {
  RefPtr<IMsgStore> store = OpenMailbox();
  ASSERT_TRUE(store);
  RefPtr<IMAPIFolder> top;
  ASSERT_EQ(S_OK, GetIPMRootFolder(store.get(), top.Receive()));
  RefPtr<IMAPIFolder> meetings = NewFolder(top.get(), u"Meetings", u"IPF.Appointment");
  // Has no class of its own, so it would count as mail like Plain does; it is left out because its
  // parent is an appointment folder.
  NewFolder(meetings.get(), u"Meeting notes", nullptr);
  NewFolder(top.get(), u"Plain", nullptr);
  NewFolder(top.get(), u"Archive", u"IPF.Note");
  RefPtr<IMAPIFolder> projects = NewFolder(top.get(), u"Projects", u"IPF.Note");
  // Same name as the excluded folder but one level deeper. It must be kept, as exclusion applies
  // to the top level only.
  NewFolder(projects.get(), u"ARCHIVE", u"IPF.Note");
  MapiFolderHelper helper;
  ASSERT_EQ(S_OK, helper.Init(store.get()));
  std::unique_ptr<FolderNode> root;
  ASSERT_EQ(S_OK, helper.CreateIPMHierarchyInstance(store.get(), &root));
  std::vector<FolderNode*> folders;
  // The excluded name is lower case while the folder is called Archive, so the match has to ignore
  // case.
  root->CollectMailFolders(FolderNameSet{u"archive"}, &folders);
  std::map<std::u16string, int> seen;
  // Names that were not collected read as 0 below, since operator[] inserts a zero count.
  for (FolderNode* folder : folders) ++seen[folder->display_name];
  EXPECT_EQ(root.get(), folders.front());
  EXPECT_EQ(0, seen[u"Meetings"]);
  EXPECT_EQ(0, seen[u"Meeting notes"]);
  EXPECT_EQ(1, seen[u"Plain"]);
  EXPECT_EQ(0, seen[u"Archive"]);
  EXPECT_EQ(1, seen[u"Projects"]);
  EXPECT_EQ(1, seen[u"ARCHIVE"]);
  EXPECT_EQ(1, seen[u"Inbox"]);
}

TEST_F(FolderHierarchyTest, UnknownParentsGoUnderTheRootAndLoopsAreDropped) {
  RefPtr<IMsgStore> store = OpenMailbox();
  ASSERT_TRUE(store);
  RefPtr<IMAPIFolder> top;
  ASSERT_EQ(S_OK, GetIPMRootFolder(store.get(), top.Receive()));
  // The entry id of a folder that is gone.
  BinaryValue gone;
  {
    // The inner block releases the folder object before the folder is deleted; only its id is
    // kept.
    RefPtr<IMAPIFolder> doomed = NewFolder(top.get(), u"Doomed", nullptr);
    gone = EntryIdOf(doomed.get());
  }
  SBinary id;
  gone.GetSBinary(&id);
  // Without flags DeleteFolder removes only an empty folder, which this new one is.
  ASSERT_EQ(S_OK, top->DeleteFolder(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), 0, nullptr, 0));
  MapiFolderHelper helper;
  ASSERT_EQ(S_OK, helper.Init(store.get()));
  FolderNodeList nodes;
  ASSERT_EQ(S_OK, helper.CreateAllIPMNodes(store.get(), &nodes));
  ASSERT_GT(nodes.size(), 1u);
  // Taken before the two extra nodes are added; the trace count at the end builds on it.
  const size_t listed = nodes.size();
  auto orphan = std::make_unique<FolderNode>(&helper);
  orphan->display_name = u"Orphan";
  // The length 9 covers the characters of the text without its terminating zero, as does the 7 for
  // the other id below.
  orphan->entry_id = BinaryValue(reinterpret_cast<const BYTE*>("orphan-id"), 9);
  orphan->parent_entry_id = gone;
  nodes.push_back(std::move(orphan));
  auto looped = std::make_unique<FolderNode>(&helper);
  looped->display_name = u"Looped";
  looped->entry_id = BinaryValue(reinterpret_cast<const BYTE*>("loop-id"), 7);
  // A folder that is its own parent is the shortest loop. Its parent is found, so it isn't moved
  // to the root, yet no path from the root reaches it.
  looped->parent_entry_id = looped->entry_id;
  nodes.push_back(std::move(looped));
  // Nodes that find a place move from the list into their parent's children, so the list shrinks
  // to what could not be attached.
  ASSERT_EQ(S_OK, helper.MakeHierarchy(store.get(), &nodes));
  // The root and the folder in a loop stay in the list.
  ASSERT_EQ(2u, nodes.size());
  EXPECT_EQ(u"Looped", nodes[1]->display_name);
  FolderNode* root = nodes[0].get();
  EXPECT_EQ(u"Orphan", root->children.back()->display_name);
  EXPECT_EQ(root, root->children.back()->parent);
  EXPECT_EQ(1u, TraceCount("Couldn't find parent folder for IPM Folder \"Orphan\" - defaulting to IPM root"));
  EXPECT_EQ(1u, TraceCount("At least one folder doesn't have a parent - logging full MAPI folder table"));
  // The full table has one line per node, the root and both added nodes included: a list of 10
  // folders would give 12 lines.
  EXPECT_EQ(listed + 2, TraceCount("FolderNode \""));

  // Arguments: an empty list, or a first node with a parent.
  FolderNodeList empty;
  EXPECT_EQ(E_INVALIDARG, helper.MakeHierarchy(store.get(), &empty));
}

TEST_F(FolderHierarchyTest, ARepeatedLookupIsAnsweredFromTheMap) {
  RefPtr<IMsgStore> mailbox = OpenMailbox();
  ASSERT_TRUE(mailbox);
  RefPtr<CountingStore> store(new CountingStore(mailbox.get()));
  MapiFolderHelper helper;
  ASSERT_EQ(S_OK, helper.Init(store.get()));
  RefPtr<IMAPIFolder> top;
  ASSERT_EQ(S_OK, GetIPMRootFolder(store.get(), top.Receive()));
  // Created after Init, so Init can't have recorded its id and the first lookup has to work it
  // out.
  RefPtr<IMAPIFolder> plain = NewFolder(top.get(), u"Plain", nullptr);
  const BinaryValue id = EntryIdOf(plain.get());
  int32_t type = -1;
  ASSERT_EQ(S_OK, helper.GetEmailFolderType(id, store.get(), &type));
  EXPECT_EQ(kFolderTypeOrdinary, type);
  // Includes comparisons made since the store was created, such as any during Init, so the later
  // check relies on the count staying the same.
  const int first = store->compares.load();
  EXPECT_GT(first, 0);
  // Reset so that the type checked next must come from the second call and not be left over from
  // the first.
  type = -1;
  ASSERT_EQ(S_OK, helper.GetEmailFolderType(id, store.get(), &type));
  EXPECT_EQ(kFolderTypeOrdinary, type);
  EXPECT_EQ(first, store->compares.load());
  EXPECT_EQ(E_INVALIDARG, helper.GetEmailFolderType(BinaryValue(), store.get(), &type));
  // The id is in the map by now, but a null output pointer is still refused.
  EXPECT_EQ(E_INVALIDARG, helper.GetEmailFolderType(id, store.get(), nullptr));
}

}  // namespace
}  // namespace exchange_test
