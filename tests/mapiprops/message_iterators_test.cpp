// The batched contents iterator over a local store.
#include <string>
#include <vector>

#include "mapi_utilities/mapi_restriction.h"
#include "mapi_utilities/message_iterators.h"
#include "mapiprops_support.h"

namespace mapiprops {
namespace {

// Puts every test in front of one empty Inbox. folder_ of the base class is the directory on disk,
// while folder_object_ is the MAPI folder.
class MessageIteratorsTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    store_ = NewStore("messages.db");
    folder_object_ = AddFolder(RootOf(store_.get()).get(), u"Inbox");
  }
  // The folder and its store are released before the base class calls MapiCleanup.
  void TearDown() override {
    folder_object_.Release();
    store_.Release();
    BoundTest::TearDown();
  }
  // Returns the ids in the order of creation. The tests compare them with the iterator by
  // position, so they rely on rows coming back in that same order.
  std::vector<std::string> AddMessages(int count, const std::u16string& subject = u"Message") {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(AddMessage(folder_object_.get(), subject));
    return ids;
  }
  // With both arguments left null the iterator covers all ordinary messages and reads the entry id
  // alone.
  RefPtr<IMessageIterator> Iterator(const SPropTagArray* columns = nullptr, const SRestriction* restriction = nullptr) {
    RefPtr<IMessageIterator> iterator;
    EXPECT_EQ(S_OK, CreateFolderMessageIterator(folder_object_.get(), columns, restriction, iterator.Receive()));
    return iterator;
  }
  // Copies the id by its length, so the string stays valid however the iterator moves afterwards.
  // A failed call gives an empty string as well as a test failure.
  static std::string Current(IMessageIterator* iterator) {
    SBinary* id = nullptr;
    EXPECT_EQ(S_OK, iterator->GetCurrentEntryId(&id));
    return id != nullptr ? std::string(reinterpret_cast<const char*>(id->lpb), id->cb) : std::string();
  }

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> folder_object_;
};

TEST_F(MessageIteratorsTest, HundredRowsReadASecondEmptyBatchAndStayAtTheEnd) {
  const std::vector<std::string> ids = AddMessages(100);
  RefPtr<IMessageIterator> iterator = Iterator();
  // Taken after the iterator exists, so the difference below counts only the row queries caused by
  // moving.
  const uint64_t before = Counters(store_.get()).query_rows_calls;
  std::vector<std::string> seen;
  bool has_current = false;
  while (SUCCEEDED(iterator->MoveNext(&has_current)) && has_current) seen.push_back(Current(iterator.get()));
  EXPECT_EQ(ids, seen);
  // The first query returns a full batch of 100, which does not tell whether more rows follow. The
  // second comes back empty and marks the end; a count that is no multiple of 100 would end on a
  // short batch.
  EXPECT_EQ(2u, Counters(store_.get()).query_rows_calls - before);
  // Moving on at the end is not an error: each further call succeeds and again reports no current
  // row.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(S_OK, iterator->MoveNext(&has_current));
    EXPECT_FALSE(has_current);
  }
  ULONG count = 0;
  ASSERT_EQ(S_OK, iterator->GetMessageCount(&count));
  EXPECT_EQ(100u, count);
  // Reset starts over at the first row.
  ASSERT_EQ(S_OK, iterator->Reset());
  ASSERT_EQ(S_OK, iterator->MoveNext(&has_current));
  ASSERT_TRUE(has_current);
  EXPECT_EQ(ids[0], Current(iterator.get()));
}

TEST_F(MessageIteratorsTest, MoveNextBatchSkipsTheRestOfTheBatch) {
  // Makes one full batch, ids[0] to ids[99], and a second one of 50, ids[100] to ids[149].
  const std::vector<std::string> ids = AddMessages(150);
  RefPtr<IMessageIterator> iterator = Iterator();
  bool has_current = false;
  // Right after creation it is MoveNext.
  ASSERT_EQ(S_OK, iterator->MoveNextBatch(&has_current));
  ASSERT_TRUE(has_current);
  EXPECT_EQ(ids[0], Current(iterator.get()));
  // Steps inside the first batch, so the next batch move starts from its middle and has rows to
  // skip.
  ASSERT_EQ(S_OK, iterator->MoveNext(&has_current));
  EXPECT_EQ(ids[1], Current(iterator.get()));
  ASSERT_EQ(S_OK, iterator->MoveNextBatch(&has_current));
  ASSERT_TRUE(has_current);
  // The jump from ids[1] passes over ids[2] to ids[99] and lands on the first row of the second
  // batch.
  EXPECT_EQ(ids[100], Current(iterator.get()));
  SRowSet* batch = nullptr;
  ASSERT_EQ(S_OK, iterator->GetCurrentBatch(&batch));
  // The batch holds what is left, 150 - 100 = 50 rows, not a fixed hundred.
  EXPECT_EQ(50u, batch->cRows);
  // No third batch exists, so the move succeeds but leaves no current row.
  ASSERT_EQ(S_OK, iterator->MoveNextBatch(&has_current));
  EXPECT_FALSE(has_current);
}

TEST_F(MessageIteratorsTest, CurrentValuesBeforeTheFirstMoveAndTheMessageOpened) {
  AddMessages(1, u"Hello");
  RefPtr<IMessageIterator> iterator = Iterator();
  SBinary* id = nullptr;
  SRow* row = nullptr;
  SRowSet* batch = nullptr;
  RefPtr<IMessage> message;
  // Before the first move there is neither a row nor a batch. The calls that need a row answer
  // E_FAIL, while the one for the whole batch answers E_UNEXPECTED.
  EXPECT_EQ(E_FAIL, iterator->GetCurrentEntryId(&id));
  EXPECT_EQ(E_FAIL, iterator->GetCurrentRow(&row));
  EXPECT_EQ(E_UNEXPECTED, iterator->GetCurrentBatch(&batch));
  EXPECT_EQ(E_FAIL, iterator->GetCurrent(true, message.Receive()));
  // A null result pointer is reported as a bad argument even though there is no current row
  // either, so the argument check comes first.
  EXPECT_EQ(E_INVALIDARG, iterator->GetCurrentEntryId(nullptr));
  bool has_current = false;
  ASSERT_EQ(S_OK, iterator->MoveNext(&has_current));
  ASSERT_EQ(S_OK, iterator->GetCurrentRow(&row));
  // No columns were asked for, so the row carries the entry id and nothing else.
  EXPECT_EQ(1u, row->cValues);
  ASSERT_EQ(S_OK, iterator->GetCurrent(false, message.Receive()));
  LPSPropValue subject = nullptr;
  // The subject is not among the row's columns; reading it here shows that GetCurrent opened the
  // message itself.
  ASSERT_EQ(S_OK, Mapi().HrGetOneProp(message.get(), PR_SUBJECT_W, &subject));
  EXPECT_EQ(std::u16string(u"Hello"), subject->Value.lpszW);
  Mapi().MAPIFreeBuffer(subject);
}

TEST_F(MessageIteratorsTest, ColumnsAndRestrictionSelectRows) {
  AddMessages(3, u"keep");
  const std::vector<std::string> wanted = AddMessages(2, u"pick");
  StringRestriction restriction;
  ASSERT_EQ(S_OK, restriction.Initialize(PR_SUBJECT_W, u"pick"));
  // The count, then the two tags. PR_ENTRYID has to be the first column: the same pair in the
  // other order is refused with E_INVALIDARG.
  ULONG buffer[3] = {2, PR_ENTRYID, PR_SUBJECT_W};
  const auto* columns = reinterpret_cast<const SPropTagArray*>(buffer);
  RefPtr<IMessageIterator> iterator = Iterator(columns, restriction.Get());
  ULONG count = 0;
  ASSERT_EQ(S_OK, iterator->GetMessageCount(&count));
  // Only the two messages with the wanted subject count, out of five in the folder.
  EXPECT_EQ(2u, count);
  bool has_current = false;
  ASSERT_EQ(S_OK, iterator->MoveNext(&has_current));
  SRow* row = nullptr;
  ASSERT_EQ(S_OK, iterator->GetCurrentRow(&row));
  // Stops the test here if the second column is missing, since lpProps[1] is read next.
  ASSERT_EQ(2u, row->cValues);
  EXPECT_EQ(std::u16string(u"pick"), row->lpProps[1].Value.lpszW);

  // The associated contents are a table of their own.
  AddMessage(folder_object_.get(), u"pick", true);
  RefPtr<IMessageIterator> associated;
  ASSERT_EQ(S_OK, CreateAssociatedFolderRestrictMessageIterator(folder_object_.get(), columns, restriction.Get(),
                                                                associated.Receive()));
  ASSERT_EQ(S_OK, associated->GetMessageCount(&count));
  // One, not three: the two ordinary messages with the same subject and restriction are not part
  // of this table.
  EXPECT_EQ(1u, count);
}

TEST_F(MessageIteratorsTest, BadInputIsRefusedBeforeAnyStoreCall) {
  // The decorator counts GetContentsTable calls, which lets the test tell a refusal made up front
  // from one made after the store was asked.
  RefPtr<FolderDecorator> folder = FolderDecorator::Wrap(folder_object_.get());
  StringRestriction restriction;
  ASSERT_EQ(S_OK, restriction.Initialize(PR_SUBJECT_W, u"x"));
  // Holds both tags but with the entry id second, which must be refused just like the list without
  // any tag below it.
  ULONG subject_first[3] = {2, PR_SUBJECT_W, PR_ENTRYID};
  ULONG empty[2] = {0, 0};
  const auto* wrong = reinterpret_cast<const SPropTagArray*>(subject_first);
  const auto* none = reinterpret_cast<const SPropTagArray*>(empty);
  const SPropTagArray entry_id{1, {PR_ENTRYID}};
  RefPtr<IMessageIterator> iterator;
  EXPECT_EQ(E_INVALIDARG, CreateFolderMessageIterator(nullptr, nullptr, nullptr, iterator.Receive()));
  EXPECT_EQ(E_INVALIDARG, CreateFolderMessageIterator(folder.get(), wrong, nullptr, iterator.Receive()));
  EXPECT_EQ(E_INVALIDARG, CreateFolderMessageIterator(folder.get(), none, nullptr, iterator.Receive()));
  // A restriction needs a column list with it; here the restriction is valid and the missing
  // columns alone cause the refusal.
  EXPECT_EQ(E_INVALIDARG, CreateFolderMessageIterator(folder.get(), nullptr, restriction.Get(), iterator.Receive()));
  EXPECT_EQ(E_INVALIDARG, CreateFolderMessageIterator(folder.get(), nullptr, nullptr, nullptr));
  // The associated variant is stricter than the plain one: it takes neither a missing restriction
  // nor missing columns.
  EXPECT_EQ(E_INVALIDARG,
            CreateAssociatedFolderRestrictMessageIterator(folder.get(), &entry_id, nullptr, iterator.Receive()));
  EXPECT_EQ(E_INVALIDARG,
            CreateAssociatedFolderRestrictMessageIterator(folder.get(), nullptr, restriction.Get(), iterator.Receive()));
  EXPECT_EQ(E_INVALIDARG,
            CreateAssociatedFolderRestrictMessageIterator(folder.get(), wrong, restriction.Get(), iterator.Receive()));
  EXPECT_FALSE(iterator);
  // Still 0 after all the refusals, so none of them opened a contents table. The valid call that
  // follows raises it to exactly 1.
  EXPECT_EQ(0, folder->contents_table_calls);
  // With neither columns nor restriction only the entry id is read.
  ASSERT_EQ(S_OK, CreateFolderMessageIterator(folder.get(), nullptr, nullptr, iterator.Receive()));
  EXPECT_EQ(1, folder->contents_table_calls);
}

}  // namespace
}  // namespace mapiprops
