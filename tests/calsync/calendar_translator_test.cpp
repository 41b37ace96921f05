// The helpers both event translators share: the static appointment
// properties, the user's response status read from a store item, its
// mapping onto the service's attendee words, and the Outlook reminder picked
// from a list of service reminders.
#include "sync/calendar/calendar_translator.h"

#include <optional>
#include <vector>

#include "calendar_store_test.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/property_helpers.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace mapiprops {
namespace {

// Runs the helpers against messages of a real store, because they read properties through tags_,
// which CreateInstance made for that store.
class CalendarTranslatorHelpersTest : public CalendarStoreTest {
 protected:
  CalendarTranslatorHelpersTest() : CalendarStoreTest("helpers.db") {}

  // The message is new and unsaved. The check is an EXPECT because gtest's ASSERT macros need a
  // void function, so after a failed create the caller still gets the pointer back.
  RefPtr<IMessage> NewItem() {
    RefPtr<IMessage> item;
    EXPECT_EQ(S_OK, root_->CreateMessage(nullptr, 0, item.Receive()));
    return item;
  }
};

TEST_F(CalendarTranslatorHelpersTest, StaticPropsAreWrittenAndSurviveASave) {
  RefPtr<IMessage> item = NewItem();
  ASSERT_EQ(S_OK, SetStaticCalendarProps(item.get(), tags_.get()));
  // Saving before the reads makes the checks cover values that went through a save, not just
  // pending ones.
  ASSERT_EQ(S_OK, item->SaveChanges(0));
  bool found = false;
  LONG effects = 0;
  ASSERT_EQ(S_OK, GetPropertyLong(item.get(), tags_->PR_COMMON_SIDE_EFFECTS, &found, &effects));
  EXPECT_TRUE(found);
  EXPECT_EQ(7537, effects);
  bool as_ical = false;
  ASSERT_EQ(S_OK, GetPropertyBool(item.get(), tags_->PR_APPOINTMENT_SEND_MEETING_AS_ICAL, &found, &as_ical));
  EXPECT_TRUE(found);
  EXPECT_TRUE(as_ical);

  // A missing item and missing tags are each refused, whichever of the two it is.
  EXPECT_EQ(E_INVALIDARG, SetStaticCalendarProps(nullptr, tags_.get()));
  EXPECT_EQ(E_INVALIDARG, SetStaticCalendarProps(item.get(), nullptr));
}

// The stored status and whether a reply time is there give the answer.
TEST_F(CalendarTranslatorHelpersTest, ResponseStatusCountsRepliesOnlyWithAReplyTime) {
  struct Case {
    std::optional<LONG> stored;
    bool reply_time;
    HRESULT result;
    LONG status;
  };
  // Statuses 2, 3 and 4 stand only with a reply time: stored 2 gives 5 without one and 2 with one.
  // The values 0, 1, 5 and 9 come back unchanged without a reply time. With nothing stored the
  // answer is S_FALSE and 0, even though a reply time is there.
  const std::vector<Case> cases = {
      {std::nullopt, true, S_FALSE, 0}, {0, false, S_OK, 0},  {1, false, S_OK, 1}, {2, false, S_OK, 5},
      {2, true, S_OK, 2},              {3, false, S_OK, 5},  {3, true, S_OK, 3},  {4, false, S_OK, 5},
      {4, true, S_OK, 4},              {5, false, S_OK, 5},  {9, false, S_OK, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << (c.stored ? *c.stored : -1) << " reply " << c.reply_time);
    RefPtr<IMessage> item = NewItem();
    // An absent property is left unset rather than written as 0, since a stored 0 is a case of its
    // own and gives S_OK.
    if (c.stored) {
      ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_RESPONSE_STATUS, *c.stored));
    }
    if (c.reply_time) {
      const FILETIME time{0x12345678, 0x01DA0000};
      ASSERT_EQ(S_OK, SetPropertyTime(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME, &time));
    }
    // Starting at -1, which no case expects, shows that the helper itself writes the 0 of the
    // S_FALSE case.
    LONG status = -1;
    EXPECT_EQ(c.result, TryGetResponseStatus(item.get(), tags_.get(), &status));
    EXPECT_EQ(c.status, status);
  }
  LONG status = -1;
  EXPECT_EQ(E_INVALIDARG, TryGetResponseStatus(nullptr, tags_.get(), &status));
  // The output is reset even when the call is refused: status was -1 before it.
  EXPECT_EQ(0, status);
  RefPtr<IMessage> item = NewItem();
  EXPECT_EQ(E_INVALIDARG, TryGetResponseStatus(item.get(), nullptr, &status));
  EXPECT_EQ(E_INVALIDARG, TryGetResponseStatus(item.get(), tags_.get(), nullptr));
}

TEST(CalendarTranslatorHelpers, ResponseStatusMapsOntoTheAttendeeWords) {
  struct Case {
    LONG outlook;
    const char16_t* word;  // null: unset
  };
  // Both 1 and 3 become "accepted". Values without a word, here 0, 6 and -1, are not errors: the
  // call still gives S_OK and reports kUnknown.
  const std::vector<Case> cases = {{0, nullptr},        {1, u"accepted"}, {2, u"tentative"}, {3, u"accepted"},
                                   {4, u"declined"},    {5, u"needsAction"}, {6, nullptr},  {-1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outlook);
    uint32_t status = 0;
    ASSERT_EQ(S_OK, GetVCalResponseStatusFromOutlookResponseStatus(c.outlook, &status));
    if (c.word == nullptr) {
      EXPECT_EQ(VCalAttendeeStatusHelper::kUnknown, status);
    } else {
      // This has to stop the test before the next line, because status is used there as an index
      // into kWords and kUnknown is no valid index.
      ASSERT_LT(status, VCalAttendeeStatusHelper::kUnknown);
      EXPECT_EQ(std::u16string(c.word), std::u16string(VCalAttendeeStatusHelper::kWords[status]));
    }
  }
  EXPECT_EQ(E_INVALIDARG, GetVCalResponseStatusFromOutlookResponseStatus(3, nullptr));
}

// A reminder list from (method index, minutes) pairs: 0 email, 1 popup, 2 sms.
void Fill(OwnedPtrArray<VCalReminder>* list, const std::vector<std::pair<uint32_t, int32_t>>& entries) {
  // A failed ASSERT leaves this helper but not the calling test, which would then go on with a
  // shorter list.
  for (const auto& [method, minutes] : entries) {
    VCalReminder* raw = nullptr;
    ASSERT_EQ(S_OK, VCalReminder::CreateInstance(minutes, &raw));
    OwnedPtr<VCalReminder> reminder(raw);
    reminder->method.Reset();
    ASSERT_EQ(S_OK, reminder->SetMethod(method));
    ASSERT_EQ(S_OK, list->Append(reminder));
  }
}

TEST(CalendarTranslatorHelpers, OutlookReminderIsTheLargestPopupFirstOnATie) {
  struct Case {
    std::vector<std::pair<uint32_t, int32_t>> entries;
    HRESULT result;
    int32_t minutes;
    uint32_t position;
  };
  // In the first case the email at 30 is passed over and the popups are 10, 15 and 15. The largest
  // is 15, and its first place is index 2, counted over the whole list, email included. Zero
  // minutes is a valid popup, while lists with just negative popups or other methods give S_FALSE.
  const std::vector<Case> cases = {
      {{{0, 30}, {1, 10}, {1, 15}, {1, 15}}, S_OK, 15, 2},
      {{{1, 0}}, S_OK, 0, 0},
      {{{0, 30}, {2, 45}}, S_FALSE, 0, 0},
      {{{1, -5}, {1, -1}}, S_FALSE, 0, 0},
      {{{1, 40}, {0, 90}, {1, 20}}, S_OK, 40, 0},
      {{}, S_FALSE, 0, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    OwnedPtrArray<VCalReminder> list;
    Fill(&list, cases[i].entries);
    // Neither -7 nor 7 is expected by a case, so the zeros of the S_FALSE cases must have been
    // written by the call.
    int32_t minutes = -7;
    uint32_t position = 7;
    EXPECT_EQ(cases[i].result, TryGetOutlookReminder(&list, &minutes, &position));
    EXPECT_EQ(cases[i].minutes, minutes);
    EXPECT_EQ(cases[i].position, position);
  }
  int32_t minutes = 3;
  uint32_t position = 3;
  // A null list counts as an empty one: S_FALSE with both outputs zeroed, not E_INVALIDARG.
  EXPECT_EQ(S_FALSE, TryGetOutlookReminder(nullptr, &minutes, &position));
  EXPECT_EQ(0, minutes);
  EXPECT_EQ(0u, position);
  OwnedPtrArray<VCalReminder> list;
  Fill(&list, {{1, 10}});
  EXPECT_EQ(E_INVALIDARG, TryGetOutlookReminder(&list, nullptr, &position));
  EXPECT_EQ(E_INVALIDARG, TryGetOutlookReminder(&list, &minutes, nullptr));
}

}  // namespace
}  // namespace mapiprops
