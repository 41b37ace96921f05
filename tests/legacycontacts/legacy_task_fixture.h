// The fixture of the older contact sync task's tests: a sync host test
// (local stores, the run's status objects) with the fake cloud's contacts
// feed on 127.0.0.1, a connection for the test's user, tasks over the
// migration's host or the two-way host (two_way_host.h) with counted waits.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calsync/sync_host_fixture.h"
#include "fakes/cloud/fake_cloud_contacts_feed.h"
#include "legacycontacts/contact_test_support.h"
#include "legacycontacts/two_way_host.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/engine/base_migration_task.h"
#include "sync/contacts/migration/migration_contact_sync_controller.h"
#include "sync/calendar/migration_sync_helper.h"
#include "sync/contacts/contact_prop_tags.h"
#include "sync/contacts/contact_sync_tasks.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/date_time.h"
#include "vorlix/transport/service_url.h"
#include "vorlix/transport/vdata_login.h"

namespace synchost {

using legacycontacts::RecordingListener;
using legacycontacts::TwoWayController;
using legacycontacts::TwoWayHelper;

inline std::string Contact(const std::string& display_name) {
  return MessageDoc(TextProp("0x3001001F", display_name) + "," + ClassProp("IPM.Contact"));
}

// The run's authoriser, except that a request the test picks is refused
// with the login error the picker answers (0: authorised as usual).
class ScriptedLogin : public VorlixLogin {
 public:
  using Picker = std::function<int32_t(const std::u16string& verb, const std::u16string& url)>;
  explicit ScriptedLogin(VorlixLogin* inner) { inner_.Assign(inner); }

  HRESULT TryAuthorizeRequest(uint32_t pass_kind, uint32_t service_number, const char16_t* verb, const char16_t* url,
                              const char16_t* account, const char16_t* headers, MemoryStream* request_body,
                              char16_t** out_url, char16_t** out_headers, int32_t* login_error) override {
    const int32_t refused = refuse ? refuse(verb != nullptr ? verb : u"", url != nullptr ? url : u"") : 0;
    if (refused != 0) {
      if (out_url != nullptr) *out_url = nullptr;
      if (out_headers != nullptr) *out_headers = nullptr;
      *login_error = refused;
      ++refusals;
      return S_OK;
    }
    return inner_->TryAuthorizeRequest(pass_kind, service_number, verb, url, account, headers, request_body, out_url,
                                       out_headers, login_error);
  }
  HRESULT GetAuthenticationEmailId(char16_t** email) override { return inner_->GetAuthenticationEmailId(email); }
  HRESULT GetStoreOwnerEmailId(char16_t** email) override { return inner_->GetStoreOwnerEmailId(email); }

  Picker refuse;
  int refusals = 0;

 private:
  RefPtr<VorlixLogin> inner_;
};

class LegacyTaskTest : public SyncHostTest {
 protected:
  void SetUp() override {
    SyncHostTest::SetUp();
    feed_.AddUser(Address(1));
    SetOtherString(kContactsFeedBaseUrlValueName, cloud_.BaseUrl());
  }

  // A store whose "People" contacts folder holds the named contacts.
  RefPtr<IMsgStore> PeopleStore(const std::string& name, const std::vector<std::string>& names) {
    std::string messages;
    for (const std::string& contact : names) messages += (messages.empty() ? "" : ",") + Contact(contact);
    return ImportStore(name, MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact", messages)));
  }

  RefPtr<VContactConnection> Connection() {
    RefPtr<VorlixLogin> login;
    EXPECT_EQ(S_OK, MigrationCommon::CreateVorlixLogin(address().c_str(), config_.get(), login.Receive()));
    RefPtr<VContactConnection> connection;
    if (login) {
      login_ = RefPtr<ScriptedLogin>(new ScriptedLogin(login.get()));
      EXPECT_EQ(S_OK, VContactConnection::CreateInstance(login_.get(), connection.Receive()));
    }
    return connection;
  }

  // The task over the migration's controller and helper of the store.
  RefPtr<ContactSyncTask> MigrationTask(IMsgStore* store, ContactSyncListener* listener) {
    RefPtr<NamedPropCache> cache;
    EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(store, cache.Receive()));
    RefPtr<SyncNamedPropTags> tags = Tags(store);
    RefPtr<MigrationSyncHelper> helper;
    EXPECT_EQ(S_OK, MigrationSyncHelper::CreateInstance(store, address().c_str(), &kThisRun, tags.get(),
                                                        helper.Receive()));
    RefPtr<MigrationContactSyncController> controller;
    EXPECT_EQ(S_OK, MigrationContactSyncController::CreateInstance(store, cache.get(), &kThisRun, false,
                                                                   controller.Receive()));
    return MakeTask(cache.get(), helper.get(), controller.get(), listener);
  }

  RefPtr<ContactSyncTask> MakeTask(NamedPropCache* cache, SyncHelper* helper, ContactSyncController* controller,
                                   ContactSyncListener* listener, IAddrBook* book = nullptr) {
    RefPtr<VContactConnection> connection = Connection();
    RefPtr<ContactSyncTask> task;
    if (!connection) return task;
    EXPECT_EQ(S_OK, ContactSyncTask::CreateInstance(cache, helper, controller, listener, connection.get(),
                                                    address().c_str(), book, task.Receive()));
    if (task) {
      task->SetSleepFunction([this](uint32_t ms, bool* stopped) {
        waits_.push_back(ms);
        *stopped = false;
        return S_OK;
      });
    }
    return task;
  }

  size_t FeedRequests(const std::string& verb, const std::string& fragment = "/feeds/") const {
    size_t count = 0;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.verb == verb && request.path.find(fragment) != std::string::npos) ++count;
    }
    return count;
  }

  // Whether the item carries this run's PR_MIGRATED_TO.
  bool Stamped(IMsgStore* store, IMessage* item) {
    bool stamped = false;
    EXPECT_EQ(S_OK, IsStampedWith(Tags(store).get(), item, &kThisRun, &stamped));
    return stamped;
  }

  static void AddPicture(IMsgStore* store, IMessage* item, const std::string& bytes) {
    AddContactPicture(store, item, bytes);
  }

  // A store whose default "Contacts" folder holds the named contacts and
  // the subfolders (FolderDoc texts, joined by ",").
  RefPtr<IMsgStore> ContactsStore(const std::string& name, const std::vector<std::string>& names,
                                  const std::string& subfolders = "") {
    std::string messages;
    for (const std::string& contact : names) messages += (messages.empty() ? "" : ",") + Contact(contact);
    return ImportStore(name, MailboxDoc("Mailbox", FolderDoc("Contacts", "IPF.Contact", messages, subfolders)));
  }

  // The task over the two-way host of the store: every switch on (tests
  // turn some off on the controller), the session's MAPI support and the
  // address book when given.
  struct TwoWay {
    RefPtr<SyncNamedPropTags> tags;
    RefPtr<TwoWayController> controller;
    RefPtr<TwoWayHelper> helper;
    RefPtr<RecordingListener> listener;
    RefPtr<ContactSyncTask> task;
  };
  TwoWay TwoWayTask(IMsgStore* store, IAddrBook* book = nullptr, IMAPISupport* support = nullptr) {
    TwoWay host;
    RefPtr<NamedPropCache> cache;
    EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(store, cache.Receive()));
    host.tags = Tags(store);
    host.controller = TwoWayController::Create(store, host.tags.get());
    host.helper = TwoWayHelper::Create(store, host.tags.get(), support);
    host.listener = RecordingListener::Create();
    if (cache) host.task = MakeTask(cache.get(), host.helper.get(), host.controller.get(), host.listener.get(), book);
    return host;
  }

  // Ties the item to a feed entry as a finished sync leaves it: the id, the
  // version, no local change, the pass's GUID.
  static void Tie(SyncNamedPropTags* tags, IMessage* item, const std::string& id, const std::string& etag,
                  const GUID& pass) {
    DateTime updated;
    ASSERT_EQ(S_OK, updated.SetRFC3339Internal(u"2024-01-01T00:00:00Z", false));
    ASSERT_EQ(S_OK, SetSyncDoneMessageProps(false, tags, item, Utf8ToUtf16(id).c_str(), Utf8ToUtf16(etag).c_str(),
                                            nullptr, &updated, &pass));
  }

  // The atom id the feed gives the entry.
  std::string AtomId(const std::string& id) const {
    return cloud_.BaseUrl() + "/feeds/contacts/" + fake_cloud::FeedEncode(Address(1)) + "/base/" + id;
  }

  // An entry document of the user's default group.
  std::string EntryDoc(const std::string& full_name) const {
    return std::string("<entry xmlns='") + fake_cloud::kFeedAtomNs + "' xmlns:vContact='" +
           fake_cloud::kFeedContactNs + "'><title>" + full_name + "</title><vContact:groupMembershipInfo href='" +
           feed_.SystemGroupHref(Address(1)) + "' deleted='false'/></entry>";
  }

  // The display names of the folder's contacts, sorted.
  std::vector<std::string> Names(IMAPIFolder* folder) {
    std::vector<std::string> names;
    for (const RefPtr<IMessage>& item : Messages(folder)) {
      CoTaskMemStringW name;
      names.push_back(SUCCEEDED(GetPropertyString(item.get(), PR_DISPLAY_NAME_W, name.Receive())) && !name.IsNull()
                          ? Utf16ToUtf8(name.get())
                          : std::string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The folder's contact of that display name.
  RefPtr<IMessage> ItemNamed(IMAPIFolder* folder, const std::string& name) {
    for (RefPtr<IMessage>& item : Messages(folder)) {
      CoTaskMemStringW text;
      if (SUCCEEDED(GetPropertyString(item.get(), PR_DISPLAY_NAME_W, text.Receive())) && !text.IsNull() &&
          Utf16ToUtf8(text.get()) == name) {
        return std::move(item);
      }
    }
    ADD_FAILURE() << "no contact " << name;
    return RefPtr<IMessage>();
  }

  // Puts the ids on the folder's delete list, in order.
  static void ListDeletes(SyncNamedPropTags* tags, IMAPIFolder* folder, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      ASSERT_EQ(S_OK, AddToMultiValuePropertyString(folder, tags->PR_DELETE_VD_ATOMID_LIST, Utf8ToUtf16(id).c_str()));
    }
    ASSERT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
  }

  std::vector<std::string> DeleteList(SyncNamedPropTags* tags, IMAPIFolder* folder) {
    std::vector<std::u16string> ids;
    EXPECT_EQ(S_OK, ReadDeleteList(tags, folder, &ids));
    std::vector<std::string> texts;
    for (const std::u16string& id : ids) texts.push_back(Utf16ToUtf8(id));
    return texts;
  }

  // The last path segments of the requests of the verb, in order.
  std::vector<std::string> Targets(const std::string& verb) const {
    std::vector<std::string> ids;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.verb == verb) ids.push_back(request.path.substr(request.path.rfind('/') + 1));
    }
    return ids;
  }

  static bool HasIteration(SyncNamedPropTags* tags, IMessage* item, const GUID& pass) {
    bool found = false;
    GUID value{};
    EXPECT_EQ(S_OK, GetPropertyGuid(item, tags->PR_LAST_SYNC_ITERATION, &found, &value));
    return found && value == pass;
  }

  fake_cloud::ContactsFeedService feed_{&cloud_};
  // The authoriser of the last connection made.
  RefPtr<ScriptedLogin> login_;
  std::vector<uint32_t> waits_;
};

}  // namespace synchost
