// The overlay's own named properties: their ids stay what they were given
// for the life of the overlay, whatever the PST's name map becomes, and never
// land on an id the PST's items carry; names alone make no overlay.
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "mapi/objects/mapi_tags.h"
#include "platform/code_page.h"
#include "pst_test_support.h"

using namespace pst_test;

namespace {

const GUID kStampSet = {0x6C0FFEE1, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

// The ids of the names "<prefix>0".."<prefix><count-1>" of the set; 0 for a
// name that has none.
std::vector<ULONG> NameIds(IMAPIProp* on, const GUID& set, const std::u16string& prefix, ULONG count,
                           bool create) {
  std::vector<std::u16string> texts;
  std::vector<MAPINAMEID> names(count);
  std::vector<LPMAPINAMEID> pointers;
  for (ULONG i = 0; i < count; ++i) texts.push_back(prefix + Utf8ToUtf16(std::to_string(i)));
  for (ULONG i = 0; i < count; ++i) {
    names[i].lpguid = const_cast<GUID*>(&set);
    names[i].ulKind = MNID_STRING;
    names[i].Kind.lpwstrName = texts[i].data();
    pointers.push_back(&names[i]);
  }
  LPSPropTagArray tags = nullptr;
  const HRESULT hr = on->GetIDsFromNames(count, pointers.data(), create ? MAPI_CREATE : 0, &tags);
  EXPECT_TRUE(hr == S_OK || hr == MAPI_W_ERRORS_RETURNED) << std::hex << hr;
  std::vector<ULONG> ids(count, 0);
  for (ULONG i = 0; tags != nullptr && i < count; ++i) {
    if (PROP_TYPE(tags->aulPropTag[i]) != PT_ERROR) ids[i] = PROP_ID(tags->aulPropTag[i]);
  }
  MAPIFreeBuffer(tags);
  return ids;
}

// The string names of the ids ("" for an id without one).
std::vector<std::string> NamesOf(IMAPIProp* on, const std::vector<ULONG>& ids) {
  std::vector<ULONG> asked{static_cast<ULONG>(ids.size())};
  for (ULONG id : ids) asked.push_back(PROP_TAG(PT_UNSPECIFIED, id));
  LPSPropTagArray tags = reinterpret_cast<SPropTagArray*>(asked.data());
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  const HRESULT hr = on->GetNamesFromIDs(&tags, nullptr, 0, &count, &names);
  EXPECT_TRUE(hr == S_OK || hr == MAPI_W_ERRORS_RETURNED) << std::hex << hr;
  std::vector<std::string> texts(ids.size());
  for (ULONG i = 0; names != nullptr && i < count && i < ids.size(); ++i) {
    if (names[i] != nullptr && names[i]->ulKind == MNID_STRING) texts[i] = Utf16ToUtf8(names[i]->Kind.lpwstrName);
  }
  MAPIFreeBuffer(names);
  return texts;
}

// Every message below the subtree with its class, from the contents tables.
std::vector<std::pair<std::string, std::string>> MessageClasses(IMsgStore* store) {
  std::vector<std::pair<std::string, std::string>> found;
  std::function<void(IMAPIFolder*)> walk = [&](IMAPIFolder* folder) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, folder->GetContentsTable(0, table.Receive()));
    ULONG columns[3] = {2, PR_ENTRYID, PR_MESSAGE_CLASS_W};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(columns), nullptr, nullptr, 0, &rows));
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      const SBinary& id = values[0].Value.bin;
      found.emplace_back(std::string(reinterpret_cast<const char*>(id.lpb), id.cb),
                         values[1].ulPropTag == PR_MESSAGE_CLASS_W ? Utf16ToUtf8(values[1].Value.lpszW) : "");
    }
    FreeProws(rows);
    for (const std::string& id : ChildFolders(folder)) walk(OpenFolder(store, id).get());
  };
  walk(Subtree(store).get());
  return found;
}

GUID StampValue(ULONG id, size_t item) {
  GUID value = kStampSet;
  value.Data1 = id;
  value.Data2 = static_cast<uint16_t>(item);
  return value;
}

RefPtr<IMessage> OpenMessage(IMsgStore* store, const std::string& entry_id, ULONG flags) {
  IUnknown* object = nullptr;
  EXPECT_EQ(S_OK, OpenById(store, entry_id, flags, &object));
  return RefPtr<IMessage>(static_cast<IMessage*>(object));
}

// The named-property ids the object carries.
std::set<ULONG> NamedIdsOf(IMAPIProp* object) {
  std::set<ULONG> ids;
  LPSPropTagArray tags = nullptr;
  EXPECT_EQ(S_OK, object->GetPropList(0, &tags));
  for (ULONG i = 0; tags != nullptr && i < tags->cValues; ++i) {
    if (PROP_ID(tags->aulPropTag[i]) >= 0x8000) ids.insert(PROP_ID(tags->aulPropTag[i]));
  }
  MAPIFreeBuffer(tags);
  return ids;
}

void Stamp(IMsgStore* store, const std::string& entry_id, size_t item, const std::vector<ULONG>& ids) {
  RefPtr<IMessage> message = OpenMessage(store, entry_id, MAPI_MODIFY);
  ASSERT_TRUE(message);
  std::vector<GUID> values;
  for (ULONG id : ids) values.push_back(StampValue(id, item));
  std::vector<SPropValue> props(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    props[i].ulPropTag = PROP_TAG(PT_CLSID, ids[i]);
    props[i].Value.lpguid = &values[i];
  }
  ASSERT_EQ(S_OK, message->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr));
  ASSERT_EQ(S_OK, message->SaveChanges(0));
}

// Every stamp reads back as a CLSID with its value.
void ExpectStamps(IMsgStore* store, const std::string& entry_id, size_t item, const std::vector<ULONG>& ids) {
  RefPtr<IMessage> message = OpenMessage(store, entry_id, 0);
  ASSERT_TRUE(message);
  std::vector<ULONG> asked{static_cast<ULONG>(ids.size())};
  for (ULONG id : ids) asked.push_back(PROP_TAG(PT_CLSID, id));
  ULONG count = 0;
  LPSPropValue values = nullptr;
  EXPECT_EQ(S_OK, message->GetProps(reinterpret_cast<SPropTagArray*>(asked.data()), 0, &count, &values));
  for (ULONG i = 0; values != nullptr && i < count; ++i) {
    ASSERT_EQ(asked[i + 1], values[i].ulPropTag) << "id 0x" << std::hex << ids[i] << " reads error 0x"
                                                 << values[i].Value.err;
    const GUID expected = StampValue(ids[i], item);
    EXPECT_EQ(0, std::memcmp(values[i].Value.lpguid, &expected, sizeof(GUID)));
  }
  MAPIFreeBuffer(values);
}

// names-v1.pst copied as names.pst, every message stamped under `names` new
// names of the overlay.
struct StampedV1 {
  std::string path;
  std::vector<std::string> messages;
  std::vector<ULONG> ids;
};
StampedV1 StampNamesV1(const TempFolder& temp, ULONG names) {
  StampedV1 made;
  made.path = temp.CopyFixture("crafted/names-v1.pst", "names.pst");
  RefPtr<IMsgStore> store;
  EXPECT_EQ(S_OK, OpenPst(made.path, &store));
  if (!store) return made;
  made.messages = AllMessages(store.get());
  EXPECT_EQ(5u, made.messages.size());
  made.ids = NameIds(store.get(), kStampSet, u"Stamp", names, true);
  for (size_t i = 0; i < made.messages.size(); ++i) Stamp(store.get(), made.messages[i], i, made.ids);
  // v1's map ends at 0x8001.
  EXPECT_EQ(std::vector<std::string>(3), NamesOf(store.get(), {0x8002, 0x8003, 0x8004}));
  return made;
}

}  // namespace

// The PST's items carry named values at ids past the highest its name map
// lists: new names take none of them, the items keep their own values, and
// a CLSID stamp on every appointment and contact reads back as written.
TEST(PstNamedIds, NewNamesStayOffTheIdsTheItemsCarry) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("mixed-sent-calendar-contacts.pst");
  std::vector<std::string> stamped;
  std::map<std::string, std::set<ULONG>> carried;
  std::vector<ULONG> ids;
  {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    size_t appointments = 0, contacts = 0;
    ULONG highest_carried = 0;
    for (const auto& [id, type] : MessageClasses(store.get())) {
      if (type.rfind("IPM.Appointment", 0) == 0) ++appointments;
      else if (type.rfind("IPM.Contact", 0) == 0) ++contacts;
      else continue;
      stamped.push_back(id);
      RefPtr<IMessage> message = OpenMessage(store.get(), id, 0);
      ASSERT_TRUE(message);
      carried[id] = NamedIdsOf(message.get());
      if (!carried[id].empty()) highest_carried = std::max(highest_carried, *carried[id].rbegin());
    }
    EXPECT_EQ(9u, appointments);
    EXPECT_EQ(21u, contacts);
    EXPECT_GE(highest_carried, 0x817Bu);
    ids = NameIds(store.get(), kStampSet, u"Stamp", 300, true);
    std::set<ULONG> distinct(ids.begin(), ids.end());
    EXPECT_EQ(300u, distinct.size());
    EXPECT_EQ(0u, distinct.count(0));
    for (const auto& [id, values] : carried) {
      for (ULONG own : values) EXPECT_EQ(0u, distinct.count(own)) << "a new name took 0x" << std::hex << own;
    }
    for (size_t i = 0; i < stamped.size(); ++i) Stamp(store.get(), stamped[i], i, ids);
  }
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  EXPECT_EQ(ids, NameIds(store.get(), kStampSet, u"Stamp", 300, false));
  for (size_t i = 0; i < stamped.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectStamps(store.get(), stamped[i], i, ids);
    RefPtr<IMessage> message = OpenMessage(store.get(), stamped[i], 0);
    std::set<ULONG> expected = carried[stamped[i]];
    expected.insert(ids.begin(), ids.end());
    EXPECT_EQ(expected, NamedIdsOf(message.get()));
  }
}

// The same store after its name map gained entries (names the PST's own
// writer added at the ids right after its old highest): the overlay's names
// keep their ids and values, and the PST's new names read as the PST's.
TEST(PstNamedIds, NamesKeepTheirIdsWhenThePstMapGrows) {
  TempFolder temp;
  const auto [path, messages, ids] = StampNamesV1(temp, 4);
  ASSERT_EQ(5u, messages.size());
  temp.CopyFixture("crafted/names-v2.pst", "names.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  ASSERT_EQ(messages, AllMessages(store.get()));
  EXPECT_EQ(ids, NameIds(store.get(), kStampSet, u"Stamp", 4, false));
  EXPECT_EQ((std::vector<std::string>{"Stamp0", "Stamp1", "Stamp2", "Stamp3"}), NamesOf(store.get(), ids));
  EXPECT_EQ((std::vector<std::string>{"x-added-0", "x-added-1", "x-added-29"}),
            NamesOf(store.get(), {0x8002, 0x8003, 0x801F}));
  for (size_t i = 0; i < messages.size(); ++i) ExpectStamps(store.get(), messages[i], i, ids);
}

// An overlay whose names were numbered from the PST's highest id up (before
// names kept their ids) moves them, values and all, at its next opening, to
// ids that then stay when the PST's map grows over the old ones.
TEST(PstNamedIds, NamesNumberedAfterTheMapMoveWithTheirValues) {
  TempFolder temp;
  const auto [path, messages, ids] = StampNamesV1(temp, 2);
  ASSERT_EQ(5u, messages.size());
  // The older numbering: name row n at the map's highest id (0x8001) + n.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((path + ".vxoverlay").c_str(), &db));
  for (size_t n = 0; n < ids.size(); ++n) {
    const std::string move = "UPDATE props SET prop=" + std::to_string(0x8001 + n + 1) +
                             " WHERE prop=" + std::to_string(ids[n]);
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, move.c_str(), nullptr, nullptr, nullptr));
  }
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP INDEX names_prop; ALTER TABLE names DROP COLUMN prop", nullptr,
                                    nullptr, nullptr));
  sqlite3_close(db);
  std::vector<ULONG> moved;
  {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    moved = NameIds(store.get(), kStampSet, u"Stamp", 2, false);
    EXPECT_EQ(0, std::count(moved.begin(), moved.end(), 0u));
    EXPECT_EQ((std::vector<std::string>{"Stamp0", "Stamp1", "", ""}),
              NamesOf(store.get(), {moved[0], moved[1], 0x8002, 0x8003}));
    for (size_t i = 0; i < messages.size(); ++i) {
      ExpectStamps(store.get(), messages[i], i, moved);
      RefPtr<IMessage> message = OpenMessage(store.get(), messages[i], 0);
      const std::set<ULONG> own = NamedIdsOf(message.get());
      EXPECT_EQ(0u, own.count(0x8002));
      EXPECT_EQ(0u, own.count(0x8003));
    }
  }
  // Over v2 0x8002 and 0x8003 are the PST's x-added-0 and x-added-1.
  temp.CopyFixture("crafted/names-v2.pst", "names.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  EXPECT_EQ(moved, NameIds(store.get(), kStampSet, u"Stamp", 2, false));
  EXPECT_EQ((std::vector<std::string>{"x-added-0", "x-added-1"}), NamesOf(store.get(), {0x8002, 0x8003}));
  for (size_t i = 0; i < messages.size(); ++i) ExpectStamps(store.get(), messages[i], i, moved);
}

// A name the overlay made that the PST's map later lists itself: its values
// move to the PST's id, which is then the name's only id.
TEST(PstNamedIds, ANameThePstMapsLaterTakesThePstsIdWithItsValues) {
  TempFolder temp;
  // The PST's own set of its added names, as its grown map lists them.
  GUID headers{};
  {
    const std::string v2 = temp.CopyFixture("crafted/names-v2.pst", "look.pst");
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(v2, &store));
    SPropTagArray ask{1, {PROP_TAG(PT_UNSPECIFIED, 0x8003)}};
    LPSPropTagArray asked = &ask;
    ULONG count = 0;
    LPMAPINAMEID* names = nullptr;
    ASSERT_EQ(S_OK, store->GetNamesFromIDs(&asked, nullptr, 0, &count, &names));
    headers = *names[0]->lpguid;
    MAPIFreeBuffer(names);
  }
  const std::string path = temp.CopyFixture("crafted/names-v1.pst", "names.pst");
  std::vector<std::string> messages;
  std::vector<ULONG> ids;
  {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    messages = AllMessages(store.get());
    ASSERT_EQ(5u, messages.size());
    // "x-added-1" is not in v1's map: the overlay makes it.
    ids = NameIds(store.get(), headers, u"x-added-", 2, true);
    EXPECT_GT(ids[1], 0x8001u);
    for (size_t i = 0; i < messages.size(); ++i) Stamp(store.get(), messages[i], i, {ids[1]});
  }
  temp.CopyFixture("crafted/names-v2.pst", "names.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  EXPECT_EQ((std::vector<ULONG>{0x8002, 0x8003}), NameIds(store.get(), headers, u"x-added-", 2, false));
  EXPECT_EQ((std::vector<std::string>{""}), NamesOf(store.get(), {ids[1]}));
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    // The stamp written under the overlay's id reads under the PST's.
    RefPtr<IMessage> message = OpenMessage(store.get(), messages[i], 0);
    std::vector<ULONG> asked{1, PROP_TAG(PT_CLSID, 0x8003)};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_EQ(S_OK, message->GetProps(reinterpret_cast<SPropTagArray*>(asked.data()), 0, &count, &values));
    const GUID expected = StampValue(ids[1], i);
    EXPECT_EQ(0, std::memcmp(values[0].Value.lpguid, &expected, sizeof(GUID)));
    MAPIFreeBuffer(values);
    EXPECT_EQ(0u, NamedIdsOf(message.get()).count(ids[1]));
  }
}

// New names make no overlay: their ids are held in memory, the same for
// every opening of the PST in the process, until the first value is written
// under any name; that write keeps them all. Names no write followed are
// gone with the last opening.
TEST(PstNamedIds, NewNamesMakeNoOverlayUntilTheFirstWriteKeepsThem) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("crafted/names-v1.pst", "names.pst");
  const std::string overlay = path + ".vxoverlay";
  std::vector<std::string> messages;
  std::vector<ULONG> stamps;
  std::vector<ULONG> others;
  {
    RefPtr<IMsgStore> first;
    RefPtr<IMsgStore> second;
    ASSERT_EQ(S_OK, OpenPst(path, &first));
    ASSERT_EQ(S_OK, OpenPst(path, &second));
    messages = AllMessages(first.get());
    ASSERT_EQ(5u, messages.size());
    stamps = NameIds(first.get(), kStampSet, u"Stamp", 3, true);
    EXPECT_EQ(3u, std::set<ULONG>(stamps.begin(), stamps.end()).size());
    EXPECT_EQ(0, std::count(stamps.begin(), stamps.end(), 0u));
    EXPECT_FALSE(std::filesystem::exists(overlay));
    // The other opening knows them, and gives its own new names other ids.
    EXPECT_EQ(stamps, NameIds(second.get(), kStampSet, u"Stamp", 3, false));
    EXPECT_EQ((std::vector<std::string>{"Stamp0", "Stamp1", "Stamp2"}), NamesOf(second.get(), stamps));
    others = NameIds(second.get(), kStampSet, u"Other", 2, true);
    for (ULONG id : others) {
      EXPECT_NE(0u, id);
      EXPECT_EQ(0, std::count(stamps.begin(), stamps.end(), id)) << std::hex << id;
    }
    EXPECT_EQ(others, NameIds(first.get(), kStampSet, u"Other", 2, true));
    EXPECT_FALSE(std::filesystem::exists(overlay));
    // The first write, through the opening that did not make the names.
    Stamp(second.get(), messages[0], 0, {stamps[0]});
    EXPECT_TRUE(std::filesystem::exists(overlay));
    EXPECT_EQ(stamps, NameIds(first.get(), kStampSet, u"Stamp", 3, false));
    Stamp(first.get(), messages[1], 1, {others[1]});
  }
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  EXPECT_EQ(stamps, NameIds(store.get(), kStampSet, u"Stamp", 3, false));
  EXPECT_EQ(others, NameIds(store.get(), kStampSet, u"Other", 2, false));
  ExpectStamps(store.get(), messages[0], 0, {stamps[0]});
  ExpectStamps(store.get(), messages[1], 1, {others[1]});
  store.Release();

  // Names that no write followed leave nothing behind.
  const std::string unwritten = temp.CopyFixture("crafted/names-v1.pst", "unwritten.pst");
  {
    RefPtr<IMsgStore> reader;
    ASSERT_EQ(S_OK, OpenPst(unwritten, &reader));
    const std::vector<ULONG> ids = NameIds(reader.get(), kStampSet, u"Stamp", 3, true);
    EXPECT_EQ(0, std::count(ids.begin(), ids.end(), 0u));
  }
  EXPECT_FALSE(std::filesystem::exists(unwritten + ".vxoverlay"));
  RefPtr<IMsgStore> reader;
  ASSERT_EQ(S_OK, OpenPst(unwritten, &reader));
  EXPECT_EQ(std::vector<ULONG>(3, 0), NameIds(reader.get(), kStampSet, u"Stamp", 3, false));
}

// Another program made the overlay while an opening held names in memory
// and gave one of their ids to a name of its own: the opening's write fails
// (its values would land under the other name), and the other program's
// name and values stay.
TEST(PstNamedIds, AnOverlayMadeElsewhereMeanwhileRefusesClashingHeldNames) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("crafted/names-v1.pst", "names.pst");
  std::filesystem::create_directories(temp.path() / "elsewhere");
  const std::string elsewhere = temp.CopyFixture("crafted/names-v1.pst", "elsewhere/names.pst");
  RefPtr<IMsgStore> holder;
  ASSERT_EQ(S_OK, OpenPst(path, &holder));
  const std::vector<std::string> messages = AllMessages(holder.get());
  ASSERT_EQ(5u, messages.size());
  const std::vector<ULONG> held = NameIds(holder.get(), kStampSet, u"Stamp", 1, true);
  std::vector<ULONG> foreign;
  {
    // The same PST elsewhere is another process's view of it: its held
    // names are its own.
    RefPtr<IMsgStore> other;
    ASSERT_EQ(S_OK, OpenPst(elsewhere, &other));
    foreign = NameIds(other.get(), kStampSet, u"Foreign", 1, true);
    Stamp(other.get(), messages[0], 0, foreign);
  }
  ASSERT_EQ(held, foreign);
  std::filesystem::copy_file(elsewhere + ".vxoverlay", path + ".vxoverlay");

  RefPtr<IMessage> message = OpenMessage(holder.get(), messages[1], MAPI_MODIFY);
  ASSERT_TRUE(message);
  GUID value = StampValue(held[0], 1);
  SPropValue prop{};
  prop.ulPropTag = PROP_TAG(PT_CLSID, held[0]);
  prop.Value.lpguid = &value;
  ASSERT_EQ(S_OK, message->SetProps(1, &prop, nullptr));
  EXPECT_EQ(MAPI_E_COLLISION, message->SaveChanges(0));
  message.Release();
  holder.Release();

  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  EXPECT_EQ(foreign, NameIds(store.get(), kStampSet, u"Foreign", 1, false));
  EXPECT_EQ(std::vector<ULONG>{0}, NameIds(store.get(), kStampSet, u"Stamp", 1, false));
  ExpectStamps(store.get(), messages[0], 0, foreign);
  EXPECT_EQ(0u, NamedIdsOf(OpenMessage(store.get(), messages[1], 0).get()).count(held[0]));
}
