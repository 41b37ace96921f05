// The named-property tag tables and their per-store cache.
#include <set>
#include <string>
#include <vector>

#include "mapi_utilities/mapi_defines.h"
#include "mapiprops_support.h"
#include "platform/code_page.h"
#include "mapi_utilities/sync/sync_named_props.h"

namespace mapiprops {
namespace {

class NamedPropsTest : public BoundTest {};

// The name a store keeps under a tag's id.
bool NameOf(IMAPIProp* store, ULONG tag, GUID* set, std::u16string* name, LONG* id) {
  // A one-entry SPropTagArray as plain ULONGs: the count, then the tag. GetNamesFromIDs takes the
  // address of the pointer, hence the separate variable.
  ULONG buffer[2] = {1, tag};
  auto* tags = reinterpret_cast<LPSPropTagArray>(buffer);
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  // Compared with S_OK and not through FAILED, because MAPI can answer an id without a name with a
  // success code that carries a warning and a null entry.
  if (store->GetNamesFromIDs(&tags, nullptr, 0, &count, &names) != S_OK || count != 1 || names[0] == nullptr) {
    Mapi().MAPIFreeBuffer(names);
    return false;
  }
  *set = *names[0]->lpguid;
  // Just one of name and id is written, depending on the kind; the other keeps the value it had
  // before the call.
  if (names[0]->ulKind == MNID_STRING) *name = names[0]->Kind.lpwstrName;
  else *id = names[0]->Kind.lID;
  // The GUID and the string belong to this buffer, so they are copied out before it is freed.
  Mapi().MAPIFreeBuffer(names);
  return true;
}

TEST_F(NamedPropsTest, SyncTableResolvesEveryNameWithOneCallEachAndBuildsTheColumnSet) {
  RefPtr<IMsgStore> store = NewStore("sync.db");
  // Read after the store is open, so that calls made while opening it do not count.
  const uint64_t before = Counters(store.get()).get_ids_from_names;
  RefPtr<SyncNamedPropTags> tags;
  ASSERT_EQ(S_OK, SyncNamedPropTags::CreateInstance(store.get(), tags.Receive()));
  // Every name in the table costs one call of its own, so adding or removing a name changes this
  // number.
  EXPECT_EQ(132u, Counters(store.get()).get_ids_from_names - before);

  const SPropTagArray* columns = tags->SourceKeyColumns();
  ASSERT_NE(nullptr, columns);
  ASSERT_EQ(2u, columns->cValues);
  // The upper half of a tag is the id and the lower half the type, here 0x0102, PT_BINARY. Both
  // ids lie below 0x8000, where named properties begin, so they do not depend on the store.
  EXPECT_EQ(0x65E00102u, columns->aulPropTag[0]);
  EXPECT_EQ(0x65E20102u, columns->aulPropTag[1]);

  // Fields carry their listed types; own names are created under the field's name.
  EXPECT_EQ(PT_I8, PROP_TYPE(tags->PR_OXA_MESSAGE_ID));
  EXPECT_EQ(PT_SYSTIME, PROP_TYPE(tags->PR_LAST_ALLOW_PELTO_CHECK));
  EXPECT_EQ(PT_MV_I2, PROP_TYPE(tags->PR_INITIAL_SYNCS_DONE));
  EXPECT_EQ(PT_BOOLEAN, PROP_TYPE(tags->PR_MORVA_SYNC_TASKS_DISABLED));
  EXPECT_EQ(PT_STRING8, PROP_TYPE(tags->PR_INTERNET_HEADER_VORLIX_MIGRATED));
  GUID set{};
  std::u16string name;
  LONG id = 0;
  ASSERT_TRUE(NameOf(store.get(), tags->PR_OXA_MESSAGE_ID, &set, &name, &id));
  // A name of the own set equals the field's name, whereas the header property further down lives
  // in the internet-headers set under the header's spelling.
  EXPECT_TRUE(set == kOwnPropertySet);
  EXPECT_EQ(u"PR_OXA_MESSAGE_ID", name);
  ASSERT_TRUE(NameOf(store.get(), tags->PR_INTERNET_HEADER_VORLIX_MESSAGE_ID, &set, &name, &id));
  EXPECT_TRUE(set == kPsInternetHeaders);
  EXPECT_EQ(u"X-Vorlix-Message-Id", name);
  // Names resolve in field order in a fresh store: ids ascend from the first.
  EXPECT_LT(PROP_ID(tags->PR_LAST_ALLOW_PELTO_CHECK), PROP_ID(tags->PR_SYNC_DISABLED));
  EXPECT_LT(PROP_ID(tags->PR_SYNC_DISABLED), PROP_ID(tags->PR_MORVA_SYNC_TASKS_DISABLED));

  EXPECT_EQ(E_INVALIDARG, SyncNamedPropTags::CreateInstance(nullptr, tags.Receive()));
  EXPECT_EQ(E_INVALIDARG, SyncNamedPropTags::CreateInstance(store.get(), nullptr));
}

TEST_F(NamedPropsTest, SecondCacheOfTheStoreHasTheSameTags) {
  RefPtr<IMsgStore> store = NewStore("cache.db");
  RefPtr<NamedPropCache> first;
  // Both caches are built on the same open store. The first adds the missing names, so the second
  // must find them and arrive at the same tags.
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), first.Receive()));
  RefPtr<NamedPropCache> second;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), second.Receive()));
  RefPtr<CalendarNamedPropTags> calendar[2];
  RefPtr<ContactNamedPropTags> contact[2];
  RefPtr<SyncNamedPropTags> sync[2];
  // Borrowed pointers without references; they are not used after the two caches are released
  // below.
  NamedPropCache* caches[2] = {first.get(), second.get()};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(S_OK, caches[i]->GetCalendarNamedPropTags(calendar[i].Receive()));
    ASSERT_EQ(S_OK, caches[i]->GetContactNamedPropTags(contact[i].Receive()));
    ASSERT_EQ(S_OK, caches[i]->GetSyncNamedPropTags(sync[i].Receive()));
  }
  EXPECT_EQ(calendar[0]->PR_APPOINTMENT_APPOINTMENT_RECUR, calendar[1]->PR_APPOINTMENT_APPOINTMENT_RECUR);
  EXPECT_EQ(calendar[0]->PR_VORLIX_DESCRIPTION_BACKUP, calendar[1]->PR_VORLIX_DESCRIPTION_BACKUP);
  EXPECT_EQ(contact[0]->PR_MORVA_CONTACT_NOTES_TRUNCATED_ON_UPLOAD,
            contact[1]->PR_MORVA_CONTACT_NOTES_TRUNCATED_ON_UPLOAD);
  EXPECT_EQ(sync[0]->PR_ICS_SYNC_STATE, sync[1]->PR_ICS_SYNC_STATE);
  // One name shared by two tables is one property.
  EXPECT_EQ(calendar[0]->PR_MORVA_NON_OUTLOOK_TOP_LEVEL_XML, contact[0]->PR_MORVA_NON_OUTLOOK_TOP_LEVEL_XML);
  EXPECT_EQ(calendar[0]->PR_COMMON_CURRENT_VERSION, contact[0]->PR_COMMON_CURRENT_VERSION);
  // The name left to us designates the current-version property itself.
  EXPECT_EQ(calendar[0]->PR_COMMON_CURRENT_VERSION, calendar[0]->PR_COMMON_CURRENT_VERSION_NAME);
  EXPECT_EQ(PT_LONG, PROP_TYPE(calendar[0]->PR_COMMON_CURRENT_VERSION));
  EXPECT_EQ(E_INVALIDARG, first->GetSyncNamedPropTags(nullptr));
  // Tables outlive the cache that handed them out.
  first.Release();
  second.Release();
  // With both caches gone, the test's own pointer holds the only reference left, and the table
  // still answers the call after this.
  EXPECT_EQ(1, sync[0]->GetRefCount());
  EXPECT_EQ(2u, sync[0]->SourceKeyColumns()->cValues);
}

TEST_F(NamedPropsTest, StoreAtItsQuotaFailsTheCacheAndHandsOutNothing) {
  // NewStore writes the limit into the file before the library opens it, so it applies from the
  // first name on.
  RefPtr<IMsgStore> store = NewStore("quota.db", {{"name_quota", 100}});
  RefPtr<NamedPropCache> cache;
  EXPECT_EQ(MAPI_E_NOT_FOUND, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
  EXPECT_FALSE(cache);
  // 23 common and 65 calendar names (76 of them new), then the contact names
  // up to the 101st new one, where the build stopped.
  EXPECT_EQ(23u + 65u + 25u, Counters(store.get()).get_ids_from_names);
  EXPECT_EQ(E_INVALIDARG, NamedPropCache::CreateInstance(nullptr, cache.Receive()));
  EXPECT_EQ(E_INVALIDARG, NamedPropCache::CreateInstance(store.get(), nullptr));
}

TEST_F(NamedPropsTest, PstKeepsItsOwnIdsAndNewNamesComeAfterTheFilesHighest) {
  RefPtr<IMsgStore> store = OpenPst("dist-list.pst");
  ASSERT_TRUE(store);
  // The file's own names, before anything is added.
  ULONG highest = 0;
  // Named ids start at 0x8000. The scan goes upward and passes over gaps, so the last hit is the
  // highest id in use within this range; with no hit, highest stays 0.
  for (ULONG id = 0x8000; id < 0x9000; ++id) {
    GUID set{};
    std::u16string name;
    LONG number = 0;
    // Only the id matters for the lookup, so the tag is built with PT_UNSPECIFIED. Had this scan
    // run after the cache was created, highest would include the names added by it and the
    // comparisons at the end would fail.
    if (NameOf(store.get(), PROP_TAG(PT_UNSPECIFIED, id), &set, &name, &number)) highest = id;
  }
  // Makes sure the file already reaches past 0x8032, the largest of the fixed ids expected below.
  ASSERT_GT(highest, 0x8032u);
  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
  RefPtr<CalendarNamedPropTags> calendar;
  RefPtr<ContactNamedPropTags> contact;
  RefPtr<SyncNamedPropTags> sync;
  ASSERT_EQ(S_OK, cache->GetCalendarNamedPropTags(calendar.Receive()));
  ASSERT_EQ(S_OK, cache->GetContactNamedPropTags(contact.Receive()));
  ASSERT_EQ(S_OK, cache->GetSyncNamedPropTags(sync.Receive()));
  // Id 0x801D with type 0x000B, PT_BOOLEAN. In the two lines that follow, 0x0003 is PT_LONG and
  // 0x001F is PT_UNICODE; the ids are the ones this fixture already gives these names.
  EXPECT_EQ(0x801D000Bu, calendar->PR_COMMON_REMINDER_SET);
  EXPECT_EQ(0x80320003u, calendar->PR_COMMON_CURRENT_VERSION);
  EXPECT_EQ(0x8015001Fu, contact->PR_CONTACT_FILE_UNDER);
  // Names the file did not have must get ids above all of its own, or they would take over an id
  // that its existing properties use.
  EXPECT_GT(PROP_ID(sync->PR_LAST_ALLOW_PELTO_CHECK), highest);
  EXPECT_GT(PROP_ID(sync->PR_MORVA_SYNC_TASKS_DISABLED), highest);
  EXPECT_GT(PROP_ID(calendar->PR_VORLIX_DESCRIPTION_BACKUP), highest);
}

}  // namespace
}  // namespace mapiprops
