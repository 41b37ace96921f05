// Folder iterators over local stores, injected failures and a real PST.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mapi_utilities/folder_iterators.h"
#include "mapiprops_support.h"

namespace mapiprops {
namespace {

// Rejects by display name alone, so a name turns away each folder that bears it, at whatever
// depth. It judges one folder at a time; what becomes of the subfolders is left to the iterator's
// prune flag.
class RejectNames : public IFolderFilter {
 public:
  explicit RejectNames(std::set<std::string> names) : names_(std::move(names)) {}
  bool IncludeFolder(IMAPIFolder* folder) override { return names_.count(DisplayName(folder)) == 0; }

 private:
  std::set<std::string> names_;
};

// Collects names until MoveNext fails or reports no current folder. The result is that of the last
// MoveNext, so S_OK means the end was reached, while after a failure the names gathered before it
// are still returned. It never resets the iterator: a second call goes on from where the first one
// stopped.
std::vector<std::string> Walk(IFolderIterator* iterator, HRESULT* result = nullptr) {
  std::vector<std::string> names;
  for (;;) {
    bool has_current = false;
    const HRESULT hr = iterator->MoveNext(&has_current);
    if (result != nullptr) *result = hr;
    if (FAILED(hr) || !has_current) break;
    RefPtr<IMAPIFolder> folder;
    EXPECT_EQ(S_OK, iterator->GetCurrent(folder.Receive()));
    names.push_back(DisplayName(folder.get()));
  }
  return names;
}

class FolderIteratorsTest : public BoundTest {
 protected:
  // Top{A{A1, A2{A2a}}, B{B1}, C}
  void SetUp() override {
    BoundTest::SetUp();
    store_ = NewStore("tree.db");
    RefPtr<IMAPIFolder> root = RootOf(store_.get());
    top_ = AddFolder(root.get(), u"Top");
    RefPtr<IMAPIFolder> a = AddFolder(top_.get(), u"A");
    AddFolder(a.get(), u"A1");
    RefPtr<IMAPIFolder> a2 = AddFolder(a.get(), u"A2");
    AddFolder(a2.get(), u"A2a");
    RefPtr<IMAPIFolder> b = AddFolder(top_.get(), u"B");
    AddFolder(b.get(), u"B1");
    AddFolder(top_.get(), u"C");
  }
  void TearDown() override {
    // Members would otherwise live until the fixture is destroyed, which is after the base class
    // has torn down.
    top_.Release();
    store_.Release();
    BoundTest::TearDown();
  }

  // A failed creation is only recorded, because ASSERT macros cannot be used in a function that
  // returns a value.
  RefPtr<IFolderIterator> Recursive(IMAPIFolder* root, bool prune, IFolderFilter* filter) {
    RefPtr<IFolderIterator> iterator;
    EXPECT_EQ(S_OK, CreateFilteredFoldersRecursiveIterator(root, prune, filter, iterator.Receive()));
    return iterator;
  }

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> top_;
};

TEST_F(FolderIteratorsTest, WalksParentFirstInHierarchyOrder) {
  RefPtr<IFolderIterator> iterator = Recursive(top_.get(), false, nullptr);
  const std::vector<std::string> all = {"Top", "A", "A1", "A2", "A2a", "B", "B1", "C"};
  EXPECT_EQ(all, Walk(iterator.get()));
  int count = 0;
  // Asked after the walk has ended, the count still covers the whole tree, root included.
  ASSERT_EQ(S_OK, iterator->GetFolderCount(&count));
  EXPECT_EQ(8, count);
}

// Rejecting A with pruning drops A, A1, A2 and A2a, which leaves 4 of the 8 folders; without
// pruning only A itself goes and 7 remain. The root is filtered like the others, so pruning at Top
// leaves nothing.
TEST_F(FolderIteratorsTest, PruneDecidesWhetherARejectedFoldersSubtreeIsVisited) {
  struct Case {
    const char* rejected;
    bool prune;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"A", true, {"Top", "B", "B1", "C"}},
      {"A", false, {"Top", "A1", "A2", "A2a", "B", "B1", "C"}},
      {"Top", true, {}},
      {"Top", false, {"A", "A1", "A2", "A2a", "B", "B1", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rejected) + (c.prune ? " pruned" : " not pruned"));
    RefPtr<RejectNames> filter(new RejectNames({c.rejected}));
    RefPtr<IFolderIterator> iterator = Recursive(top_.get(), c.prune, filter.get());
    EXPECT_EQ(c.expected, Walk(iterator.get()));
    // Starts at -1 so that the 0 expected when Top is pruned must have been written by the call.
    int count = -1;
    ASSERT_EQ(S_OK, iterator->GetFolderCount(&count));
    EXPECT_EQ(static_cast<int>(c.expected.size()), count);
  }
}

TEST_F(FolderIteratorsTest, AfterTheEndMoveNextStaysFalseUntilReset) {
  RefPtr<IFolderIterator> iterator = Recursive(top_.get(), false, nullptr);
  EXPECT_EQ(8u, Walk(iterator.get()).size());
  for (int i = 0; i < 3; ++i) {
    // Starts true so that the false checked below must come from MoveNext.
    bool has_current = true;
    ASSERT_EQ(S_OK, iterator->MoveNext(&has_current));
    EXPECT_FALSE(has_current);
  }
  RefPtr<IMAPIFolder> folder;
  EXPECT_EQ(HR_INVALID_STATE, iterator->GetCurrent(folder.Receive()));
  ASSERT_EQ(S_OK, iterator->Reset());
  EXPECT_EQ(8u, Walk(iterator.get()).size());
  EXPECT_EQ(E_INVALIDARG, iterator->MoveNext(nullptr));
}

TEST_F(FolderIteratorsTest, ChildrenFirstHandsEachFolderOutAfterItsSubfolders) {
  RefPtr<RecursiveFolderIterator> iterator;
  // The true argument asks for children first. Siblings keep their order, but A2a now precedes A2,
  // both precede A, and the root comes last.
  ASSERT_EQ(S_OK, RecursiveFolderIterator::CreateInstance(top_.get(), false, true, nullptr, iterator.Receive()));
  EXPECT_EQ((std::vector<std::string>{"A1", "A2a", "A2", "A", "B1", "B", "C", "Top"}), Walk(iterator.get()));
}

TEST_F(FolderIteratorsTest, HierarchyWithoutSupportIsALeaf) {
  RefPtr<FolderDecorator> root = FolderDecorator::Wrap(top_.get());
  // Top has three subfolders in the store, so a walk that yields Top alone shows that this answer
  // was used and taken as "no subfolders", not as an error.
  root->hierarchy_table = [](ULONG, IMAPITable** table) {
    *table = nullptr;
    return MAPI_E_NO_SUPPORT;
  };
  // Starts as a failure so that S_OK can only come from the walk.
  HRESULT hr = E_FAIL;
  EXPECT_EQ(std::vector<std::string>{"Top"}, Walk(Recursive(root.get(), false, nullptr).get(), &hr));
  EXPECT_EQ(S_OK, hr);
}

TEST_F(FolderIteratorsTest, HierarchyRowWithoutEntryIdIsSkippedWithAWarning) {
  // A hierarchy table of rows kept in memory: one without an entry id, then C.
  RefPtr<IMAPITable> c_table;
  ASSERT_EQ(S_OK, top_->GetHierarchyTable(0, c_table.Receive()));
  std::string c_id;
  {
    SRowSetPtr rows;
    SPropTagArray columns{1, {PR_ENTRYID}};
    ASSERT_EQ(S_OK, Mapi().HrQueryAllRows(c_table.get(), &columns, nullptr, nullptr, 0, rows.Receive()));
    ASSERT_EQ(3u, rows.get()->cRows);
    // Rows come in the order A, B, C, so the last of the three is C.
    const SBinary& bin = rows.get()->aRow[2].lpProps[0].Value.bin;
    // Copied because the bytes belong to the row set, which is gone once this block ends.
    c_id.assign(reinterpret_cast<const char*>(bin.lpb), bin.cb);
  }
  // The table data tells its rows apart by this index column, so each row below needs its own
  // value: 1 and 2.
  const ULONG kRowKey = PROP_TAG(PT_LONG, 0x6750);
  // SPropTagArray is declared with room for a single tag, so the two-column list is laid out by
  // hand as a count followed by its tags.
  ULONG column_buffer[3] = {2, kRowKey, PR_ENTRYID};
  using CreateTableFn = HRESULT (*)(const IID*, void*, void*, void*, ULONG, ULONG, const SPropTagArray*, void**);
  void* raw = nullptr;
  ASSERT_EQ(S_OK, reinterpret_cast<CreateTableFn>(Mapi().CreateTable)(
                      &IID_IMAPITableData, nullptr, nullptr, nullptr, 0, kRowKey,
                      reinterpret_cast<SPropTagArray*>(column_buffer), &raw));
  RefPtr<ITableData> data(static_cast<ITableData*>(raw));
  // Holds the key only, so the entry id column has no value for this row.
  SPropValue without[1]{};
  without[0].ulPropTag = kRowKey;
  without[0].Value.l = 1;
  SRow first{0, 1, without};
  ASSERT_EQ(S_OK, data->HrModifyRow(&first));
  SPropValue with[2]{};
  with[0].ulPropTag = kRowKey;
  with[0].Value.l = 2;
  with[1].ulPropTag = PR_ENTRYID;
  // Points into c_id without copying, so the string must stay alive and unchanged while the row is
  // added.
  with[1].Value.bin = SBinary{static_cast<ULONG>(c_id.size()), reinterpret_cast<BYTE*>(c_id.data())};
  SRow second{0, 2, with};
  ASSERT_EQ(S_OK, data->HrModifyRow(&second));

  RefPtr<FolderDecorator> root = FolderDecorator::Wrap(top_.get());
  // Only the root's table is replaced. The hook holds the table data by reference, so the data
  // must outlive the walk.
  root->hierarchy_table = [&data](ULONG, IMAPITable** table) { return data->HrGetView(nullptr, nullptr, 0, table); };
  EXPECT_EQ((std::vector<std::string>{"Top", "C"}), Walk(Recursive(root.get(), false, nullptr).get()));
  // The bad row is the first of two and belongs to the root, hence row 0 and depth 0. The walk
  // still goes on to C.
  EXPECT_EQ(1u, trace_.LinesWith("Row 0 of 2 of the hierarchy table was not retrieved at depth 0.").size());
}

TEST_F(FolderIteratorsTest, TreeDeeperThan255LevelsBelowTheRootFailsWithInvalidState) {
  RefPtr<IMAPIFolder> deep_root = AddFolder(RootOf(store_.get()).get(), u"Deep");
  RefPtr<IMAPIFolder> current;
  current.Assign(deep_root.get());
  // Each folder becomes the parent of the next, so the repeated name never occurs twice under one
  // parent.
  for (int level = 1; level <= 255; ++level) current = AddFolder(current.get(), u"L" + std::u16string(1, u'x'));
  // 256 levels with the root: the whole chain is walked.
  HRESULT hr = E_FAIL;
  EXPECT_EQ(256u, Walk(Recursive(deep_root.get(), false, nullptr).get(), &hr).size());
  EXPECT_EQ(S_OK, hr);
  AddFolder(current.get(), u"Too deep");
  // With a 257th level the 256 folders above it are still handed out, and only then does the walk
  // fail.
  EXPECT_EQ(256u, Walk(Recursive(deep_root.get(), false, nullptr).get(), &hr).size());
  EXPECT_EQ(HR_INVALID_STATE, hr);
}

TEST_F(FolderIteratorsTest, SingletonReportsItsFolderOncePerReset) {
  RefPtr<IFolderIterator> iterator;
  ASSERT_EQ(S_OK, CreateSingletonFolderIterator(top_.get(), iterator.Receive()));
  EXPECT_EQ(std::vector<std::string>{"Top"}, Walk(iterator.get()));
  // Without a Reset the iterator is still at its end, so nothing comes out.
  EXPECT_TRUE(Walk(iterator.get()).empty());
  ASSERT_EQ(S_OK, iterator->Reset());
  EXPECT_EQ(std::vector<std::string>{"Top"}, Walk(iterator.get()));
  int count = 0;
  ASSERT_EQ(S_OK, iterator->GetFolderCount(&count));
  EXPECT_EQ(1, count);
}

TEST_F(FolderIteratorsTest, FactoriesRefuseNullArgumentsAndHandOutNothing) {
  RefPtr<IFolderIterator> iterator;
  EXPECT_EQ(E_INVALIDARG, CreateFilteredFoldersRecursiveIterator(nullptr, false, nullptr, iterator.Receive()));
  // Still empty after the refusal, so the same pointer can serve the singleton check below.
  EXPECT_FALSE(iterator);
  EXPECT_EQ(E_INVALIDARG, CreateFilteredFoldersRecursiveIterator(top_.get(), false, nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, CreateSingletonFolderIterator(nullptr, iterator.Receive()));
  EXPECT_FALSE(iterator);
  EXPECT_EQ(E_INVALIDARG, CreateSingletonFolderIterator(top_.get(), nullptr));
  RefPtr<RecursiveFolderIterator> recursive;
  EXPECT_EQ(E_INVALIDARG, RecursiveFolderIterator::CreateInstance(nullptr, false, false, nullptr, recursive.Receive()));
}

// The names of a PST's tree read straight from its hierarchy tables.
void ReferenceWalk(IMAPIFolder* folder, std::vector<std::string>* names) {
  // Adding the folder before its subfolders gives the parent-first order that the iterator is
  // compared with.
  names->push_back(DisplayName(folder));
  RefPtr<IMAPITable> table;
  ASSERT_EQ(S_OK, folder->GetHierarchyTable(MAPI_UNICODE, table.Receive()));
  SPropTagArray columns{1, {PR_ENTRYID}};
  SRowSetPtr rows;
  // No sort order is passed, so the rows keep the table's own order.
  ASSERT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SBinary& id = rows.get()->aRow[i].lpProps[0].Value.bin;
    // Each level of the recursion keeps its own row set, so the id stays valid while deeper
    // folders are read.
    RefPtr<IMAPIFolder> child = OpenFolder(folder, std::string(reinterpret_cast<const char*>(id.lpb), id.cb));
    ReferenceWalk(child.get(), names);
  }
}

TEST_F(FolderIteratorsTest, RealPstIsWalkedParentFirstInHierarchyOrder) {
  RefPtr<IMsgStore> pst = OpenPst("outlook-mail.pst");
  ASSERT_TRUE(pst);
  RefPtr<IMAPIFolder> root = RootOf(pst.get());
  std::vector<std::string> expected;
  ReferenceWalk(root.get(), &expected);
  // Keeps the comparison from passing on a nearly empty tree, as a failed ASSERT inside the
  // reference walk only leaves that one call.
  ASSERT_GT(expected.size(), 3u);
  EXPECT_EQ(1, std::count(expected.begin(), expected.end(), "Inbox"));
  EXPECT_EQ(expected, Walk(Recursive(root.get(), false, nullptr).get()));
}

}  // namespace
}  // namespace mapiprops
