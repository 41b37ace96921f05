// The download's delete lists: an event the user deleted in Outlook is
// found by its id, or by its global id (which then moves to the id list,
// leaving no entry behind in the UID list).
#include <string>
#include <vector>

#include "calsync/download_fixture.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace synchost {
namespace {

class DeleteListTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    Prepare(MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", "")));
  }
  std::vector<std::string> List(ULONG tag) {
    StringListHandler list;
    EXPECT_EQ(S_OK, list.Initialize(tag, folder_cal_.get(), tag == controller_->tags->PR_DELETE_UID_LIST ? nullptr
                                                                                                         : u"\t"));
    SPropValue* raw = nullptr;
    EXPECT_TRUE(SUCCEEDED(list.TryGetListProp(&raw)));
    MAPIBufferPtr value(raw);
    std::vector<std::string> entries;
    if (raw == nullptr) return entries;
    for (ULONG i = 0; i < raw->Value.MVszW.cValues; ++i) entries.push_back(Utf16ToUtf8(raw->Value.MVszW.lppszW[i]));
    return entries;
  }
  void Add(ULONG tag, const char16_t* key, const char16_t* value) {
    StringListHandler list;
    ASSERT_EQ(S_OK, list.Initialize(tag, folder_cal_.get(), value != nullptr ? u"\t" : nullptr));
    ASSERT_EQ(S_OK, list.AddToList(key, value));
  }
};

OwnedPtr<CalendarEvent> Event(const char16_t* id, const char16_t* uid) {
  OwnedPtr<CalendarEvent> event(new CalendarEvent());
  EXPECT_EQ(S_OK, event->id.Assign(id));
  if (uid != nullptr) {
    EXPECT_EQ(S_OK, event->iCalUID.Assign(uid));
  }
  return event;
}

TEST_F(DeleteListTest, DeletionFoundByGlobalIdMovesToTheIdList) {
  OwnedPtr<CalendarEvent> event = Event(u"ev1", u"meeting-1@example.org");
  CoTaskMemStringW global_id;
  ASSERT_EQ(S_OK, task_->GetGlobalIdFromVCalEvent(event.get(), global_id.Receive()));
  const std::string global = Utf16ToUtf8(global_id.get());
  ASSERT_NE("meeting-1@example.org", global);  // the list entry is not the UID itself
  Add(controller_->tags->PR_DELETE_UID_LIST, global_id.get(), nullptr);
  Add(controller_->tags->PR_DELETE_UID_LIST, u"meeting-1@example.org", nullptr);
  Add(controller_->tags->PR_DELETE_UID_LIST, u"other-entry", nullptr);

  bool in_list = false;
  ASSERT_EQ(S_OK, task_->IsEventInDeleteList(event.get(), folder_cal_.get(), &in_list));
  EXPECT_TRUE(in_list);
  // The matched global-id entry and the UID entry are gone; others stay.
  EXPECT_EQ((std::vector<std::string>{"other-entry"}), List(controller_->tags->PR_DELETE_UID_LIST));
  EXPECT_EQ((std::vector<std::string>{"ev1\t" + global}), List(controller_->tags->PR_DELETE_VD_ATOMID_LIST));

  // Now found by its id; a later event of the same global id but another
  // id is no longer hidden.
  ASSERT_EQ(S_OK, task_->IsEventInDeleteList(event.get(), folder_cal_.get(), &in_list));
  EXPECT_TRUE(in_list);
  OwnedPtr<CalendarEvent> later = Event(u"ev2", u"meeting-1@example.org");
  ASSERT_EQ(S_OK, task_->IsEventInDeleteList(later.get(), folder_cal_.get(), &in_list));
  EXPECT_FALSE(in_list);
}

TEST_F(DeleteListTest, UnlistedEventsAndMissingArguments) {
  OwnedPtr<CalendarEvent> event = Event(u"ev3", nullptr);  // the id stands in for the UID
  bool in_list = true;
  ASSERT_EQ(S_OK, task_->IsEventInDeleteList(event.get(), folder_cal_.get(), &in_list));
  EXPECT_FALSE(in_list);
  EXPECT_EQ(E_INVALIDARG, task_->IsEventInDeleteList(nullptr, folder_cal_.get(), &in_list));
  EXPECT_EQ(E_INVALIDARG, task_->IsEventInDeleteList(event.get(), nullptr, &in_list));
  EXPECT_EQ(E_INVALIDARG, task_->IsEventInDeleteList(event.get(), folder_cal_.get(), nullptr));
  char16_t* text = nullptr;
  EXPECT_EQ(E_INVALIDARG, task_->GetGlobalIdFromVCalEvent(nullptr, &text));
}

}  // namespace
}  // namespace synchost

namespace synchost {
namespace {

// Pages of event ids; each is checked against the page before it and then
// remembered, as the download walks its pages.
class PagingTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    Prepare(MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", "")));
  }
  static OwnedPtr<CalendarFeed> Page(const std::vector<const char16_t*>& ids) {
    OwnedPtr<CalendarFeed> feed(new CalendarFeed());
    for (const char16_t* id : ids) {
      OwnedPtr<CalendarEvent> event(new CalendarEvent());
      EXPECT_EQ(S_OK, event->id.Assign(id));
      EXPECT_EQ(S_OK, feed->items.Append(event));
    }
    return feed;
  }
};

TEST_F(PagingTest, EmptyMiddlePageKeepsTheLastIdAndRepeatsAreFound) {
  struct Step {
    std::vector<const char16_t*> ids;
    bool invalid;
  };
  const Step steps[] = {
      {{u"a1", u"a2"}, false},
      {{}, false},              // an empty page in the middle: the walk goes on
      {{u"A2", u"b1"}, true},   // repeats the last id before the empty page
      {{u"b1", u"c1"}, true},
      {{u"d1"}, false},
  };
  for (const Step& step : steps) {
    OwnedPtr<CalendarFeed> page = Page(step.ids);
    bool invalid = !step.invalid;
    ASSERT_EQ(S_OK, task_->CheckPagingValidation(page.get(), &invalid));
    EXPECT_EQ(step.invalid, invalid) << step.ids.size();
    ASSERT_EQ(S_OK, task_->UpdatePagingValidationCheck(page.get()));
  }
  bool invalid = false;
  EXPECT_EQ(E_INVALIDARG, task_->CheckPagingValidation(nullptr, &invalid));
  EXPECT_EQ(E_INVALIDARG, task_->UpdatePagingValidationCheck(nullptr));
}

}  // namespace
}  // namespace synchost
