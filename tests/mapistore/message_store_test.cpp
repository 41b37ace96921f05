/*
 * Checks how a local store answers for property values, property streams and named property ids,
 * working through MAPI interfaces on a fixture that supplies an open store and its path. The
 * property tests set values on a new message and read them back without saving it. The naming
 * tests go through IdsOf and compare ids between openings and between stores, and NameRows shows
 * what has reached the file. New names are first held in memory, shared by the openings of one
 * file in the process, so the order of creating, saving and releasing matters throughout.
 */
#include <dlfcn.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <fstream>

#include "store_test_support.h"

namespace {

TEST_F(StoreFixture, GetPropsAnswersMissingWrongTypeNarrowTextAndTheValueLimit) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  const std::u16string unicode = u"caf\u00e9 \u4e2d \U0001F600";
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, unicode));
  const std::u16string long_body(20000, u'x');  // 40,000 bytes as UTF-16
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_BODY_W, long_body));

  // The answers come back in the order of these cases, and the checks on values[2] and values[3]
  // below rely on it. The body is there for its size: GetProps refuses so long a value with
  // MAPI_E_NOT_ENOUGH_MEMORY, and it has to be read as a stream.
  struct Case {
    ULONG tag;
    ULONG type;
    HRESULT error;
  } cases[] = {
      {PROP_TAG(PT_LONG, 0x6001), PT_ERROR, MAPI_E_NOT_FOUND},
      {PROP_TAG(PT_LONG, 0x0037), PT_ERROR, MAPI_E_UNEXPECTED_TYPE},
      {PROP_TAG(PT_STRING8, 0x0037), PT_STRING8, S_OK},
      {PROP_TAG(PT_UNSPECIFIED, 0x0037), PT_UNICODE, S_OK},
      {PR_BODY_W, PT_ERROR, MAPI_E_NOT_ENOUGH_MEMORY},
  };
  // Builds an SPropTagArray by hand: the count in the first element, the tags after it.
  std::vector<ULONG> buffer{static_cast<ULONG>(std::size(cases))};
  for (const Case& c : cases) buffer.push_back(c.tag);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // A warning, not a failure: the array still has one entry per tag, and a property that could not
  // be given has the type PT_ERROR with its reason in Value.err.
  ASSERT_EQ(MAPI_W_ERRORS_RETURNED,
            message->GetProps(reinterpret_cast<SPropTagArray*>(buffer.data()), 0, &count, &values));
  ASSERT_EQ(std::size(cases), count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].type, PROP_TYPE(values[i].ulPropTag));
    if (cases[i].type == PT_ERROR) {
      EXPECT_EQ(cases[i].error, values[i].Value.err);
    }
  }
  // Windows-1252 keeps the e-acute; the rest becomes '?'.
  EXPECT_STREQ("caf\xe9 ? ?", values[2].Value.lpszA);
  EXPECT_EQ(unicode, std::u16string(values[3].Value.lpszW));
  MAPIFreeBuffer(values);

  void* opened = nullptr;
  ASSERT_EQ(S_OK, message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, &opened));
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(opened));
  // 20,000 characters of two bytes each give 40,000; the terminator is not counted.
  EXPECT_EQ(long_body.size() * 2, stream->GetSize());
  std::u16string read(long_body.size(), u'\0');
  uint32_t got = 0;
  ASSERT_EQ(S_OK, stream->Read(read.data(), static_cast<uint32_t>(read.size() * 2), &got));
  EXPECT_EQ(long_body, read);

  LPSPropValue one = nullptr;
  // For a single property the error becomes the result itself, and no buffer is handed out.
  EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(message.get(), PROP_TAG(PT_LONG, 0x6001), &one));
  EXPECT_EQ(nullptr, one);
}

// A stream opened to read hands its bytes over whole, the message keeping
// its value; one opened to write keeps what it was written for its Commit.
TEST_F(StoreFixture, APropertyStreamHandsOverItsBytesOnlyWhenOpenedToRead) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  const std::u16string body(5000, u'b');
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_BODY_W, body));
  const std::string utf16(reinterpret_cast<const char*>(body.data()), body.size() * 2);
  // The second round shows that taking the bytes from one stream left the message's value whole
  // for the next.
  for (int round = 0; round < 2; ++round) {
    void* opened = nullptr;
    ASSERT_EQ(S_OK, message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, &opened));
    RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(opened));
    std::string taken;
    ASSERT_EQ(S_OK, stream->TakeOwned(&taken));
    EXPECT_EQ(utf16, taken);
  }
  void* opened = nullptr;
  ASSERT_EQ(S_OK, message->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_MODIFY, &opened));
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(opened));
  // Without this the six bytes written next would replace just the start of the 10,000-byte body.
  ASSERT_EQ(S_OK, stream->SetSize(0));
  // Six bytes are the three UTF-16 units of "new", without a terminator.
  ASSERT_EQ(S_OK, stream->Write(u"new", 6, nullptr));
  ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
  std::string taken;
  // Refused although the stream was rewound, so position plays no part. The Commit that follows
  // still finds the written bytes, which a successful take would have removed.
  EXPECT_EQ(STG_E_INVALIDFUNCTION, stream->TakeOwned(&taken));
  ASSERT_EQ(S_OK, stream->Commit(0));
  LPSPropValue one = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(message.get(), PR_BODY_W, &one));
  EXPECT_EQ(u"new", std::u16string(one->Value.lpszW));
  MAPIFreeBuffer(one);
}

TEST_F(StoreFixture, SetPropsReportsComputedPropertiesAndSkipsNullEntries) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_NULL;
  values[1].ulPropTag = PR_MESSAGE_SIZE;
  values[1].Value.l = 5;
  values[2].ulPropTag = PR_SUBJECT_W;
  values[2].Value.lpszW = const_cast<char16_t*>(u"kept");
  LPSPropProblemArray problems = nullptr;
  // The call succeeds although one value was refused, so a caller has to look at the problem array
  // to learn of it.
  ASSERT_EQ(S_OK, message->SetProps(3, values, &problems));
  ASSERT_NE(nullptr, problems);
  ASSERT_EQ(1u, problems->cProblem);
  // The index counts positions in the caller's array, skipped entries included: PR_MESSAGE_SIZE is
  // at 1 behind the PR_NULL entry.
  EXPECT_EQ(1u, problems->aProblem[0].ulIndex);
  EXPECT_EQ(MAPI_E_COMPUTED, problems->aProblem[0].scode);
  MAPIFreeBuffer(problems);
}

// Looks up string names in one property set and, with MAPI_CREATE, registers the unknown ones. The
// tags come back in the order of the names; if the call returns no array, the list is left empty.
HRESULT IdsOf(IMAPIProp* prop, const std::vector<std::u16string>& names, ULONG flags, std::vector<ULONG>* tags) {
  GUID set{0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // Sized once and never grown, because the pointers below hold the addresses of its elements.
  std::vector<MAPINAMEID> ids(names.size());
  std::vector<LPMAPINAMEID> pointers;
  for (size_t i = 0; i < names.size(); ++i) {
    ids[i].lpguid = &set;
    ids[i].ulKind = MNID_STRING;
    ids[i].Kind.lpwstrName = const_cast<char16_t*>(names[i].c_str());
    pointers.push_back(&ids[i]);
  }
  LPSPropTagArray out = nullptr;
  const HRESULT hr = prop->GetIDsFromNames(static_cast<ULONG>(names.size()), pointers.data(), flags, &out);
  tags->clear();
  if (out != nullptr) tags->assign(out->aulPropTag, out->aulPropTag + out->cValues);
  MAPIFreeBuffer(out);
  return hr;
}

TEST_F(StoreFixture, NamedIdsPersistPerStoreAndStopAtTheQuota) {
  std::vector<ULONG> first;
  ASSERT_EQ(S_OK, IdsOf(store_.get(), {u"Alpha", u"Beta"}, MAPI_CREATE, &first));
  EXPECT_EQ(PROP_TAG(PT_UNSPECIFIED, 0x8000), first[0]);
  EXPECT_EQ(PROP_TAG(PT_UNSPECIFIED, 0x8001), first[1]);
  std::vector<ULONG> unknown;
  // Without MAPI_CREATE an unknown name is not registered: its place holds a bare PT_ERROR tag and
  // the call returns a warning.
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, IdsOf(store_.get(), {u"Gamma"}, 0, &unknown));
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0), unknown[0]);

  // Reopened, the same names keep their ids.
  root_.Release();
  // Both references are dropped before the file is opened again, so that the ids are not answered
  // by the store still held open.
  store_.Release();
  ASSERT_EQ(S_OK, OpenLocalMsgStore(path_.c_str(), 0, store_.Receive()));
  std::vector<ULONG> again;
  // Asked in the opposite order, so the ids must follow the names: Beta comes first and still has
  // 0x8001.
  ASSERT_EQ(S_OK, IdsOf(store_.get(), {u"Beta", u"Alpha"}, 0, &again));
  EXPECT_EQ(first[1], again[0]);
  EXPECT_EQ(first[0], again[1]);

  // A second store numbers names in its own order.
  RefPtr<IMsgStore> other;
  const std::string other_path = (folder_ / "other.db").string();
  ASSERT_EQ(S_OK, OpenLocalMsgStore(other_path.c_str(), MAPI_CREATE, other.Receive()));
  std::vector<ULONG> theirs;
  ASSERT_EQ(S_OK, IdsOf(other.get(), {u"Beta"}, MAPI_CREATE, &theirs));
  EXPECT_EQ(PROP_TAG(PT_UNSPECIFIED, 0x8000), theirs[0]);

  // At the quota: the warning, PT_ERROR, and nothing created.
  auto* local = dynamic_cast<LocalStore*>(other.get());
  // The store already holds Beta, so a quota of 1 is used up and Delta cannot be added.
  ASSERT_EQ(S_OK, local->file()->PutSetting("name_quota", 1));
  std::vector<ULONG> over;
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, IdsOf(other.get(), {u"Delta"}, MAPI_CREATE, &over));
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0), over[0]);
  // With the quota raised, a failed lookup can no longer be blamed on it: Delta is unknown because
  // the refused call registered nothing.
  ASSERT_EQ(S_OK, local->file()->PutSetting("name_quota", 100));
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, IdsOf(other.get(), {u"Delta"}, 0, &over));
}

// The names rows of the file, "name=row" each in row order, read through a
// connection of its own.
std::vector<std::string> NameRows(const std::string& path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // A separate read-only connection sees just what has been committed, so names held in memory do
  // not appear.
  EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT name, id FROM names ORDER BY id", -1, &statement, nullptr));
  while (sqlite3_step(statement) == SQLITE_ROW) {
    rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + "=" +
                   std::to_string(sqlite3_column_int64(statement, 1)));
  }
  // The statement is finalized first, since sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

TEST_F(StoreFixture, NewNamesAreWrittenTogetherBeforeTheFirstValueUnderThem) {
  std::vector<ULONG> first;
  ASSERT_EQ(S_OK, IdsOf(store_.get(), {u"Alpha"}, MAPI_CREATE, &first));
  ASSERT_EQ(S_OK, IdsOf(store_.get(), {u"Beta"}, MAPI_CREATE, &first));
  EXPECT_EQ(PROP_TAG(PT_UNSPECIFIED, 0x8001), first[0]);
  // Held: no commit of their own, and another opening of the file in this
  // process finds them and numbers its new names after them.
  EXPECT_TRUE(NameRows(path_).empty());
  RefPtr<IMsgStore> second;
  ASSERT_EQ(S_OK, OpenLocalMsgStore(path_.c_str(), 0, second.Receive()));
  std::vector<ULONG> seen;
  ASSERT_EQ(S_OK, IdsOf(second.get(), {u"Beta", u"Alpha"}, 0, &seen));
  EXPECT_EQ((std::vector<ULONG>{PROP_TAG(PT_UNSPECIFIED, 0x8001), PROP_TAG(PT_UNSPECIFIED, 0x8000)}), seen);
  // The second opening continues the shared numbering: 0x8000 and 0x8001 are taken, so Gamma gets
  // 0x8002. The first opening then finds that name by its id.
  ASSERT_EQ(S_OK, IdsOf(second.get(), {u"Gamma"}, MAPI_CREATE, &seen));
  EXPECT_EQ(PROP_TAG(PT_UNSPECIFIED, 0x8002), seen[0]);
  ULONG buffer[2] = {1, PROP_TAG(PT_UNSPECIFIED, 0x8002)};
  auto* ids = reinterpret_cast<LPSPropTagArray>(buffer);
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  ASSERT_EQ(S_OK, store_->GetNamesFromIDs(&ids, nullptr, 0, &count, &names));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(std::u16string(u"Gamma"), names[0]->Kind.lpwstrName);
  MAPIFreeBuffer(names);

  // The first value written under one of them writes them all first, each
  // at the row its id was given from.
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* created = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &created));
  RefPtr<IMessage> message(created);
  // 0x8001 is Beta's id. Alpha and Gamma have no value of their own, yet they must reach the file
  // with it.
  ASSERT_EQ(S_OK, SetLong(message.get(), PROP_TAG(PT_LONG, 0x8001), 7));
  ASSERT_EQ(S_OK, message->SaveChanges(0));
  // Row n belongs to id 0x7FFF + n, so Beta in row 2 is 0x8001. Were the names written in another
  // order, ids already handed out would point at the wrong names.
  EXPECT_EQ((std::vector<std::string>{"Alpha=1", "Beta=2", "Gamma=3"}), NameRows(path_));
  std::vector<ULONG> next;
  // Numbering goes on after the write: Delta gets 0x8003, which is row 4, and is held in turn.
  ASSERT_EQ(S_OK, IdsOf(second.get(), {u"Delta"}, MAPI_CREATE, &next));
  EXPECT_EQ(PROP_TAG(PT_UNSPECIFIED, 0x8003), next[0]);
  // Closed, a store writes what it still holds.
  second.Release();
  EXPECT_EQ((std::vector<std::string>{"Alpha=1", "Beta=2", "Gamma=3", "Delta=4"}), NameRows(path_));
  EXPECT_EQ(7, LongOf(message.get(), PROP_TAG(PT_LONG, 0x8001)));
}

}  // namespace
