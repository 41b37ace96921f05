/*
 * Turns the messages of a PST into a map of text values and compares two such maps. ItemsOf opens
 * the store and hands its root folder to CollectItems, which recurses through the subfolders and
 * uses ValueText for each property it keeps. Differences then lines the two maps up by item key
 * and by tag. ExpectOnlyMigratedToWritten takes the later view itself, so its caller must have
 * taken the earlier one with ItemsOf before the run under test. The folder path is part of the
 * key, so a message under a renamed folder shows as one new and one lost item.
 */
#include "mivexsource/pst_item_snapshot.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "mapi/objects/mapi_tags.h"
#include "mapi/pst/pst_provider.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/module_loader.h"
#include "platform/code_page.h"
#include "support/bound_pst.h"
#include "mapi_utilities/sync/sync_named_props.h"

namespace exchange_test {
namespace {

// The text is made for comparing, not for display. A type without a case gives only its number,
// for example "type 72" for PT_CLSID, so two different values of such a type compare as equal.
std::string ValueText(const SPropValue& value) {
  std::ostringstream text;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_LONG: text << value.Value.l; break;
    case PT_I2: text << value.Value.i; break;
    case PT_BOOLEAN: text << (value.Value.b != 0); break;
    case PT_I8: text << value.Value.li.QuadPart; break;
    case PT_DOUBLE: text << value.Value.dbl; break;
    // The colon keeps the two halves apart: 1 and 23 give "1:23", 12 and 3 give "12:3".
    case PT_SYSTIME: text << value.Value.ft.dwHighDateTime << ":" << value.Value.ft.dwLowDateTime; break;
    case PT_UNICODE: text << Utf16ToUtf8(value.Value.lpszW); break;
    case PT_STRING8: text << value.Value.lpszA; break;
    case PT_BINARY:
      // The explicit length keeps zero bytes inside the value, where a plain C string would end at
      // the first one.
      text << std::string(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb);
      break;
    case PT_MV_UNICODE:
      // The bar after each element keeps the element borders visible: "a" and "b" give "a|b|", the
      // single element "ab" gives "ab|".
      for (ULONG i = 0; i < value.Value.MVszW.cValues; ++i) text << Utf16ToUtf8(value.Value.MVszW.lppszW[i]) << "|";
      break;
    case PT_MV_BINARY:
      for (ULONG i = 0; i < value.Value.MVbin.cValues; ++i) {
        const SBinary& bin = value.Value.MVbin.lpbin[i];
        text << std::string(reinterpret_cast<const char*>(bin.lpb), bin.cb) << "|";
      }
      break;
    case PT_ERROR: text << "error " << std::hex << value.Value.err; break;
    default: text << "type " << PROP_TYPE(value.ulPropTag); break;
  }
  return text.str();
}

// Kept up to date by the store itself on any write or open.
bool IsComputed(ULONG tag) {
  // Whole tags are compared, type included, which is why 0x0E08 is listed once as PT_LONG and once
  // as PT_I8.
  static const std::set<ULONG> computed = {
      PR_LAST_MODIFICATION_TIME, PROP_TAG(PT_BINARY, 0x65E2) /* change key */,
      PROP_TAG(PT_BINARY, 0x65E3) /* predecessor change list */, PROP_TAG(PT_LONG, 0x0E08) /* message size */,
      PROP_TAG(PT_I8, 0x0E08), PROP_TAG(PT_LONG, 0x0FF4) /* access */, PROP_TAG(PT_LONG, 0x0FF7) /* access level */,
      PROP_TAG(PT_BINARY, 0x0FFF) /* instance key */};
  return computed.count(tag) != 0;
}

// Adds the messages of this folder and of the folders below it to items. A failed ASSERT leaves
// only the current call: the calling level goes on with its next subfolder, and items keeps what
// was gathered so far while the test is marked as failed.
void CollectItems(IMAPIFolder* folder, const std::string& path, StoreItems* items) {
  const auto& mapi = MAPISubsystem::Functions();
  RefPtr<IMAPITable> contents;
  ASSERT_EQ(S_OK, folder->GetContentsTable(MAPI_UNICODE, contents.Receive()));
  SizedSPropTagArray<1> id_column{1, {PR_ENTRYID}};
  SRowSetPtr rows;
  ASSERT_EQ(S_OK, mapi.HrQueryAllRows(contents.get(), id_column.get(), nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    // This refers to memory owned by rows, so rows must not be refilled before the loop ends.
    const SBinary& id = rows.get()->aRow[i].lpProps[0].Value.bin;
    ULONG type = 0;
    RefPtr<IUnknown> object;
    ASSERT_EQ(S_OK, folder->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr, 0, &type,
                                      object.Receive()));
    IMessage* message = static_cast<IMessage*>(object.get());
    ULONG count = 0;
    MAPIBufferPtr values;
    // A message whose large values the store leaves for a stream answers
    // them as errors, with the warning.
    const HRESULT got = message->GetProps(nullptr, MAPI_UNICODE, &count, reinterpret_cast<LPSPropValue*>(values.Receive()));
    ASSERT_TRUE(got == S_OK || got == MAPI_W_ERRORS_RETURNED) << std::hex << got;
    // The entry is created before any property is looked at, so a message whose properties are all
    // left out still counts as an item.
    std::map<ULONG, std::string>& props =
        (*items)[path + "#" + std::string(reinterpret_cast<const char*>(id.lpb), id.cb)];
    for (ULONG j = 0; j < count; ++j) {
      const SPropValue& value = static_cast<const SPropValue*>(values.get())[j];
      // An error stands for a value that was not delivered, so there is nothing to compare. If
      // only one of two views got the value, Differences still reports the tag.
      if (!IsComputed(value.ulPropTag) && PROP_TYPE(value.ulPropTag) != PT_ERROR) {
        props[value.ulPropTag] = ValueText(value);
      }
    }
  }
  RefPtr<IMAPITable> children;
  ASSERT_EQ(S_OK, folder->GetHierarchyTable(MAPI_UNICODE, children.Receive()));
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  ASSERT_EQ(S_OK, mapi.HrQueryAllRows(children.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SPropValue* row = rows.get()->aRow[i].lpProps;
    ULONG type = 0;
    RefPtr<IUnknown> object;
    ASSERT_EQ(S_OK, folder->OpenEntry(row[0].Value.bin.cb, reinterpret_cast<const ENTRYID*>(row[0].Value.bin.lpb),
                                      nullptr, 0, &type, object.Receive()));
    // The tag is checked before the string is read, because a column without a value comes back
    // under another tag. Siblings that both end up as "?" share a path, but the entry ids in the
    // keys tell their messages apart.
    const std::string name = row[1].ulPropTag == PR_DISPLAY_NAME_W ? Utf16ToUtf8(row[1].Value.lpszW) : "?";
    CollectItems(static_cast<IMAPIFolder*>(object.get()), path + "/" + name, items);
  }
}

}  // namespace

// An empty id asks the store for its root folder, whose path is "", so a folder directly below it
// becomes "/Inbox". A PST that does not open gives an empty map, just as one without messages
// does.
StoreItems ItemsOf(const std::string& path) {
  StoreItems items;
  RefPtr<IMsgStore> store = OpenBoundPst(path);
  if (!store) return items;
  ULONG type = 0;
  RefPtr<IUnknown> root;
  EXPECT_EQ(S_OK, store->OpenEntry(0, nullptr, nullptr, 0, &type, root.Receive()));
  if (root) CollectItems(static_cast<IMAPIFolder*>(root.get()), "", &items);
  return items;
}

// A named property gets its tag from the individual store, so the tag is looked up per PST and
// cannot be a constant. 0 means that the lookup failed.
ULONG MigratedToTag(const std::string& path) {
  RefPtr<IMsgStore> store = OpenBoundPst(path);
  RefPtr<NamedPropCache> cache;
  RefPtr<SyncNamedPropTags> tags;
  EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
  if (cache) {
    EXPECT_EQ(S_OK, cache->GetSyncNamedPropTags(tags.Receive()));
  }
  return tags ? tags->PR_MIGRATED_TO : 0;
}

// Lines come in key order for the items of the later view, followed by the lost items. Equal views
// give an empty vector.
std::vector<std::string> Differences(const StoreItems& before, const StoreItems& after, ULONG allowed) {
  std::vector<std::string> lines;
  for (const auto& [key, props] : after) {
    auto found = before.find(key);
    if (found == before.end()) {
      // Cutting at the first "#" keeps the raw entry id bytes out of the message.
      lines.push_back("new item " + key.substr(0, key.find('#')));
      continue;
    }
    // The tags of both sides are joined, so a property that was added or removed is visited as
    // well as a changed one.
    std::set<ULONG> tags;
    for (const auto& [tag, value] : props) tags.insert(tag);
    for (const auto& [tag, value] : found->second) tags.insert(tag);
    for (ULONG tag : tags) {
      if (tag == allowed) continue;
      auto was = found->second.find(tag);
      auto is = props.find(tag);
      if (was != found->second.end() && is != props.end() && was->second == is->second) continue;
      std::ostringstream line;
      line << key.substr(0, key.find('#')) << ": 0x" << std::hex << tag;
      lines.push_back(line.str());
    }
  }
  for (const auto& [key, props] : before) {
    if (after.count(key) == 0) lines.push_back("lost item " + key.substr(0, key.find('#')));
  }
  return lines;
}

// Without a tag neither check below would mean anything, so 0 ends the check early. Differences
// ignores the migrated-to tag, hence the separate count of the items that carry it.
void ExpectOnlyMigratedToWritten(const std::string& path, const StoreItems& before, size_t marked) {
  SCOPED_TRACE(path);
  const ULONG migrated_to = MigratedToTag(path);
  ASSERT_NE(0u, migrated_to);
  const StoreItems after = ItemsOf(path);
  EXPECT_EQ(std::vector<std::string>(), Differences(before, after, migrated_to));
  size_t found = 0;
  for (const auto& [key, props] : after) found += props.count(migrated_to);
  EXPECT_EQ(marked, found);
}

}  // namespace exchange_test
