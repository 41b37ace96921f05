/*
 * Supplies the fixture and helpers that the contact tests build on. SetUp gets a store, adds a
 * folder to it and loads the named-property tags. Those tags belong to one store, so a test that
 * turns to another store has to release them and call LoadTags again. NewContact turns a list of
 * Prop into a saved message by way of SetProps, while EntryIds and PersonJson turn what comes back
 * into strings that tests can use or compare.
 */
#include "peoplesync/peoplesync_support.h"

#include <cstdio>

#include "platform/memory_stream.h"
#include "platform/system_time.h"
#include "utilities/json_parser.h"
#include "support/squeezed_json.h"
#include "support/stream_bytes.h"

namespace peoplesync {

void ContactStoreTest::SetUp() {
  BoundTest::SetUp();
  store_ = NewStore("contacts.db");
  ASSERT_TRUE(store_);
  folder_ = mapiprops::AddFolder(mapiprops::RootOf(store_.get()).get(), u"Contacts");
  ASSERT_TRUE(folder_);
  LoadTags(store_.get());
}

void ContactStoreTest::TearDown() {
  // Each object goes before the one it was obtained from, and all of them before the base class
  // tears down.
  tags_.Release();
  cache_.Release();
  folder_.Release();
  store_.Release();
  BoundTest::TearDown();
}

void ContactStoreTest::LoadTags(IMsgStore* store) {
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store, cache_.Receive()));
  ASSERT_EQ(S_OK, cache_->GetContactNamedPropTags(tags_.Receive()));
}

RefPtr<IMessage> ContactStoreTest::NewContact(IMAPIFolder* folder, const std::vector<Prop>& props) {
  RefPtr<IMessage> message;
  EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Receive()));
  if (!message) return message;
  std::vector<Prop> all = {{PR_MESSAGE_CLASS_W, std::u16string(u"IPM.Contact")}};
  all.insert(all.end(), props.begin(), props.end());
  SetProps(message.get(), all);
  // The message stays open for writing, so a test can still add attachments and save a second
  // time.
  EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  return message;
}

FILETIME UtcTime(const std::string& text) {
  SYSTEMTIME fields{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  EXPECT_EQ(6, std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second));
  fields.wYear = static_cast<decltype(fields.wYear)>(year);
  fields.wMonth = static_cast<decltype(fields.wYear)>(month);
  fields.wDay = static_cast<decltype(fields.wYear)>(day);
  fields.wHour = static_cast<decltype(fields.wYear)>(hour);
  fields.wMinute = static_cast<decltype(fields.wYear)>(minute);
  fields.wSecond = static_cast<decltype(fields.wYear)>(second);
  FILETIME time{};
  EXPECT_EQ(S_OK, SystemTimeToFileTime(&fields, &time));
  return time;
}

void SetProps(IMAPIProp* object, const std::vector<Prop>& props) {
  std::vector<SPropValue> values(props.size());
  // Owns the pointer arrays that multi-text values refer to, so it has to live until the SetProps
  // call below returns.
  std::vector<std::vector<char16_t*>> lists;
  lists.reserve(props.size());
  for (size_t i = 0; i < props.size(); ++i) {
    SPropValue& value = values[i];
    value.ulPropTag = props[i].tag;
    const auto& v = props[i].value;
    if (const auto* text = std::get_if<std::u16string>(&v)) {
      // Borrowed from props, not copied; the cast is there only because the property structure
      // holds non-const pointers.
      value.Value.lpszW = const_cast<char16_t*>(text->c_str());
    } else if (const auto* number = std::get_if<LONG>(&v)) {
      value.Value.l = *number;
    } else if (const auto* flag = std::get_if<bool>(&v)) {
      value.Value.b = *flag ? 1 : 0;
    } else if (const auto* small = std::get_if<short>(&v)) {
      value.Value.i = *small;
    } else if (const auto* time = std::get_if<std::string>(&v)) {
      value.Value.ft = UtcTime(*time);
    } else if (const auto* texts = std::get_if<std::vector<std::u16string>>(&v)) {
      lists.emplace_back();
      for (const auto& entry : *texts) lists.back().push_back(const_cast<char16_t*>(entry.c_str()));
      value.Value.MVszW.cValues = static_cast<ULONG>(lists.back().size());
      // Taken after the last push_back, since growing the list can move its array.
      value.Value.MVszW.lppszW = lists.back().data();
    }
  }
  EXPECT_EQ(S_OK, object->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr));
}

std::vector<std::string> EntryIds(IMAPITable* table) {
  std::vector<std::string> ids;
  const ULONG columns[] = {1, PR_ENTRYID};
  EXPECT_EQ(S_OK, table->SetColumns(reinterpret_cast<const SPropTagArray*>(columns), 0));
  // Reads batches of up to 50 until one is empty: 120 rows could come as 50, 50, 20 and then none.
  for (;;) {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, table->QueryRows(50, 0, &rows));
    const bool done = rows == nullptr || rows->cRows == 0;
    for (ULONG i = 0; !done && i < rows->cRows; ++i) {
      const SBinary& bin = rows->aRow[i].lpProps[0].Value.bin;
      // PR_ENTRYID is the only column, hence index 0. The length is passed because an id is binary
      // and may contain zero bytes.
      ids.emplace_back(reinterpret_cast<const char*>(bin.lpb), bin.cb);
    }
    mapiprops::Mapi().FreeProws(rows);
    if (done) break;
  }
  return ids;
}

std::string PersonJson(const people::Person& person) {
  RefPtr<MemoryStream> stream;
  if (FAILED(JsonParser::BuildJsonFromObject(&person, stream.Receive()))) return std::string();
  return Squeezed(BytesOf(stream.get()));
}

}  // namespace peoplesync
