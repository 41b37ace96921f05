/*
 * Tests tables over a store file and over memory-only objects: row order, cursor moves,
 * restrictions, recipient and attachment lists, and what a table shows after its source has
 * changed. Several tests save items with SaveItem, open them with NumberTable and compare what
 * Numbers reads, so the number stored in an item identifies its row. Numbers looks at the first
 * column only, which is why the number has to be first in a column set. Cursor position carries
 * over between calls on one table, so the order of the steps within a test matters.
 */
#include "store_test_support.h"

#include "mapi/objects/mapi_interfaces.h"

namespace {

// The id lies below 0x8000, so the property needs no name mapping.
constexpr ULONG kNumber = PROP_TAG(PT_LONG, 0x6100);

// Creates, fills and saves one message and returns its entry id. A null subject leaves the
// property unset, which the sort test uses for a row that lacks its sort key.
std::string SaveItem(IMAPIFolder* folder, const char16_t* subject, LONG number) {
  IMessage* raw = nullptr;
  EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  if (subject != nullptr) {
    EXPECT_EQ(S_OK, StoreFixture::SetUnicode(message.get(), PR_SUBJECT_W, subject));
  }
  EXPECT_EQ(S_OK, StoreFixture::SetLong(message.get(), kNumber, number));
  // Keeping the message open for writing lets the entry id be read from it after the save.
  EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  return StoreFixture::EntryId(message.get());
}

// The number column of the rows a query returns, in order.
std::vector<LONG> Numbers(IMAPITable* table, LONG count, ULONG flags = 0) {
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, table->QueryRows(count, flags, &rows));
  std::vector<LONG> numbers;
  // A failed query can leave rows null; the failure is already recorded, so the result is just
  // empty.
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
    const SPropValue& value = rows->aRow[i].lpProps[0];
    // A column the row lacks comes back tagged PT_ERROR with an error code in the value, so it is
    // turned into -1 instead of being read as a number.
    numbers.push_back(PROP_TYPE(value.ulPropTag) == PT_ERROR ? -1 : value.Value.l);
  }
  FreeProws(rows);
  return numbers;
}

// The restriction "the subject is text", kept with its value.
struct SubjectIs {
  explicit SubjectIs(const char16_t* text) {
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = const_cast<char16_t*>(text);
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &value};
  }
  SubjectIs(const SubjectIs&) = delete;
  SubjectIs& operator=(const SubjectIs&) = delete;
  SPropValue value{};
  SRestriction restriction{};
};

RefPtr<IMAPITable> NumberTable(IMAPIFolder* folder) {
  IMAPITable* raw = nullptr;
  EXPECT_EQ(S_OK, folder->GetContentsTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  // Laid out as an SPropTagArray: the count first, then that many tags.
  ULONG columns[] = {2, kNumber, PR_SUBJECT_W};
  EXPECT_EQ(S_OK, table->SetColumns(reinterpret_cast<SPropTagArray*>(columns), 0));
  return table;
}

// Items 2 and 3 differ only in case, so they tie on subject and show how ties are settled.
// Ascending gives 4 (no subject), 2, 3, 1, 5. Descending gives 5, 1, 2, 3, 4: the tied pair stays
// in creation order and is not reversed. Adding the number as a second, descending key puts 3
// before 2.
TEST_F(StoreFixture, SortTableOrdersByEachKeyInTurnAndStringsIgnoreCase) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  SaveItem(inbox.get(), u"beta", 1);
  SaveItem(inbox.get(), u"Alpha", 2);
  SaveItem(inbox.get(), u"alpha", 3);
  SaveItem(inbox.get(), nullptr, 4);
  SaveItem(inbox.get(), u"Gamma", 5);
  struct Case {
    const char* name;
    std::vector<SSortOrder> keys;
    std::vector<LONG> expected;
  } cases[] = {
      {"creation order without a sort", {}, {1, 2, 3, 4, 5}},
      {"subject ascending, ties in creation order, absent first", {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}, {4, 2, 3, 1, 5}},
      {"subject descending", {{PR_SUBJECT_W, TABLE_SORT_DESCEND}}, {5, 1, 2, 3, 4}},
      {"subject then number descending",
       {{PR_SUBJECT_W, TABLE_SORT_ASCEND}, {kNumber, TABLE_SORT_DESCEND}},
       {4, 3, 2, 1, 5}},
      {"number descending", {{kNumber, TABLE_SORT_DESCEND}}, {5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens a new table, so no sort carries over from the case before.
    RefPtr<IMAPITable> table = NumberTable(inbox.get());
    if (!c.keys.empty()) {
      // An SSortOrderSet is three ULONGs (sorts, categories, expanded) followed by two per key, so
      // two keys need 3 + 2 * 2 = 7. The vector starts zeroed, which leaves categories and
      // expanded at 0.
      std::vector<ULONG> buffer(3 + 2 * c.keys.size());
      auto* sort = reinterpret_cast<SSortOrderSet*>(buffer.data());
      sort->cSorts = static_cast<ULONG>(c.keys.size());
      for (size_t i = 0; i < c.keys.size(); ++i) sort->aSort[i] = c.keys[i];
      ASSERT_EQ(S_OK, table->SortTable(sort, 0));
    }
    EXPECT_EQ(c.expected, Numbers(table.get(), 10));
  }
}

TEST_F(StoreFixture, SeekRowFindRowAndBackwardQueriesMoveTheCursor) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  // Numbers equal row positions here: 0, 2 and 4 are even, 1, 3 and 5 are odd.
  for (LONG i = 0; i < 6; ++i) SaveItem(inbox.get(), i % 2 == 0 ? u"even" : u"odd", i);
  RefPtr<IMAPITable> table = NumberTable(inbox.get());
  // The seeks run in order on one table, and those from BOOKMARK_CURRENT start where the last one
  // ended. From row 2, +3 reaches row 5; +5 from there can move only 1, to the end. From the end,
  // -2 reaches row 4, and -9 from there is cut to -4, at row 0.
  struct Seek {
    BOOKMARK origin;
    LONG rows;
    LONG sought;
    LONG next;  // the number of the row the cursor is on afterwards (-2: at the end)
  } seeks[] = {
      {BOOKMARK_BEGINNING, 2, 2, 2}, {BOOKMARK_CURRENT, 3, 3, 5}, {BOOKMARK_CURRENT, 5, 1, -2},
      {BOOKMARK_END, -2, -2, 4},     {BOOKMARK_CURRENT, -9, -4, 0}, {BOOKMARK_BEGINNING, 0, 0, 0},
  };
  for (const Seek& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.origin << " " << s.rows);
    // Starts at a value no case expects, so a seek that does not write its result fails.
    LONG sought = 99;
    ASSERT_EQ(S_OK, table->SeekRow(s.origin, s.rows, &sought));
    EXPECT_EQ(s.sought, sought);
    // Peeks without advancing, because the next seek may count from this position.
    const std::vector<LONG> row = Numbers(table.get(), 1, TBL_NOADVANCE);
    EXPECT_EQ(s.next == -2 ? std::vector<LONG>{} : std::vector<LONG>{s.next}, row);
  }
  // Bookmarks 0, 1 and 2 are the predefined ones, and 7 was not created on this table.
  EXPECT_EQ(MAPI_E_INVALID_BOOKMARK, table->SeekRow(7, 0, nullptr));

  // Upper case on purpose: the rows hold "odd", so a match shows that equality ignores case.
  SubjectIs odd(u"ODD");
  const SRestriction& is_odd = odd.restriction;
  ASSERT_EQ(S_OK, table->SeekRow(BOOKMARK_BEGINNING, 2, nullptr));
  // The search starts at row 2, which is even, and stops at row 3, the next odd one.
  ASSERT_EQ(S_OK, table->FindRow(&is_odd, BOOKMARK_CURRENT, 0));
  EXPECT_EQ(std::vector<LONG>{3}, Numbers(table.get(), 1, TBL_NOADVANCE));
  // Backwards from the end, the first match is the last odd row, 5.
  ASSERT_EQ(S_OK, table->FindRow(&is_odd, BOOKMARK_END, DIR_BACKWARD));
  EXPECT_EQ(std::vector<LONG>{5}, Numbers(table.get(), 1, TBL_NOADVANCE));
  ASSERT_EQ(S_OK, table->FindRow(&is_odd, BOOKMARK_BEGINNING, 0));
  EXPECT_EQ(std::vector<LONG>{1}, Numbers(table.get(), 1, TBL_NOADVANCE));
  // The restriction holds a pointer to this value, so is_odd now looks for a subject that no row
  // has.
  odd.value.Value.lpszW = const_cast<char16_t*>(u"none");
  EXPECT_EQ(MAPI_E_NOT_FOUND, table->FindRow(&is_odd, BOOKMARK_BEGINNING, 0));

  // A negative count reads backwards from the cursor and leaves it there.
  ASSERT_EQ(S_OK, table->SeekRow(BOOKMARK_END, 0, nullptr));
  // Rows come back in the order they are read, 5 then 4, and the cursor stays on row 4. The next
  // call therefore reads 3 and ends at position 3 of 6.
  EXPECT_EQ((std::vector<LONG>{5, 4}), Numbers(table.get(), -2));
  EXPECT_EQ((std::vector<LONG>{3}), Numbers(table.get(), -1));
  ULONG position = 0, denominator = 0;
  ASSERT_EQ(S_OK, table->QueryPosition(&position, nullptr, &denominator));
  EXPECT_EQ(3u, position);
  EXPECT_EQ(6u, denominator);
}

TEST_F(StoreFixture, ModifyRecipientsReplacesAddsModifiesAndRemovesByRowId) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);

  // One ADRLIST entry per recipient: a name, a type and, where given, a row id.
  struct Entry {
    const char16_t* name;
    LONG type;
    LONG row_id;  // -1: none
  };
  // Builds the address list by hand and passes it on. The list only points at the property arrays,
  // so values has to live until ModifyRecipients returns.
  auto modify = [&](ULONG flags, std::vector<Entry> entries) {
    // Sized once and not grown later, so the inner arrays stay where the list entries point.
    std::vector<std::vector<SPropValue>> values(entries.size());
    // ADRLIST ends in an array of variable length, so its size in bytes depends on the number of
    // entries.
    std::vector<char> buffer(CbNewADRLIST(static_cast<ULONG>(entries.size())));
    auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
    list->cEntries = static_cast<ULONG>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      SPropValue name{}, type{}, row{};
      name.ulPropTag = PR_DISPLAY_NAME_W;
      name.Value.lpszW = const_cast<char16_t*>(entries[i].name);
      type.ulPropTag = PR_RECIPIENT_TYPE;
      type.Value.l = entries[i].type;
      row.ulPropTag = PR_ROWID;
      row.Value.l = entries[i].row_id;
      values[i] = {name, type};
      // The row id must be added before data() is taken below, since push_back can move the array.
      if (entries[i].row_id >= 0) values[i].push_back(row);
      list->aEntries[i] = ADRENTRY{0, static_cast<ULONG>(values[i].size()), values[i].data()};
    }
    return message->ModifyRecipients(flags, list);
  };
  // Opens a new recipient table on each call, because a table keeps the list as it was when made.
  // Each row becomes "row id:name:type", where type 1 is To, 2 is Cc and 3 is Bcc.
  auto rows = [&] {
    IMAPITable* table_raw = nullptr;
    EXPECT_EQ(S_OK, message->GetRecipientTable(0, &table_raw));
    RefPtr<IMAPITable> table(table_raw);
    LPSRowSet set = nullptr;
    EXPECT_EQ(S_OK, HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, &set));
    std::vector<std::u16string> out;
    for (ULONG i = 0; i < set->cRows; ++i) {
      // Default columns: row id, display name, e-mail address, type.
      const SPropValue* props = set->aRow[i].lpProps;
      out.push_back(Utf8ToUtf16(std::to_string(props[0].Value.l)) + u":" + props[1].Value.lpszW + u":" +
                    Utf8ToUtf16(std::to_string(props[3].Value.l)));
      EXPECT_EQ(PT_ERROR, PROP_TYPE(props[2].ulPropTag));  // no address was given
    }
    FreeProws(set);
    return out;
  };
  ASSERT_EQ(S_OK, modify(0, {{u"Ann", MAPI_TO, -1}, {u"Bob", MAPI_CC, -1}}));
  EXPECT_EQ((std::vector<std::u16string>{u"0:Ann:1", u"1:Bob:2"}), rows());
  // Cy gets row id 2, the next after Bob's 1.
  ASSERT_EQ(S_OK, modify(MODRECIP_ADD, {{u"Cy", MAPI_BCC, -1}}));
  // Row id 1 picks the recipient, so Bob's name and type are both replaced. Removing row 0 next
  // leaves a gap: the others keep ids 1 and 2.
  ASSERT_EQ(S_OK, modify(MODRECIP_MODIFY, {{u"Bobby", MAPI_TO, 1}}));
  ASSERT_EQ(S_OK, modify(MODRECIP_REMOVE, {{u"Ann", MAPI_TO, 0}}));
  EXPECT_EQ((std::vector<std::u16string>{u"1:Bobby:1", u"2:Cy:3"}), rows());
  // Row 0 went in the call above, so the same removal now finds nothing.
  EXPECT_EQ(MAPI_E_NOT_FOUND, modify(MODRECIP_REMOVE, {{u"Ann", MAPI_TO, 0}}));
  EXPECT_EQ((std::vector<std::u16string>{u"1:Bobby:1", u"2:Cy:3"}), rows());  // a failed call changes nothing
  // Zero flags replace the whole list, numbering again from 0.
  ASSERT_EQ(S_OK, modify(0, {{u"Dee", MAPI_TO, -1}}));
  EXPECT_EQ((std::vector<std::u16string>{u"0:Dee:1"}), rows());

  // Saved and reopened, the recipients and row ids stay.
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  // The entry id is read from the old message before the assignment replaces it. The lambdas
  // capture message by reference, so from here they work on the reopened one.
  message = OpenMessage(EntryId(message.get()), MAPI_MODIFY);
  EXPECT_EQ((std::vector<std::u16string>{u"0:Dee:1"}), rows());
  // Numbering goes on after the stored recipients: Dee holds 0, so Eve gets 1.
  ASSERT_EQ(S_OK, modify(MODRECIP_ADD, {{u"Eve", MAPI_CC, -1}}));
  EXPECT_EQ((std::vector<std::u16string>{u"0:Dee:1", u"1:Eve:2"}), rows());
}

TEST_F(StoreFixture, TheAttachmentTableListsSavedAttachmentsAndTheirStreams) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  const std::string payload(70000, 'p');  // over the value limit: read through a stream
  // The three attachments take numbers 0, 1 and 2 as they are created. The second is never saved,
  // yet c.bin still gets 2.
  for (const char16_t* name : {u"a.txt", u"dropped.txt", u"c.bin"}) {
    IAttach* attach_raw = nullptr;
    ULONG number = 0;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, &attach_raw));
    RefPtr<IAttach> attach(attach_raw);
    ASSERT_EQ(S_OK, SetUnicode(attach.get(), PR_ATTACH_FILENAME_W, name));
    ASSERT_EQ(S_OK, SetLong(attach.get(), PR_ATTACH_METHOD, ATTACH_BY_VALUE));
    void* opened = nullptr;
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &opened));
    RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(opened));
    uint32_t written = 0;
    ASSERT_EQ(S_OK, stream->Write(payload.data(), static_cast<uint32_t>(payload.size()), &written));
    // The stream is committed before the attachment is saved, and the attachment before the
    // message.
    ASSERT_EQ(S_OK, stream->Commit(0));
    if (std::u16string(name) != u"dropped.txt") {
      ASSERT_EQ(S_OK, attach->SaveChanges(0));  // an unsaved attachment is not added
    }
  }
  // Number 2 is c.bin, which was saved and can go. Number 1 was never saved, so deleting it finds
  // nothing, and only a.txt is left.
  ASSERT_EQ(S_OK, message->DeleteAttach(2, 0, nullptr, 0));
  ASSERT_EQ(MAPI_E_NOT_FOUND, message->DeleteAttach(1, 0, nullptr, 0));
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));

  // Opened without MAPI_MODIFY, so the checks below run against a read-only message.
  RefPtr<IMessage> reopened = OpenMessage(EntryId(message.get()), 0);
  IMAPITable* table_raw = nullptr;
  ASSERT_EQ(S_OK, reopened->GetAttachmentTable(0, &table_raw));
  RefPtr<IMAPITable> table(table_raw);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(S_OK, HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, &rows));
  ASSERT_EQ(1u, rows->cRows);
  EXPECT_EQ(0, rows->aRow[0].lpProps[0].Value.l);
  EXPECT_EQ(std::u16string(u"a.txt"), rows->aRow[0].lpProps[2].Value.lpszW);
  FreeProws(rows);
  IAttach* attach_raw = nullptr;
  ASSERT_EQ(S_OK, reopened->OpenAttach(0, nullptr, 0, &attach_raw));
  RefPtr<IAttach> attach(attach_raw);
  LPSPropValue value = nullptr;
  // The 70000 bytes are too many to return as a plain value. This error tells the caller to open
  // the property as a stream, as the next step does.
  EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, HrGetOneProp(attach.get(), PR_ATTACH_DATA_BIN, &value));
  void* opened = nullptr;
  ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &opened));
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(opened));
  EXPECT_EQ(payload.size(), stream->GetSize());
  uint32_t written = 0;
  EXPECT_EQ(STG_E_ACCESSDENIED, stream->Write("x", 1, &written));  // opened for reading
  // The attachment was opened without MAPI_MODIFY, so a writable stream is refused.
  EXPECT_EQ(MAPI_E_NO_ACCESS, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_MODIFY, &opened));
  // This property was never set, and without MAPI_CREATE opening it does not make one.
  EXPECT_EQ(MAPI_E_NOT_FOUND, attach->OpenProperty(PROP_TAG(PT_BINARY, 0x6666), &IID_IStream, 0, 0, &opened));
}

// A message's recipient and attachment tables give what the message held
// when they were made, whatever the message changes afterwards and after
// it is gone: every column, the values of a sort, the number and type added.
TEST_F(StoreFixture, RecipientAndAttachmentTablesKeepWhatTheMessageHeldWhenMade) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  // Zero flags replace the whole list, so the later call with Bob takes Ann off the message.
  auto add_recipient = [&](const char16_t* name) {
    std::vector<char> buffer(CbNewADRLIST(1));
    auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
    SPropValue values[1] = {};
    values[0].ulPropTag = PR_DISPLAY_NAME_W;
    values[0].Value.lpszW = const_cast<char16_t*>(name);
    list->cEntries = 1;
    list->aEntries[0] = ADRENTRY{0, 1, values};
    return message->ModifyRecipients(0, list);
  };
  ASSERT_EQ(S_OK, add_recipient(u"Ann"));
  // Created in reverse name order: b.txt is number 0 and a.txt is 1, so sorting by name must swap
  // them.
  for (const char16_t* name : {u"b.txt", u"a.txt"}) {
    IAttach* attach_raw = nullptr;
    ULONG number = 0;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, &attach_raw));
    RefPtr<IAttach> attach(attach_raw);
    ASSERT_EQ(S_OK, SetUnicode(attach.get(), PR_ATTACH_FILENAME_W, name));
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
  }
  IMAPITable* table_raw = nullptr;
  // Both tables have to be made before the changes below, as their content is fixed at this point.
  ASSERT_EQ(S_OK, message->GetRecipientTable(0, &table_raw));
  RefPtr<IMAPITable> recipients(table_raw);
  ASSERT_EQ(S_OK, message->GetAttachmentTable(0, &table_raw));
  RefPtr<IMAPITable> attachments(table_raw);

  // The message changes every part the tables list, then goes.
  ASSERT_EQ(S_OK, add_recipient(u"Bob"));
  IAttach* attach_raw = nullptr;
  // Number 1 is a.txt, which gets a new name; number 0, b.txt, is deleted further down. A table
  // reading the live message would show one row, "changed.txt".
  ASSERT_EQ(S_OK, message->OpenAttach(1, nullptr, MAPI_MODIFY, &attach_raw));
  RefPtr<IAttach> changed(attach_raw);
  ASSERT_EQ(S_OK, SetUnicode(changed.get(), PR_ATTACH_FILENAME_W, u"changed.txt"));
  ASSERT_EQ(S_OK, changed->SaveChanges(0));
  // Released before the message, so that the test holds nothing but the two tables when they are
  // read.
  changed.Release();
  ASSERT_EQ(S_OK, message->DeleteAttach(0, 0, nullptr, 0));
  message.Release();

  LPSRowSet rows = nullptr;
  ULONG recipient_columns[] = {3, PR_ROWID, PR_OBJECT_TYPE, PR_DISPLAY_NAME_W};
  ASSERT_EQ(S_OK, HrQueryAllRows(recipients.get(), reinterpret_cast<SPropTagArray*>(recipient_columns), nullptr,
                                 nullptr, 0, &rows));
  ASSERT_EQ(1u, rows->cRows);
  EXPECT_EQ(0, rows->aRow[0].lpProps[0].Value.l);
  EXPECT_EQ(MAPI_MAILUSER, rows->aRow[0].lpProps[1].Value.l);
  EXPECT_EQ(std::u16string(u"Ann"), rows->aRow[0].lpProps[2].Value.lpszW);
  FreeProws(rows);
  // Sorted by name: the values sorted on are read from the rows too.
  ULONG attach_columns[] = {3, PR_ATTACH_NUM, PR_OBJECT_TYPE, PR_ATTACH_FILENAME_W};
  // One sort key, no categories and none expanded. A single key fits the struct's own array, so no
  // larger buffer is needed.
  SSortOrderSet by_name{1, 0, 0, {{PR_ATTACH_FILENAME_W, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(S_OK, HrQueryAllRows(attachments.get(), reinterpret_cast<SPropTagArray*>(attach_columns), nullptr,
                                 &by_name, 0, &rows));
  ASSERT_EQ(2u, rows->cRows);
  // a.txt comes first with its number 1, then b.txt with 0, both under the names they had when the
  // table was made.
  EXPECT_EQ(1, rows->aRow[0].lpProps[0].Value.l);
  EXPECT_EQ(MAPI_ATTACH, rows->aRow[0].lpProps[1].Value.l);
  EXPECT_EQ(std::u16string(u"a.txt"), rows->aRow[0].lpProps[2].Value.lpszW);
  EXPECT_EQ(0, rows->aRow[1].lpProps[0].Value.l);
  EXPECT_EQ(std::u16string(u"b.txt"), rows->aRow[1].lpProps[2].Value.lpszW);
  FreeProws(rows);
}

// Works on a property object with no store behind it, and checks set, read, delete and copy in
// turn.
TEST(MemoryObjects, CreateIPropKeepsAnyPropertyAndCopiesOut) {
  RefPtr<IMAPIProp> prop;
  ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, nullptr, nullptr, nullptr, nullptr, prop.Receive()));
  // Nothing is computed on a memory object: even PR_ENTRYID may be set.
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_ENTRYID;
  // Three bytes without a terminator: the binary value carries its own length.
  values[0].Value.bin = {3, reinterpret_cast<LPBYTE>(const_cast<char*>("abc"))};
  values[1].ulPropTag = PR_SUBJECT_W;
  values[1].Value.lpszW = const_cast<char16_t*>(u"memo");
  ASSERT_EQ(S_OK, prop->SetProps(2, values, nullptr));
  LPSPropValue value = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(prop.get(), PR_ENTRYID, &value));
  EXPECT_EQ(3u, value->Value.bin.cb);
  MAPIFreeBuffer(value);
  // The subject is held as a string, so asking for the same id as PT_LONG fails on the type and
  // not as missing.
  EXPECT_EQ(MAPI_E_UNEXPECTED_TYPE, HrGetOneProp(prop.get(), CHANGE_PROP_TYPE(PR_SUBJECT_W, PT_LONG), &value));
  SPropTagArray gone{1, {PR_ENTRYID}};
  ASSERT_EQ(S_OK, prop->DeleteProps(&gone, nullptr));
  EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(prop.get(), PR_ENTRYID, &value));
  LPSPropTagArray names = nullptr;
  // Without a store there is no name mapping to create ids in.
  EXPECT_EQ(MAPI_E_NO_SUPPORT, prop->GetIDsFromNames(0, nullptr, MAPI_CREATE, &names));

  RefPtr<IMAPIProp> copy;
  ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, nullptr, nullptr, nullptr, nullptr, copy.Receive()));
  // No interfaces or properties are excluded, so all that is left after the deletion is copied,
  // which is the subject.
  ASSERT_EQ(S_OK, prop->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMAPIProp, copy.get(), 0, nullptr));
  ASSERT_EQ(S_OK, HrGetOneProp(copy.get(), PR_SUBJECT_W, &value));
  EXPECT_EQ(std::u16string(u"memo"), value->Value.lpszW);
  MAPIFreeBuffer(value);
}

TEST(MemoryObjects, CreateTableRowsAreKeyedByTheIndexColumnAndSeenByEveryView) {
  ULONG columns[] = {2, PR_ROWID, PR_DISPLAY_NAME_W};
  void* raw = nullptr;
  // PR_ROWID is named as the index column: its value decides whether a modified row replaces an
  // existing one or is added.
  ASSERT_EQ(S_OK, CreateTable(&IID_IMAPITableData, nullptr, nullptr, nullptr, 0, PR_ROWID,
                              reinterpret_cast<SPropTagArray*>(columns), &raw));
  RefPtr<ITableData> data(static_cast<ITableData*>(raw));
  // Adds a row, or replaces the one that already has this id.
  auto put = [&](LONG id, const char16_t* name) {
    SPropValue props[2] = {};
    props[0].ulPropTag = PR_ROWID;
    props[0].Value.l = id;
    props[1].ulPropTag = PR_DISPLAY_NAME_W;
    props[1].Value.lpszW = const_cast<char16_t*>(name);
    SRow row{0, 2, props};
    return data->HrModifyRow(&row);
  };
  ASSERT_EQ(S_OK, put(10, u"ten"));
  ASSERT_EQ(S_OK, put(20, u"twenty"));
  ASSERT_EQ(S_OK, put(30, u"thirty"));
  ASSERT_EQ(S_OK, put(20, u"TWENTY"));  // replaced in place
  // A row without the index column cannot be placed, so it is refused.
  SRow no_index{0, 0, nullptr};
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, data->HrModifyRow(&no_index));

  SSortOrderSet by_name{1, 0, 0, {{PR_DISPLAY_NAME_W, TABLE_SORT_ASCEND}}};
  RefPtr<IMAPITable> sorted, plain;
  ASSERT_EQ(S_OK, data->HrGetView(&by_name, nullptr, 0, sorted.Receive()));
  ASSERT_EQ(S_OK, data->HrGetView(nullptr, nullptr, 0, plain.Receive()));
  // Ignoring case, "ten" comes before "thirty" and "thirty" before "TWENTY". A comparison by
  // character code would put "TWENTY" first.
  EXPECT_EQ((std::vector<LONG>{10, 30, 20}), Numbers(sorted.get(), 10));
  // Reading one row leaves this view's cursor on row 20, the one deleted next.
  EXPECT_EQ((std::vector<LONG>{10}), Numbers(plain.get(), 1));
  SPropValue key{};
  key.ulPropTag = PR_ROWID;
  key.Value.l = 20;
  ASSERT_EQ(S_OK, data->HrDeleteRow(&key));
  EXPECT_EQ(MAPI_E_NOT_FOUND, data->HrDeleteRow(&key));
  // The open view skips the deleted row.
  EXPECT_EQ((std::vector<LONG>{30}), Numbers(plain.get(), 5));
  key.Value.l = 30;
  SRow* row = nullptr;
  ULONG position = 0;
  ASSERT_EQ(S_OK, data->HrQueryRow(&key, &row, &position));
  // With 20 gone the rows are 10 and 30, so 30 is at position 1, counted from 0.
  EXPECT_EQ(1u, position);
  ASSERT_EQ(2u, row->cValues);
  EXPECT_EQ(std::u16string(u"thirty"), row->lpProps[1].Value.lpszW);
  MAPIFreeBuffer(row);
}

}  // namespace

namespace {

constexpr ULONG kColour = PROP_TAG(PT_UNICODE, 0x6101);

// Rows are read for the table's columns, its sort keys and the values its
// restriction tests, each of which need not be a column; computed columns
// come with them.
TEST_F(StoreFixture, RowsSortAndFilterByValuesThatAreNotColumns) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const char16_t* subjects[] = {u"delta", u"alpha", u"charlie", u"bravo", u"echo"};
  const char16_t* colours[] = {u"red", u"blue", u"red", u"red", u"green"};
  for (LONG i = 0; i < 5; ++i) {
    IMessage* raw = nullptr;
    ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
    RefPtr<IMessage> message(raw);
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, subjects[i]));
    ASSERT_EQ(S_OK, SetUnicode(message.get(), kColour, colours[i]));
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_BODY_W, std::u16string(20000, u'b')));
    ASSERT_EQ(S_OK, SetLong(message.get(), kNumber, i));
    // Only item 3 is stored as read, so the loop below can tell a kept read bit from a constant
    // one.
    ASSERT_EQ(S_OK, SetLong(message.get(), PR_MESSAGE_FLAGS, i == 3 ? MSGFLAG_READ : 0));
    ASSERT_EQ(S_OK, message->SaveChanges(0));
  }
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  ULONG columns[] = {3, kNumber, PR_MESSAGE_FLAGS, PR_ENTRYID};
  ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<SPropTagArray*>(columns), 0));
  // Not green and not blue, by subject.
  SPropValue green{}, blue{};
  green.ulPropTag = blue.ulPropTag = kColour;
  green.Value.lpszW = const_cast<char16_t*>(u"green");
  blue.Value.lpszW = const_cast<char16_t*>(u"blue");
  SRestriction tests[2] = {};
  tests[0].rt = tests[1].rt = RES_PROPERTY;
  // Two "not equal" tests joined by AND drop item 4 (green) and item 1 (blue).
  tests[0].res.resProperty = {RELOP_NE, kColour, &green};
  tests[1].res.resProperty = {RELOP_NE, kColour, &blue};
  SRestriction both{};
  both.rt = RES_AND;
  both.res.resAnd = {2, tests};
  ASSERT_EQ(S_OK, table->Restrict(&both, 0));
  // Three header fields and one key of two ULONGs; the zeroed rest means no categories.
  ULONG buffer[3 + 2] = {};
  auto* sort = reinterpret_cast<SSortOrderSet*>(buffer);
  sort->cSorts = 1;
  sort->aSort[0] = {PR_SUBJECT_W, TABLE_SORT_ASCEND};
  ASSERT_EQ(S_OK, table->SortTable(sort, 0));

  LPSRowSet rows = nullptr;
  ASSERT_EQ(S_OK, table->QueryRows(10, 0, &rows));
  ASSERT_NE(nullptr, rows);
  std::vector<LONG> numbers;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* row = rows->aRow[i].lpProps;
    numbers.push_back(row[0].ulPropTag == kNumber ? row[0].Value.l : -1);
    // The computed flags keep the stored read bit; the entry id opens the item.
    EXPECT_EQ(PR_MESSAGE_FLAGS, row[1].ulPropTag);
    EXPECT_EQ(row[0].Value.l == 3, (row[1].Value.l & MSGFLAG_READ) != 0);
    // ASSERT, because the next lines read the value as binary.
    ASSERT_EQ(PR_ENTRYID, row[2].ulPropTag);
    RefPtr<IMessage> opened =
        OpenMessage(std::string(reinterpret_cast<const char*>(row[2].Value.bin.lpb), row[2].Value.bin.cb), 0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(row[0].Value.l, LongOf(opened.get(), kNumber));
  }
  FreeProws(rows);
  EXPECT_EQ((std::vector<LONG>{3, 2, 0}), numbers);  // bravo, charlie, delta

  // FindRow tests a value that is neither a column nor restricted.
  SubjectIs charlie(u"charlie");
  // The sort and restriction still apply, so the search runs over bravo, charlie and delta and
  // stops on item 2.
  ASSERT_EQ(S_OK, table->FindRow(&charlie.restriction, BOOKMARK_BEGINNING, 0));
  EXPECT_EQ(std::vector<LONG>{2}, Numbers(table.get(), 1, TBL_NOADVANCE));
}

// A restricted table reads its rows' values to fix its rows, and gives
// those values again only while nothing was written: a change saved after
// the rows were fixed, through this opening of the store or another, is
// what the next query shows, starting over included.
TEST_F(StoreFixture, ARestrictedTableShowsValuesSavedAfterItFixedItsRows) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  std::vector<std::string> ids;
  for (LONG i = 0; i < 3; ++i) ids.push_back(SaveItem(inbox.get(), u"keep", i));
  // Has another subject, so 9 must not turn up in any result below.
  SaveItem(inbox.get(), u"drop", 9);
  RefPtr<IMAPITable> table = NumberTable(inbox.get());
  SubjectIs keep(u"keep");
  ASSERT_EQ(S_OK, table->Restrict(&keep.restriction, 0));
  ULONG count = 0;
  // Asking for the count makes the table fix its rows, before any value is changed.
  ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
  ASSERT_EQ(3u, count);
  EXPECT_EQ((std::vector<LONG>{0, 1, 2}), Numbers(table.get(), 10));

  RefPtr<IMessage> here = OpenMessage(ids[1], MAPI_MODIFY);
  ASSERT_TRUE(here);
  ASSERT_EQ(S_OK, SetLong(here.get(), kNumber, 42));
  ASSERT_EQ(S_OK, here->SaveChanges(KEEP_OPEN_READWRITE));
  // The query above left the cursor at the end, so the table has to be read again from the start.
  ASSERT_EQ(S_OK, table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
  EXPECT_EQ((std::vector<LONG>{0, 42, 2}), Numbers(table.get(), 10));

  // The other opening's table fixes its rows, then this opening writes.
  RefPtr<IMsgStore> other;
  // Opens the same file a second time. Without MAPI_CREATE the existing store is used.
  ASSERT_EQ(S_OK, OpenLocalMsgStore(path_.c_str(), 0, other.Receive()));
  ULONG type = 0;
  IUnknown* raw = nullptr;
  // Each EntryId call makes a temporary string that lives until the whole statement ends, so the
  // pointer stays valid during OpenEntry.
  ASSERT_EQ(S_OK, other->OpenEntry(static_cast<ULONG>(EntryId(inbox.get()).size()),
                                   reinterpret_cast<const ENTRYID*>(EntryId(inbox.get()).data()), nullptr, 0, &type,
                                   &raw));
  RefPtr<IMAPIFolder> other_inbox(static_cast<IMAPIFolder*>(raw));
  RefPtr<IMAPITable> other_table = NumberTable(other_inbox.get());
  ASSERT_EQ(S_OK, other_table->Restrict(&keep.restriction, 0));
  // The second opening's table fixes its rows while item 1 still holds 42.
  ASSERT_EQ(S_OK, other_table->GetRowCount(0, &count));
  ASSERT_EQ(3u, count);
  // The earlier save kept this message writable, so it can be changed again. The other table must
  // then show 43 and not the 42 it could have read when counting.
  ASSERT_EQ(S_OK, SetLong(here.get(), kNumber, 43));
  ASSERT_EQ(S_OK, here->SaveChanges(0));
  EXPECT_EQ((std::vector<LONG>{0, 43, 2}), Numbers(other_table.get(), 10));
}

}  // namespace
