// The recurrence pattern of an appointment in a local store of the bound
// message-store library: all-day flag, blob and zone read from the message.
#include <string>

#include "calendar_store_test.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "recurrence_test_support.h"
#include "utilities/wintz.h"

namespace mapiprops {
namespace {

// Creates appointments in a local message store and checks that a recurrence pattern can be built
// from their properties alone. Appointment writes the blob, the recurring flag and the zone
// definition to a new message, and the tests pass that message to CreateInstance. The failing
// cases leave out or damage one part and check both the result code and that no pattern is
// returned.
class RecurrenceMessageTest : public CalendarStoreTest {
 protected:
  RecurrenceMessageTest() : CalendarStoreTest("calendar.db") {}

  // An appointment with the blob (when given), the recurring flag and the zone's definition.
  RefPtr<IMessage> Appointment(const Bytes& blob, bool recurring, const char16_t* zone) {
    RefPtr<IMessage> message;
    EXPECT_EQ(S_OK, root_->CreateMessage(nullptr, 0, message.Receive()));
    // An empty blob leaves the property off the message, which differs from storing it with length
    // 0.
    if (!blob.empty()) {
      SBinary bin{static_cast<ULONG>(blob.size()), const_cast<BYTE*>(blob.data())};
      EXPECT_EQ(S_OK, SetPropertyBinary(message.get(), tags_->PR_APPOINTMENT_APPOINTMENT_RECUR, &bin));
    }
    EXPECT_EQ(S_OK, SetPropertyBool(message.get(), tags_->PR_APPOINTMENT_RECURRING, recurring));
    BYTE* tzdef = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(S_OK, WinTZ::TryGetOutlookTZDefinition(true, zone, &tzdef, &size));
    SBinary tzdef_bin{size, tzdef};
    EXPECT_EQ(S_OK, SetPropertyBinary(message.get(), tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_RECUR, &tzdef_bin));
    // The definition is an array this caller owns. It is freed only after the property has been
    // set from it.
    delete[] tzdef;
    return message;
  }
};

TEST_F(RecurrenceMessageTest, ReadsBlobAndZoneOfTheAppointment) {
  const Bytes weekly = LoadFixture("recurrence_weekly");
  ASSERT_FALSE(weekly.empty());
  RefPtr<IMessage> message = Appointment(weekly, true, u"Europe/Berlin");
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(S_OK, OutlookRecurrencePattern::CreateInstance(message.get(), tags_.get(),
                                                           reinterpret_cast<OutlookRecurrencePattern**>(&pattern)));
  ASSERT_TRUE(pattern);
  EXPECT_EQ(1u, pattern->pattern_type);
  // The message carries the zone as a Windows definition, so the name has to be found again from
  // it.
  EXPECT_EQ("Europe/Berlin", Utf16ToUtf8(pattern->time_zone_id.get()));
  EXPECT_FALSE(pattern->all_day);
  // Only the sizes are compared: the writer puts in its own writer version 2, so the bytes differ,
  // but the length stays the same.
  EXPECT_EQ(weekly.size(), WriteBlob(*pattern).size());
}

TEST_F(RecurrenceMessageTest, MissingPartsFail) {
  const Bytes weekly = LoadFixture("recurrence_weekly");
  struct Case {
    bool blob;
    bool recurring;
    HRESULT hr;
  } cases[] = {{false, true, E_FAIL}, {true, false, E_FAIL}};
  for (const Case& c : cases) {
    RefPtr<IMessage> message = Appointment(c.blob ? weekly : Bytes(), c.recurring, u"Etc/UTC");
    OutlookRecurrencePattern* pattern = nullptr;
    EXPECT_EQ(c.hr, OutlookRecurrencePattern::CreateInstance(message.get(), tags_.get(), &pattern));
    EXPECT_EQ(nullptr, pattern);
  }
  // One byte is too short even for the 16-bit version at the start of the blob, so parsing fails
  // and the pointer must stay null.
  RefPtr<IMessage> truncated = Appointment(Bytes(weekly.begin(), weekly.begin() + 1), true, u"Etc/UTC");
  OutlookRecurrencePattern* pattern = nullptr;
  EXPECT_EQ(E_FAIL, OutlookRecurrencePattern::CreateInstance(truncated.get(), tags_.get(), &pattern));
  EXPECT_EQ(nullptr, pattern);
  EXPECT_EQ(E_INVALIDARG, OutlookRecurrencePattern::CreateInstance(nullptr, tags_.get(), &pattern));
  EXPECT_EQ(E_INVALIDARG, OutlookRecurrencePattern::CreateInstance(truncated.get(), nullptr, &pattern));
}

}  // namespace
}  // namespace mapiprops
