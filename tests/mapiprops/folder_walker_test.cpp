// The folder walker template and the delete walker over local stores.
#include <string>
#include <vector>

#include "mapi_utilities/delete_folder_walker.h"
#include "mapi_utilities/mapi_restriction.h"
#include "mapiprops_support.h"

namespace mapiprops {
namespace {

// Records the folders it works on; answers S_FALSE for one of them.
class RecordingWalker : public FolderWalker<void*, 0> {
 public:
  explicit RecordingWalker(std::string skip_below = "") : skip_below_(std::move(skip_below)) {}
  // The name goes into visited before the answer is chosen, so the folder that gets S_FALSE is
  // recorded like the others and only what lies below it can be absent.
  HRESULT DoWork(IMAPIFolder* folder, void*, void**) override {
    visited.push_back(DisplayName(folder));
    return visited.back() == skip_below_ ? S_FALSE : S_OK;
  }
  std::vector<std::string> visited;

 private:
  std::string skip_below_;
};

// Counts every question and answers yes once the count passes allowed. With allowed = 2 the first
// two answers are no and the third is yes; left at 0, the very first question cancels.
class Cancellation : public IWalkCancellation {
 public:
  bool IsCancelled() override { return ++asked > allowed; }
  int asked = 0;
  int allowed = 0;
};

// Gives each test a store with a known tree and a record of its folders and messages. The raw
// pointers in folders_ each own one reference, taken in SetUp and given back in TearDown; anything
// added to the list needs the same pair.
class FolderWalkerTest : public BoundTest {
 protected:
  // Top{A{A1}, B, C}, each folder with two unread messages.
  void SetUp() override {
    BoundTest::SetUp();
    store_ = NewStore("walk.db");
    top_ = AddFolder(RootOf(store_.get()).get(), u"Top");
    folders_.push_back(top_.get());
    RefPtr<IMAPIFolder> a = AddFolder(top_.get(), u"A");
    RefPtr<IMAPIFolder> a1 = AddFolder(a.get(), u"A1");
    RefPtr<IMAPIFolder> b = AddFolder(top_.get(), u"B");
    RefPtr<IMAPIFolder> c = AddFolder(top_.get(), u"C");
    for (IMAPIFolder* folder : {a.get(), a1.get(), b.get(), c.get()}) {
      // The RefPtr locals let go of their folders when SetUp ends, so the list takes a reference
      // of its own for each.
      folder->AddRef();
      folders_.push_back(folder);
    }
    // Top entered the list without a reference. This adds the one that the loop in TearDown
    // releases, apart from the one top_ holds itself.
    top_->AddRef();
    for (IMAPIFolder* folder : folders_) {
      // Five folders with two messages each give ten entries. The folder is kept beside the entry
      // id because the message is later reopened through it.
      for (int i = 0; i < 2; ++i) messages_.push_back({folder, AddMessage(folder, u"Unread")});
    }
  }
  void TearDown() override {
    // Folders are released first, then the store, and the base class runs last because it calls
    // MapiCleanup on the library these objects came from.
    for (IMAPIFolder* folder : folders_) folder->Release();
    top_.Release();
    store_.Release();
    BoundTest::TearDown();
  }
  // Searches the direct children of Top only, so A1 is not found here. An unknown name gives an
  // empty string, which a caller has to check before using it.
  std::string IdOf(const char16_t* child_name) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, top_->GetHierarchyTable(0, table.Receive()));
    // An SPropTagArray laid out as plain ULONGs: the count, then the tags. Their order fixes the
    // columns, so lpProps[0] is the entry id and lpProps[1] the name.
    ULONG columns[3] = {2, PR_ENTRYID, PR_DISPLAY_NAME_W};
    SRowSetPtr rows;
    EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(columns), nullptr, nullptr, 0,
                                          rows.Receive()));
    for (ULONG i = 0; i < rows.get()->cRows; ++i) {
      if (std::u16string(rows.get()->aRow[i].lpProps[1].Value.lpszW) == child_name) {
        const SBinary& bin = rows.get()->aRow[i].lpProps[0].Value.bin;
        // An entry id is binary and may hold zero bytes, so it is copied by length. The copy also
        // has to outlive rows, which ends with this function.
        return std::string(reinterpret_cast<const char*>(bin.lpb), bin.cb);
      }
    }
    return std::string();
  }

  struct Placed {
    IMAPIFolder* folder;
    std::string entry_id;
  };
  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> top_;
  std::vector<IMAPIFolder*> folders_;
  std::vector<Placed> messages_;
};

TEST_F(FolderWalkerTest, WalksParentFirstAndSFalseSkipsTheSubtree) {
  RecordingWalker all;
  ASSERT_EQ(S_OK, all.Walk(top_.get(), nullptr));
  EXPECT_EQ((std::vector<std::string>{"Top", "A", "A1", "B", "C"}), all.visited);
  // S_FALSE for A leaves out A1 but not the siblings B and C, and Walk still reports S_OK. The
  // same answer at the root ends the walk after one folder.
  RecordingWalker skipping("A");
  ASSERT_EQ(S_OK, skipping.Walk(top_.get(), nullptr));
  EXPECT_EQ((std::vector<std::string>{"Top", "A", "B", "C"}), skipping.visited);
  RecordingWalker at_root("Top");
  ASSERT_EQ(S_OK, at_root.Walk(top_.get(), nullptr));
  EXPECT_EQ(std::vector<std::string>{"Top"}, at_root.visited);
  EXPECT_EQ(E_INVALIDARG, all.Walk(nullptr, nullptr));
}

TEST_F(FolderWalkerTest, SubfolderThatFailsToOpenIsTracedAndItsSiblingsAreWalked) {
  const std::string b_id = IdOf(u"B");
  ASSERT_FALSE(b_id.empty());
  RefPtr<FolderDecorator> top = FolderDecorator::Wrap(top_.get());
  IMAPIFolder* inner = top->inner();
  // The hook is not given the interface id, so it asks the inner folder for IID_IMAPIFolder
  // itself. Only B is refused; MAPI_E_NO_ACCESS is the 0x80070005 expected in the trace line
  // below.
  top->open_entry = [&](ULONG cb, const ENTRYID* id, ULONG flags, ULONG* type, IUnknown** out) {
    *out = nullptr;
    if (std::string(reinterpret_cast<const char*>(id), cb) == b_id) return MAPI_E_NO_ACCESS;
    return inner->OpenEntry(cb, id, &IID_IMAPIFolder, flags, type, out);
  };
  RecordingWalker walker;
  ASSERT_EQ(S_OK, walker.Walk(top.get(), nullptr));
  EXPECT_EQ((std::vector<std::string>{"Top", "A", "A1", "C"}), walker.visited);
  std::string hex = "{";
  // Two uppercase digits per byte, high half first: bytes 0x0A 0xF3 become {0AF3}. The loop
  // variable must be unsigned, since a negative char would give a negative index into kDigits.
  for (unsigned char byte : b_id) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  hex += "}";
  EXPECT_EQ(1u, trace_.LinesWith("Error 0x80070005 traversing folder with ID " + hex + ".").size());
}

TEST_F(FolderWalkerTest, WalkerWithoutItsOwnWorkFailsAtTheRoot) {
  FolderWalker<void*, 0> plain;
  // A failure of the root's own work is the result of the walk, unlike a subfolder that fails to
  // open, which leaves the result at S_OK.
  EXPECT_EQ(E_FAIL, plain.Walk(top_.get(), nullptr));
}

TEST_F(FolderWalkerTest, DisablingReadReceiptsMarksEveryMessageReadAndDeletesNothing) {
  // Opens the message anew by its entry id, so the flag comes from the store and not from an
  // object kept since SetUp. The RefPtr keeps object alive until the flags have been read.
  const auto read_flag = [](const Placed& placed) {
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK, placed.folder->OpenEntry(static_cast<ULONG>(placed.entry_id.size()),
                                             reinterpret_cast<const ENTRYID*>(placed.entry_id.data()), &IID_IMessage,
                                             0, &type, &object));
    RefPtr<IUnknown> message(object);
    return MessageFlags(static_cast<IMessage*>(object)) & MSGFLAG_READ;
  };
  // AddMessage saves with flags 0, and this pass confirms it; without it the check after the call
  // could pass on messages that were read all along.
  for (const Placed& placed : messages_) EXPECT_EQ(0, read_flag(placed));
  ASSERT_EQ(S_OK, DisableReadReceiptsInFolderAndSubfolders(top_.get()));
  for (const Placed& placed : messages_) EXPECT_NE(0, read_flag(placed));
  for (IMAPIFolder* folder : folders_) EXPECT_EQ(2u, ContentCount(folder));
  EXPECT_EQ(E_INVALIDARG, DisableReadReceiptsInFolderAndSubfolders(nullptr));
}

TEST_F(FolderWalkerTest, DeleteWalkerDeletesTheSelectedMessagesInBatchesOfHundred) {
  RefPtr<IMAPIFolder> bulk = AddFolder(top_.get(), u"Bulk");
  for (int i = 0; i < 250; ++i) AddMessage(bulk.get(), u"Old");
  for (int i = 0; i < 3; ++i) AddMessage(bulk.get(), u"Keep");
  RefPtr<FolderDecorator> folder = FolderDecorator::Wrap(bulk.get());
  std::vector<ULONG> batches;
  // The hook sees the list before the decorator forwards the call, so the messages are really
  // deleted while the batch sizes are noted.
  folder->on_delete_messages = [&batches](const ENTRYLIST* list) { batches.push_back(list->cValues); };
  StringRestriction old;
  ASSERT_EQ(S_OK, old.Initialize(PR_SUBJECT_W, u"Old"));
  const SPropTagArray columns{1, {PR_ENTRYID}};
  DeleteFolderWalker walker;
  ASSERT_EQ(S_OK, walker.Initialize(true, old.Get(), &columns, nullptr, nullptr));
  ASSERT_EQ(S_OK, walker.Walk(folder.get(), nullptr));
  // The 250 matching messages make 100 + 100 + 50, and the three with another subject stay, so the
  // count falls from 253 to 3.
  EXPECT_EQ((std::vector<ULONG>{100, 100, 50}), batches);
  EXPECT_EQ(3u, ContentCount(bulk.get()));
  EXPECT_EQ(1u, trace_.LinesWith("Processing folder: Bulk").size());
  // Restriction and columns belong together: either one without the other is refused, while the
  // cancellation test below passes neither and is accepted.
  EXPECT_EQ(E_INVALIDARG, walker.Initialize(true, old.Get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, walker.Initialize(true, nullptr, &columns, nullptr, nullptr));
}

TEST_F(FolderWalkerTest, DeleteWalkerStopsWhenCancelled) {
  RefPtr<IMAPIFolder> bulk = AddFolder(top_.get(), u"Bulk");
  for (int i = 0; i < 150; ++i) AddMessage(bulk.get(), u"Old");
  Cancellation cancellation;
  cancellation.allowed = 2;  // the folder and the first batch
  DeleteFolderWalker walker;
  ASSERT_EQ(S_OK, walker.Initialize(true, nullptr, nullptr, nullptr, &cancellation));
  // The third question comes before the second batch and is answered yes. The 100 messages deleted
  // by then stay deleted, so 150 - 100 = 50 remain.
  EXPECT_EQ(HR_CANCELLED, walker.Walk(bulk.get(), nullptr));
  EXPECT_EQ(3, cancellation.asked);
  EXPECT_EQ(50u, ContentCount(bulk.get()));
}

}  // namespace
}  // namespace mapiprops
