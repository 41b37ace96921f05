/*
 * Drives operations that span folders or the whole store through the MAPI interfaces: copying,
 * moving and flagging messages, routing by message class, creating default folders, comparing
 * entry ids, armed failures and concurrent saves. Most tests save numbered messages or create
 * folders, keep their entry ids as byte strings, and then name or reopen the objects by those ids.
 * Results are checked through folder counts, property values and the store's own counters. Buffers
 * that the store hands out go back through MAPIFreeBuffer or FreeProws, while interfaces are held
 * in RefPtr.
 */
#include <atomic>
#include <thread>

#include "hardening/task_watchdog.h"
#include "store_test_support.h"

namespace {

// Holds the number a message was saved with, and is also the tag that an armed GetProps failure is
// aimed at.
constexpr ULONG kNumber = PROP_TAG(PT_LONG, 0x6100);

// Saves a message and returns its entry id as bytes. The save keeps the object open because the id
// is read from it afterwards. The checks are EXPECT, since ASSERT cannot be used in a function
// that returns a value.
std::string SaveNumbered(IMAPIFolder* folder, LONG number) {
  IMessage* raw = nullptr;
  EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  EXPECT_EQ(S_OK, StoreFixture::SetLong(message.get(), kNumber, number));
  EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  return StoreFixture::EntryId(message.get());
}

// Builds the ENTRYLIST that folder calls take. The list points into bins and bins point into ids,
// so the object must stay alive and in place while the list is in use. ids must be declared before
// bins, because members are initialized in declaration order and bins takes its size from ids.
struct EntryList {
  explicit EntryList(std::vector<std::string> entry_ids) : ids(std::move(entry_ids)), bins(ids.size()) {
    for (size_t i = 0; i < ids.size(); ++i) {
      bins[i] = SBinary{static_cast<ULONG>(ids[i].size()), reinterpret_cast<LPBYTE>(const_cast<char*>(ids[i].data()))};
    }
    list = ENTRYLIST{static_cast<ULONG>(bins.size()), bins.data()};
  }
  std::vector<std::string> ids;
  std::vector<SBinary> bins;
  ENTRYLIST list;
};

TEST_F(StoreFixture, CopyMessagesCopiesOrMovesAndSetReadFlagsCountsUnread) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  RefPtr<IMAPIFolder> archive = NewFolder(u"Archive");
  const std::string a = SaveNumbered(inbox.get(), 1);
  const std::string b = SaveNumbered(inbox.get(), 2);
  const std::string c = SaveNumbered(inbox.get(), 3);
  // Messages saved without any flags count as unread.
  EXPECT_EQ(3, LongOf(inbox.get(), PR_CONTENT_UNREAD));

  EntryList some({a, c});
  ASSERT_EQ(S_OK, inbox->SetReadFlags(&some.list, 0, nullptr, 0));
  // a and c are now read, which leaves only b: 3 - 2 = 1.
  EXPECT_EQ(1, LongOf(inbox.get(), PR_CONTENT_UNREAD));
  // Only the read bit is compared, so other flags on the message do not matter.
  EXPECT_EQ(MSGFLAG_READ, static_cast<ULONG>(LongOf(OpenMessage(a, 0).get(), PR_MESSAGE_FLAGS)) & MSGFLAG_READ);
  ASSERT_EQ(S_OK, inbox->SetReadFlags(nullptr, 0, nullptr, CLEAR_READ_FLAG));  // every message
  EXPECT_EQ(3, LongOf(inbox.get(), PR_CONTENT_UNREAD));
  ASSERT_EQ(S_OK, inbox->SetReadFlags(nullptr, 0, nullptr, 0));
  EXPECT_EQ(0, LongOf(inbox.get(), PR_CONTENT_UNREAD));

  EntryList copy({a});
  ASSERT_EQ(S_OK, inbox->CopyMessages(&copy.list, nullptr, archive.get(), 0, nullptr, 0));
  EntryList move({b});
  ASSERT_EQ(S_OK, inbox->CopyMessages(&move.list, nullptr, archive.get(), 0, nullptr, MESSAGE_MOVE));
  // The copy of a leaves the original behind, while the move takes b out: the inbox goes from 3 to
  // 2 (a and c), and the archive from 0 to 2 (the new copy of a, and b itself).
  EXPECT_EQ(2, LongOf(inbox.get(), PR_CONTENT_COUNT));
  EXPECT_EQ(2, LongOf(archive.get(), PR_CONTENT_COUNT));
  // The moved message keeps its entry id and now names the archive as parent.
  RefPtr<IMessage> moved = OpenMessage(b, 0);
  LPSPropValue parent = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(moved.get(), PR_PARENT_ENTRYID, &parent));
  EXPECT_EQ(EntryId(archive.get()), std::string(reinterpret_cast<char*>(parent->Value.bin.lpb), parent->Value.bin.cb));
  MAPIFreeBuffer(parent);
  // A message that is not in the source folder is skipped and reported.
  EntryList stray({b, c});
  // b now lives in the archive, so only c is deleted. The result is a warning rather than an
  // error: the inbox drops from 2 to 1 and the archive keeps its 2.
  EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, inbox->DeleteMessages(&stray.list, 0, nullptr, 0));
  EXPECT_EQ(1, LongOf(inbox.get(), PR_CONTENT_COUNT));
  EXPECT_EQ(2, LongOf(archive.get(), PR_CONTENT_COUNT));
}

TEST_F(StoreFixture, ReceiveFoldersFallBackToTheLongestSetClassPrefix) {
  RefPtr<IMAPIFolder> notes = NewFolder(u"Notes");
  RefPtr<IMAPIFolder> other = NewFolder(u"Other");
  const std::string notes_id = EntryId(notes.get());
  const std::string other_id = EntryId(other.get());
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  char16_t* found_class = nullptr;
  // With nothing set yet there is no default to fall back on.
  EXPECT_EQ(MAPI_E_NOT_FOUND, store_->GetReceiveFolder(u"IPM.Note", 0, &cb, &id, &found_class));
  ASSERT_EQ(S_OK, store_->SetReceiveFolder(u"IPM.Note", 0, static_cast<ULONG>(notes_id.size()),
                                           reinterpret_cast<const ENTRYID*>(notes_id.data())));
  // A null class sets the default folder, used when no set class is a prefix of the one asked for.
  ASSERT_EQ(S_OK, store_->SetReceiveFolder(nullptr, 0, static_cast<ULONG>(other_id.size()),
                                           reinterpret_cast<const ENTRYID*>(other_id.data())));
  // explicit_class is the prefix that matched, empty when the default answered. Matching ignores
  // case, and the prefix comes back in the caller's spelling: "ipm.note.Custom.Deep" matches the
  // set "IPM.Note" and yields "ipm.note". "IPM.Appointment" shares only "IPM" with it, which was
  // never set, so it gets the default.
  struct Case {
    const char16_t* asked;
    const std::string* folder;
    std::u16string explicit_class;
  } cases[] = {
      {u"IPM.Note", &notes_id, u"IPM.Note"},
      {u"ipm.note.Custom.Deep", &notes_id, u"ipm.note"},
      {u"IPM.Appointment", &other_id, u""},
      {nullptr, &other_id, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked == nullptr ? "null" : Utf16ToUtf8(c.asked));
    ASSERT_EQ(S_OK, store_->GetReceiveFolder(c.asked, 0, &cb, &id, &found_class));
    EXPECT_EQ(*c.folder, std::string(reinterpret_cast<char*>(id), cb));
    EXPECT_EQ(c.explicit_class, std::u16string(found_class));
    MAPIFreeBuffer(id);
    MAPIFreeBuffer(found_class);
  }
  // A receive folder deleted since is no answer.
  ASSERT_EQ(S_OK, root_->DeleteFolder(static_cast<ULONG>(notes_id.size()),
                                      reinterpret_cast<const ENTRYID*>(notes_id.data()), 0, nullptr, 0));
  // The setting for IPM.Note named the deleted folder, so the search goes on to the default.
  ASSERT_EQ(S_OK, store_->GetReceiveFolder(u"IPM.Note", 0, &cb, &id, &found_class));
  EXPECT_EQ(other_id, std::string(reinterpret_cast<char*>(id), cb));
  MAPIFreeBuffer(id);
  MAPIFreeBuffer(found_class);
}

TEST_F(StoreFixture, ValidateIPMSubtreeCreatesTheDefaultFoldersOnce) {
  ULONG count = 0;
  LPSPropValue values = nullptr;
  LPMAPIERROR error = nullptr;
  ASSERT_EQ(S_OK, HrValidateIPMSubtree(store_.get(), 0, &count, &values, &error));
  ASSERT_EQ(10u, count);  // the subtree, Outbox, Sent, Deleted, and six folder ids kept on the Inbox
  // Ids from the first call, keyed by property tag, to compare with the second call and to open
  // the folders below.
  std::map<ULONG, std::string> first;
  for (ULONG i = 0; i < count; ++i) {
    first[values[i].ulPropTag] = std::string(reinterpret_cast<char*>(values[i].Value.bin.lpb), values[i].Value.bin.cb);
  }
  MAPIFreeBuffer(values);
  ASSERT_EQ(S_OK, HrValidateIPMSubtree(store_.get(), 0, &count, &values, &error));
  for (ULONG i = 0; i < count; ++i) {
    // A tag the first call did not return would read as an empty string here and fail the
    // comparison.
    EXPECT_EQ(first[values[i].ulPropTag],
              std::string(reinterpret_cast<char*>(values[i].Value.bin.lpb), values[i].Value.bin.cb));
  }
  MAPIFreeBuffer(values);

  struct Expected {
    ULONG tag;
    const char16_t* name;
  } expected[] = {{PR_IPM_SUBTREE_ENTRYID, u"Top of Information Store"},
                  {PR_IPM_SENTMAIL_ENTRYID, u"Sent Items"},
                  {PR_IPM_WASTEBASKET_ENTRYID, u"Deleted Items"},
                  {PR_IPM_APPOINTMENT_ENTRYID, u"Calendar"},
                  {PR_IPM_DRAFTS_ENTRYID, u"Drafts"}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(Utf16ToUtf8(e.name));
    const std::string& id = first[e.tag];
    ULONG type = 0;
    IUnknown* object = nullptr;
    ASSERT_EQ(S_OK, store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()),
                                      nullptr, 0, &type, &object));
    RefPtr<IMAPIFolder> folder(static_cast<IMAPIFolder*>(object));
    EXPECT_EQ(MAPI_FOLDER, type);
    LPSPropValue name = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(folder.get(), PR_DISPLAY_NAME_W, &name));
    EXPECT_EQ(std::u16string(e.name), name->Value.lpszW);
    MAPIFreeBuffer(name);
  }
  // The store keeps the subtree's id, and new mail goes to the Inbox.
  LPSPropValue subtree = nullptr;
  // The subtree id is also a property of the store itself and must match the returned one byte for
  // byte.
  ASSERT_EQ(S_OK, HrGetOneProp(store_.get(), PR_IPM_SUBTREE_ENTRYID, &subtree));
  EXPECT_EQ(first[PR_IPM_SUBTREE_ENTRYID], std::string(reinterpret_cast<char*>(subtree->Value.bin.lpb), subtree->Value.bin.cb));
  MAPIFreeBuffer(subtree);
  ULONG cb = 0;
  LPENTRYID inbox_id = nullptr;
  // No receive folder was set in this test, so the answer comes from the validation itself. The
  // null last argument means the matched class is not wanted.
  ASSERT_EQ(S_OK, store_->GetReceiveFolder(u"IPM.Note", 0, &cb, &inbox_id, nullptr));
  ULONG type = 0;
  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, store_->OpenEntry(cb, inbox_id, nullptr, 0, &type, &object));
  MAPIFreeBuffer(inbox_id);
  RefPtr<IMAPIFolder> inbox(static_cast<IMAPIFolder*>(object));
  LPSPropValue name = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(inbox.get(), PR_DISPLAY_NAME_W, &name));
  EXPECT_EQ(std::u16string(u"Inbox"), name->Value.lpszW);
  MAPIFreeBuffer(name);
}

TEST_F(StoreFixture, WrapStoreEntryIDAndCompareEntryIDs) {
  const std::string store_id = EntryId(store_.get());
  ULONG cb = 0;
  LPENTRYID wrapped = nullptr;
  ASSERT_EQ(S_OK, WrapStoreEntryID(0, "libvxmapi.so", static_cast<ULONG>(store_id.size()),
                                   reinterpret_cast<const ENTRYID*>(store_id.data()), &cb, &wrapped));
  const std::string bytes(reinterpret_cast<char*>(wrapped), cb);
  MAPIFreeBuffer(wrapped);
  // Flags, the wrapping provider's GUID, version and flag, the library name
  // with its terminator, then the store's own entry id.
  ASSERT_EQ(4u + 16 + 2 + 13 + store_id.size(), bytes.size());
  EXPECT_EQ(std::string(4, '\0'), bytes.substr(0, 4));
  // The explicit length keeps the terminator, at which a plain C string would stop. The name
  // starts at 4 + 16 + 2 = 22 and takes 12 characters plus the terminator, so the store's id
  // starts at 22 + 13 = 35.
  EXPECT_EQ(std::string("libvxmapi.so\0", 13), bytes.substr(22, 13));
  EXPECT_EQ(store_id, bytes.substr(35));
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, WrapStoreEntryID(0, nullptr, 1, reinterpret_cast<const ENTRYID*>("x"), &cb, &wrapped));

  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const std::string inbox_id = EntryId(inbox.get());
  const std::string again = EntryId(NewFolder(u"Other").get());
  // Starts at neither 0 nor 1, so each answer below must have been written by the call.
  ULONG same = 7;
  const auto* a = reinterpret_cast<const ENTRYID*>(inbox_id.data());
  ASSERT_EQ(S_OK, store_->CompareEntryIDs(28, a, 28, a, 0, &same));
  EXPECT_EQ(1u, same);
  ASSERT_EQ(S_OK, store_->CompareEntryIDs(28, a, 28, reinterpret_cast<const ENTRYID*>(again.data()), 0, &same));
  EXPECT_EQ(0u, same);
  // One byte short of a full id is an error, not merely "different".
  EXPECT_EQ(MAPI_E_UNKNOWN_ENTRYID, store_->CompareEntryIDs(27, a, 28, a, 0, &same));
  MapiStoreCounters counters{};
  ASSERT_EQ(S_OK, MAPIGetStoreCounters(store_.get(), &counters));
  // Equal, different and refused: the refused call is counted too.
  EXPECT_EQ(3u, counters.compare_entry_ids);
}

// AddFault takes the operation, the error to return, how often to return it, and the object and
// tag it applies to; 0 for either of the last two leaves it unrestricted.
TEST_F(StoreFixture, InjectedFailuresHitTheirOperationObjectAndTagAsOftenAsArmed) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const std::string first = SaveNumbered(inbox.get(), 1);
  const std::string second = SaveNumbered(inbox.get(), 2);
  StoreFile* file = dynamic_cast<LocalStore*>(store_.get())->file();
  RefPtr<IMessage> one = OpenMessage(first, MAPI_MODIFY);
  RefPtr<IMessage> two = OpenMessage(second, MAPI_MODIFY);
  int64_t second_object = 0;
  // Faults are matched by the object's number in the store file, so it is taken out of the entry
  // id first.
  ASSERT_TRUE(ParseEntryId(file->uid(), 28, second.data(), &second_object));

  // Twice, and only for the second message.
  ASSERT_EQ(S_OK, file->AddFault("SaveChanges", MAPI_E_NOT_ENOUGH_MEMORY, 2, second_object, 0));
  // The other message saves normally and uses up neither of the two armed failures.
  EXPECT_EQ(S_OK, one->SaveChanges(KEEP_OPEN_READWRITE));
  EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, two->SaveChanges(KEEP_OPEN_READWRITE));
  EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, two->SaveChanges(KEEP_OPEN_READWRITE));
  EXPECT_EQ(S_OK, two->SaveChanges(KEEP_OPEN_READWRITE));

  // One tag of GetProps fails; the others are read.
  ASSERT_EQ(S_OK, file->AddFault("GetProps", MAPI_E_CORRUPT_DATA, 1, 0, kNumber));
  // Laid out as an SPropTagArray: the number of tags, then the tags.
  std::vector<ULONG> buffer{2, kNumber, PR_OBJECT_TYPE};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(MAPI_W_ERRORS_RETURNED,
            one->GetProps(reinterpret_cast<SPropTagArray*>(buffer.data()), 0, &count, &values));
  // The failed tag keeps its place in the result with its type changed to PT_ERROR and the code as
  // its value, so positions still match the tags asked for.
  EXPECT_EQ(CHANGE_PROP_TYPE(kNumber, PT_ERROR), values[0].ulPropTag);
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, values[0].Value.err);
  EXPECT_EQ(static_cast<LONG>(MAPI_MESSAGE), values[1].Value.l);
  MAPIFreeBuffer(values);
  EXPECT_EQ(1, LongOf(one.get(), kNumber));  // used up

  ASSERT_EQ(S_OK, file->AddFault("QueryRows", E_FAIL, 1, 0, 0));
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(E_FAIL, table->QueryRows(10, 0, &rows));
  EXPECT_EQ(nullptr, rows);
  // The failed read handed out no rows and did not advance the table, so the retry still returns
  // both messages.
  ASSERT_EQ(S_OK, table->QueryRows(10, 0, &rows));
  EXPECT_EQ(2u, rows->cRows);
  FreeProws(rows);
}

// Threads share one store: each adds messages to its own folder and reads
// every folder's table while the others write. Every save lands once.
TEST_F(StoreFixture, ThreadsShareOneStore) {
  TaskWatchdog watchdog(std::chrono::seconds(120));
  constexpr int kThreads = 4;
  constexpr int kMessages = 25;
  std::vector<RefPtr<IMAPIFolder>> folders;
  for (int t = 0; t < kThreads; ++t) folders.push_back(NewFolder(Utf8ToUtf16("Folder " + std::to_string(t)).c_str()));
  // The threads only count their failures; the total is checked once they have all been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The rest
    // is captured by reference, which holds because the threads are joined before those locals go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i) {
        IMessage* raw = nullptr;
        if (FAILED(folders[static_cast<size_t>(t)]->CreateMessage(nullptr, 0, &raw))) {
          ++failures;
          continue;
        }
        RefPtr<IMessage> message(raw);
        // Gives each message a distinct number, since i stays below 1000: thread 2, message 7
        // saves 2007.
        if (FAILED(SetLong(message.get(), kNumber, t * 1000 + i)) || FAILED(message->SaveChanges(0))) ++failures;
        IMAPITable* table_raw = nullptr;
        // Reads the next thread's folder, wrapping at the end (thread 3 reads folder 0), so reads
        // meet another thread's writes.
        if (FAILED(folders[static_cast<size_t>((t + 1) % kThreads)]->GetContentsTable(0, &table_raw))) {
          ++failures;
          continue;
        }
        RefPtr<IMAPITable> table(table_raw);
        LPSRowSet rows = nullptr;
        if (FAILED(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, &rows))) ++failures;
        FreeProws(rows);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kMessages, LongOf(folders[static_cast<size_t>(t)].get(), PR_CONTENT_COUNT));
  MapiStoreCounters counters{};
  ASSERT_EQ(S_OK, MAPIGetStoreCounters(store_.get(), &counters));
  // 4 threads with 25 messages each make 100 saves; one lost or counted twice would change the
  // total.
  EXPECT_EQ(static_cast<uint64_t>(kThreads * kMessages), counters.save_changes[0]);
}

}  // namespace
