// Exceptions of a recurring appointment kept as embedded-message attachments
// of its master, in local stores of the bound message-store library.
#include "sync/calendar/exception_attachment_manager.h"

#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calendar_store_test.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "message_decorator.h"
#include "platform/code_page.h"
#include "platform/system_time.h"
#include "recurrence_test_support.h"
#include "utilities/date_time.h"

namespace mapiprops {
namespace {

// Checks how ExceptionAttachmentManager finds, creates, updates and deletes exceptions, by
// building real attachments and comparing attachment numbers, property values and result codes.
// The fixture's helpers add attachments to an open master, and a manager made afterwards works
// from the attachment rows it read at its creation, so the attachments have to be in place first.
// SeriesTest puts a MessageDecorator between manager and master to count attachment opens or make
// them fail. Changes stay in the open master until it is saved, which is why some tests compare it
// with a copy reopened from the store. The row test at the end uses handmade rows and no store.
constexpr char16_t kBerlin[] = u"Europe/Berlin";

// Builds a tick count from calendar fields without applying a zone, so it serves for UTC times and
// for a zone's wall-clock times alike; the caller decides which is meant. The minutes are widened
// to 64 bits before the multiplications, which would overflow 32 bits.
uint64_t Ticks(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return (uint64_t{Minutes(year, month, day, hour, minute)} * 60 + static_cast<uint64_t>(second)) * kTicksPerSecond;
}

// Describes an embedded message to add. An empty optional leaves its property unset, which is a
// different case from zero: missing flags still let a row count as an exception, while flags of 0
// rule it out.
struct Attachment {
  std::optional<LONG> flags;
  const char16_t* message_class;
  std::optional<uint64_t> replace_time;
};

class ExceptionAttachmentTest : public CalendarStoreTest {
 protected:
  ExceptionAttachmentTest() : CalendarStoreTest("exceptions.db") {}

  // The master is saved once here so that a stored copy exists for Reopen, and it stays open for
  // writing so that attachments can be added afterwards.
  RefPtr<IMessage> NewMaster() {
    RefPtr<IMessage> master;
    EXPECT_EQ(S_OK, root_->CreateMessage(nullptr, 0, master.Receive()));
    EXPECT_EQ(S_OK, SetPropertyString(master.get(), PR_SUBJECT_W, u"Weekly review"));
    EXPECT_EQ(S_OK, master->SaveChanges(KEEP_OPEN_READWRITE));
    return master;
  }

  // Adds a plain by-value file and returns the number CreateAttach assigned. Saving the attachment
  // only hands it to the open master; it reaches the store when the master itself is saved.
  static ULONG AddFile(IMessage* master) {
    ULONG number = 0;
    RefPtr<IAttach> attach;
    EXPECT_EQ(S_OK, master->CreateAttach(nullptr, 0, &number, attach.Receive()));
    EXPECT_EQ(S_OK, SetPropertyLong(attach.get(), PR_ATTACH_METHOD, 1));
    EXPECT_EQ(S_OK, SetPropertyString(attach.get(), PR_ATTACH_FILENAME_W, u"agenda.txt"));
    EXPECT_EQ(S_OK, attach->SaveChanges(0));
    return number;
  }

  // Adds an embedded message with just the properties that the description holds and returns its
  // attachment number. The caller still has to save the master if the attachment is to reach the
  // store.
  ULONG AddEmbedded(IMessage* master, const Attachment& what) {
    ULONG number = 0;
    RefPtr<IAttach> attach;
    EXPECT_EQ(S_OK, master->CreateAttach(nullptr, 0, &number, attach.Receive()));
    EXPECT_EQ(S_OK, SetPropertyLong(attach.get(), PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG));
    if (what.flags) {
      EXPECT_EQ(S_OK, SetPropertyLong(attach.get(), PR_ATTACHMENT_FLAGS, *what.flags));
    }
    RefPtr<IMessage> embedded;
    // A new attachment has no embedded message yet, so MAPI_CREATE is needed to make one and
    // MAPI_MODIFY to write to it.
    EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                         reinterpret_cast<void**>(embedded.Receive())));
    EXPECT_EQ(S_OK, SetPropertyString(embedded.get(), PR_MESSAGE_CLASS_W, what.message_class));
    if (what.replace_time) {
      const FILETIME time = TicksToFileTime(*what.replace_time);
      EXPECT_EQ(S_OK, SetPropertyTime(embedded.get(), tags_->PR_APPOINTMENT_EXCEPTION_REPLACE_TIME, &time));
    }
    // Saving goes from the inside out: the embedded message into its attachment, then the
    // attachment into the master. In the other order the attachment would be saved without the
    // message's properties.
    EXPECT_EQ(S_OK, embedded->SaveChanges(0));
    EXPECT_EQ(S_OK, attach->SaveChanges(0));
    return number;
  }

  // Opens the message again by its entry ID, which gives the state last saved to the store and not
  // the pending changes of the object passed in.
  RefPtr<IMessage> Reopen(IMessage* message) {
    const std::string id = EntryIdOf(message);
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK, store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()),
                                      nullptr, MAPI_MODIFY, &type, &object));
    return RefPtr<IMessage>(static_cast<IMessage*>(object));
  }

  // Reads the numbers from a new attachment table of the given message object, so unsaved
  // additions and deletions on that object show up in the result.
  static std::set<ULONG> AttachmentNumbers(IMessage* message) {
    std::set<ULONG> numbers;
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, message->GetAttachmentTable(0, table.Receive()));
    // With PR_ATTACH_NUM as the one column requested, the number is at index 0 of each row.
    SizedSPropTagArray<1> columns{1, {PR_ATTACH_NUM}};
    SRowSetPtr rows;
    EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
    // EXPECT_EQ does not stop the helper when the query fails, so the null check keeps the loop
    // from reading missing rows; the result is then an empty set.
    for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
      numbers.insert(static_cast<ULONG>(rows.get()->aRow[i].lpProps[0].Value.l));
    }
    return numbers;
  }

  // Creates the manager and hands its ownership to the caller. Attachments added to the master
  // after this call are unknown to the manager returned.
  OwnedPtr<ExceptionAttachmentManager> Manager(IMessage* master) {
    ExceptionAttachmentManager* manager = nullptr;
    EXPECT_EQ(S_OK, ExceptionAttachmentManager::CreateInstance(master, tags_.get(), &manager));
    return OwnedPtr<ExceptionAttachmentManager>(manager);
  }

  // The number of the attachment found for the original start, or -1 with
  // the result when none is.
  static int64_t Find(ExceptionAttachmentManager* manager, const char16_t* zone, const DateTime& original_start,
                      HRESULT expected = S_OK) {
    RefPtr<IAttach> attach;
    RefPtr<IMessage> message;
    EXPECT_EQ(expected, manager->TryFindException(zone, &original_start, attach.Receive(), message.Receive()));
    // The two outputs go together: with no attachment there must be no message, and with an
    // attachment there must be one.
    if (!attach) {
      EXPECT_FALSE(message);
      return -1;
    }
    EXPECT_TRUE(message);
    LONG number = -1;
    EXPECT_EQ(S_OK, GetPropertyLong(attach.get(), PR_ATTACH_NUM, &number));
    return number;
  }
};

// The master of most cases, in this table order.
struct Series {
  // These are the numbers assigned by CreateAttach, filled in by SetUp and compared with what Find
  // returns.
  ULONG file, contact, flags_zero, no_flags, first, second;
};

// The manager works on the decorator, so a test can watch or fail its opens, while master_ gives
// direct access to the same message for checking the outcome.
class SeriesTest : public ExceptionAttachmentTest {
 protected:
  void SetUp() override {
    ExceptionAttachmentTest::SetUp();
    master_ = NewMaster();
    numbers_.file = AddFile(master_.get());
    // Without flags the contact's row passes as an exception, so only opening the message shows
    // that it has no replace time.
    numbers_.contact = AddEmbedded(master_.get(), {std::nullopt, u"IPM.Contact", std::nullopt});
    // This message has the exception class and a replace time, which leaves the flags of 0 as the
    // only reason to pass it over.
    numbers_.flags_zero = AddEmbedded(master_.get(), {0, kExceptionMessageClass, Ticks(2024, 3, 5, 9)});
    numbers_.no_flags = AddEmbedded(master_.get(), {std::nullopt, kExceptionMessageClass, Ticks(2024, 3, 6, 9)});
    numbers_.first = AddEmbedded(master_.get(), {afException, kExceptionMessageClass, Ticks(2024, 3, 7, 9)});
    // Midnight of 2024-03-09 in Berlin is 23:00 UTC the day before; 45 seconds on.
    numbers_.second =
        AddEmbedded(master_.get(), {afException | 0x1, kExceptionMessageClass, Ticks(2024, 3, 8, 23, 0, 45)});
    // The save has to come before any test deletes something, because the stored copy with all six
    // attachments is what a later reopen is compared with.
    ASSERT_EQ(S_OK, master_->SaveChanges(KEEP_OPEN_READWRITE));
    decorator_ = MessageDecorator::Wrap(master_.get());
    manager_.Reset(Manager(decorator_.get()).Detach());
    ASSERT_TRUE(manager_);
  }
  // Releases in reverse order of use: the manager works on the decorator, which wraps the master,
  // and all three go before the base fixture is torn down.
  void TearDown() override {
    manager_.Reset();
    decorator_.Release();
    master_.Release();
    ExceptionAttachmentTest::TearDown();
  }

  RefPtr<IMessage> master_;
  RefPtr<MessageDecorator> decorator_;
  OwnedPtr<ExceptionAttachmentManager> manager_;
  Series numbers_{};
};

// A start matches when it falls in the same UTC minute as the replace time. For example, 10:00 in
// Berlin on 7 March is 09:00 UTC and finds the first exception, while 09:01 UTC finds nothing. The
// date 9 March starts at 23:00 UTC on 8 March in Berlin and matches the stored 23:00:45, but read
// in Etc/UTC it starts an hour later and does not.
TEST_F(SeriesTest, FindsEachExceptionByItsOriginalStart) {
  struct Case {
    const char* name;
    const char16_t* zone;
    std::function<void(DateTime*)> start;
    int64_t expected;  // attachment number, -1 for none
  };
  const Case cases[] = {
      {"flags 0 is no exception", kBerlin, [](DateTime* t) { SetUtc(t, 2024, 3, 5, 9); }, -1},
      {"no flags is one", kBerlin, [](DateTime* t) { SetUtc(t, 2024, 3, 6, 9); }, numbers_.no_flags},
      {"zoned start", u"Etc/UTC", [](DateTime* t) { SetZoned(t, kBerlin, 2024, 3, 7, 10); }, numbers_.first},
      {"another minute", kBerlin, [](DateTime* t) { SetUtc(t, 2024, 3, 7, 9, 1); }, -1},
      {"seconds differ; a date is midnight in the zone", kBerlin, [](DateTime* t) { SetDate(t, 2024, 3, 9); },
       numbers_.second},
      {"midnight of the date in another zone", u"Etc/UTC", [](DateTime* t) { SetDate(t, 2024, 3, 9); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DateTime start;
    c.start(&start);
    // Finding nothing is reported as S_FALSE, a success code, so the expected result follows from
    // the expected number.
    EXPECT_EQ(c.expected, Find(manager_.get(), c.zone, start, c.expected < 0 ? S_FALSE : S_OK));
  }
  // The file attachment and the flags-0 message are never opened; the
  // contact is opened and passed over for want of a replace time.
  EXPECT_EQ(0, decorator_->open_attach_calls[numbers_.file]);
  EXPECT_EQ(0, decorator_->open_attach_calls[numbers_.flags_zero]);
  // The contact comes before every match in table order, so each search opens it exactly once,
  // even one that stops at the first match after it.
  EXPECT_EQ(static_cast<int>(std::size(cases)), decorator_->open_attach_calls[numbers_.contact]);
}

TEST_F(SeriesTest, AnAttachmentThatCannotBeOpenedIsSkipped) {
  // Fails one attachment by number and lets the others open normally.
  decorator_->open_attach_failure = [this](ULONG number) { return number == numbers_.no_flags ? E_FAIL : S_OK; };
  DateTime skipped;
  SetUtc(&skipped, 2024, 3, 6, 9);
  EXPECT_EQ(-1, Find(manager_.get(), kBerlin, skipped, S_FALSE));
  DateTime later;
  SetUtc(&later, 2024, 3, 7, 9);
  EXPECT_EQ(numbers_.first, Find(manager_.get(), kBerlin, later));
  const std::string warning = "Open attachment " + std::to_string(numbers_.no_flags) + " failed with 0x80004005";
  // Both searches reach the failing attachment, since it stands before the one that the second
  // search finds, so each logs the warning once. The code in the text is E_FAIL.
  EXPECT_EQ(2u, trace_.LinesWith(warning).size());
}

// The contact survives although its row alone passes as an exception, so deletion depends on more
// than the row.
TEST_F(SeriesTest, DeleteAllExceptionsKeepsOtherAttachmentsAndSavesNothing) {
  ASSERT_EQ(S_OK, manager_->DeleteAllExceptions());
  EXPECT_EQ((std::set<ULONG>{numbers_.file, numbers_.contact, numbers_.flags_zero}),
            AttachmentNumbers(master_.get()));
  RefPtr<IMessage> saved = Reopen(master_.get());
  // The stored copy still has all six attachments, because the deletions are pending until the
  // caller saves the master.
  EXPECT_EQ(6u, AttachmentNumbers(saved.get()).size());
}

TEST_F(SeriesTest, RowsStayAsReadAtCreation) {
  DateTime first;
  SetUtc(&first, 2024, 3, 7, 9);
  ASSERT_EQ(S_OK, manager_->TryDeleteException(kBerlin, &first));
  EXPECT_EQ(0u, AttachmentNumbers(master_.get()).count(numbers_.first));
  // The deleted attachment is still a row: opening it fails and is skipped.
  EXPECT_EQ(-1, Find(manager_.get(), kBerlin, first, S_FALSE));
  // The count is taken before the next call goes through the same rows. Only the start of the
  // error code is compared, so the store may fail with any code.
  EXPECT_EQ(1u, trace_.LinesWith("Open attachment " + std::to_string(numbers_.first) + " failed with 0x").size());
  EXPECT_EQ(S_FALSE, manager_->TryDeleteException(kBerlin, &first));
  DateTime second;
  SetDate(&second, 2024, 3, 9);
  // Deleting one attachment does not renumber the others, so the rows read earlier still lead to
  // the right ones.
  EXPECT_EQ(numbers_.second, Find(manager_.get(), kBerlin, second));
}

// Both replace times fall in the minute 08:00, at 50 and 10 seconds. The one added first wins
// although it is later in time and further from the start sought.
TEST_F(ExceptionAttachmentTest, FirstMatchInTableOrderWins) {
  RefPtr<IMessage> master = NewMaster();
  const ULONG first = AddEmbedded(master.get(), {afException, kExceptionMessageClass, Ticks(2024, 5, 2, 8, 0, 50)});
  AddEmbedded(master.get(), {afException, kExceptionMessageClass, Ticks(2024, 5, 2, 8, 0, 10)});
  OwnedPtr<ExceptionAttachmentManager> manager = Manager(master.get());
  DateTime start;
  SetUtc(&start, 2024, 5, 2, 8);
  EXPECT_EQ(first, Find(manager.get(), kBerlin, start));
}

// With no rows, finding and deleting one exception report S_FALSE, but deleting all of them is
// S_OK, as there is nothing left to remove.
TEST_F(ExceptionAttachmentTest, MasterWithoutAttachments) {
  RefPtr<IMessage> master = NewMaster();
  OwnedPtr<ExceptionAttachmentManager> manager = Manager(master.get());
  DateTime start;
  SetUtc(&start, 2024, 5, 2, 8);
  EXPECT_EQ(-1, Find(manager.get(), kBerlin, start, S_FALSE));
  EXPECT_EQ(S_FALSE, manager->TryDeleteException(kBerlin, &start));
  EXPECT_EQ(S_OK, manager->DeleteAllExceptions());
}

// Berlin is two hours ahead of UTC in July, so the original 09:00, start 10:00 and end 11:00 are
// 07:00, 08:00 and 09:00 UTC. The start differs from the original so that a mix-up of the two
// would show.
TEST_F(ExceptionAttachmentTest, CreatedExceptionCarriesLocalAndUtcTimes) {
  RefPtr<IMessage> master = NewMaster();
  OwnedPtr<ExceptionAttachmentManager> manager = Manager(master.get());
  DateTime original;
  DateTime start;
  DateTime end;
  SetZoned(&original, kBerlin, 2024, 7, 10, 9);
  SetZoned(&start, kBerlin, 2024, 7, 10, 10);
  SetZoned(&end, kBerlin, 2024, 7, 10, 11);
  RefPtr<IAttach> attach;
  RefPtr<IMessage> message;
  ASSERT_EQ(S_OK, manager->CreateExceptionMessage(kBerlin, &original, &start, &end, attach.Receive(),
                                                  message.Receive()));
  ASSERT_TRUE(attach);
  ASSERT_TRUE(message);

  const auto time_of = [](IMAPIProp* prop, ULONG tag) {
    FILETIME time{};
    EXPECT_EQ(S_OK, GetPropertyTime(prop, tag, &time)) << std::hex << tag;
    return FileTimeToTicks(time);
  };
  const auto long_of = [](IMAPIProp* prop, ULONG tag) {
    // Starts at -1 so that a failed read cannot pass for the expected link ID of 0.
    LONG value = -1;
    EXPECT_EQ(S_OK, GetPropertyLong(prop, tag, &value)) << std::hex << tag;
    return value;
  };
  const auto bool_of = [](IMAPIProp* prop, ULONG tag) {
    bool found = false;
    bool value = false;
    EXPECT_EQ(S_OK, GetPropertyBool(prop, tag, &found, &value)) << std::hex << tag;
    // A property that is absent counts as false, so the checks need it both present and set.
    return found && value;
  };
  // The attachment: the markers and the wall-clock times of the zone.
  EXPECT_TRUE(bool_of(attach.get(), PR_ATTACHMENT_HIDDEN));
  EXPECT_EQ(afException, long_of(attach.get(), PR_ATTACHMENT_FLAGS));
  EXPECT_EQ(static_cast<LONG>(ATTACH_EMBEDDED_MSG), long_of(attach.get(), PR_ATTACH_METHOD));
  EXPECT_EQ(0, long_of(attach.get(), PR_ATTACHMENT_LINKID));
  // The wall-clock hour is stored as it stands: 10:00 here, against 08:00 for the same moment on
  // the message.
  EXPECT_EQ(Ticks(2024, 7, 10, 10), time_of(attach.get(), PR_EXCEPTION_STARTTIME));
  EXPECT_EQ(Ticks(2024, 7, 10, 11), time_of(attach.get(), PR_EXCEPTION_ENDTIME));

  // The message: UTC times.
  char16_t* message_class = nullptr;
  ASSERT_EQ(S_OK, GetPropertyString(message.get(), PR_MESSAGE_CLASS_W, &message_class));
  CoTaskMemStringW class_holder(message_class);
  EXPECT_EQ("IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", Utf16ToUtf8(class_holder.get()));
  EXPECT_EQ(Ticks(2024, 7, 10, 7), time_of(message.get(), tags_->PR_APPOINTMENT_EXCEPTION_REPLACE_TIME));
  EXPECT_TRUE(bool_of(message.get(), tags_->PR_APPOINTMENT_F_EXCEPTIONAL_BODY));
  // All of these hold the new start, the reminder time included, so the reminder has no lead time.
  for (ULONG tag : {tags_->PR_APPOINTMENT_APPOINTMENT_START_WHOLE, tags_->PR_COMMON_COMMON_START, PR_START_DATE,
                    tags_->PR_APPOINTMENT_CLIP_START, tags_->PR_COMMON_REMINDER_TIME}) {
    EXPECT_EQ(Ticks(2024, 7, 10, 8), time_of(message.get(), tag)) << std::hex << tag;
  }
  for (ULONG tag : {tags_->PR_APPOINTMENT_APPOINTMENT_END_WHOLE, tags_->PR_COMMON_COMMON_END, PR_END_DATE,
                    tags_->PR_APPOINTMENT_CLIP_END}) {
    EXPECT_EQ(Ticks(2024, 7, 10, 9), time_of(message.get(), tag)) << std::hex << tag;
  }

  // Nothing was saved: the master in the store has no attachment.
  EXPECT_EQ(0u, AttachmentNumbers(Reopen(master.get()).get()).size());

  // Saved by the caller, the exception is found by a new manager but not by
  // the one that made it, whose rows are those read at its creation.
  ASSERT_EQ(S_OK, message->SaveChanges(0));
  ASSERT_EQ(S_OK, attach->SaveChanges(0));
  ASSERT_EQ(S_OK, master->SaveChanges(KEEP_OPEN_READWRITE));
  EXPECT_EQ(-1, Find(manager.get(), kBerlin, original, S_FALSE));
  LONG number = -1;
  ASSERT_EQ(S_OK, GetPropertyLong(attach.get(), PR_ATTACH_NUM, &number));
  OwnedPtr<ExceptionAttachmentManager> fresh = Manager(Reopen(master.get()).get());
  // The search uses the original start of 09:00 and not the new one of 10:00, because the replace
  // time is what identifies an exception.
  EXPECT_EQ(number, Find(fresh.get(), kBerlin, original));
}

TEST_F(ExceptionAttachmentTest, BadInputIsRefused) {
  RefPtr<IMessage> master = NewMaster();
  ExceptionAttachmentManager* none = nullptr;
  EXPECT_EQ(E_INVALIDARG, ExceptionAttachmentManager::CreateInstance(nullptr, tags_.get(), &none));
  EXPECT_EQ(E_INVALIDARG, ExceptionAttachmentManager::CreateInstance(master.get(), nullptr, &none));
  EXPECT_EQ(E_INVALIDARG, ExceptionAttachmentManager::CreateInstance(master.get(), tags_.get(), nullptr));
  // The refused calls leave the output pointer null, so there is nothing to release.
  EXPECT_EQ(nullptr, none);
  OwnedPtr<ExceptionAttachmentManager> manager = Manager(master.get());

  DateTime start;
  DateTime end;
  DateTime floating;
  SetUtc(&start, 2024, 7, 10, 8);
  SetUtc(&end, 2024, 7, 10, 9);
  // A date-time text without a trailing Z and with no zone given is floating: it names no fixed
  // moment, so it cannot be converted to the zone's wall clock.
  ASSERT_EQ(S_OK, floating.SetRFC2445DateTime(u"20240710T100000", nullptr));
  ASSERT_EQ(DateTime::kFloating, floating.kind());
  RefPtr<IAttach> attach;
  RefPtr<IMessage> message;
  // Makes a valid attachment first, so that each refusal below comes from the one bad argument and
  // not from a missing attachment.
  ASSERT_EQ(S_OK, manager->CreateExceptionMessage(kBerlin, &start, &start, &end, attach.Receive(),
                                                  message.Receive()));
  EXPECT_EQ(E_INVALIDARG, manager->UpdateAttachmentProperties(kBerlin, &floating, &end, attach.get()));
  EXPECT_EQ(E_INVALIDARG, manager->UpdateAttachmentProperties(kBerlin, &start, &floating, attach.get()));
  EXPECT_EQ(E_INVALIDARG, manager->UpdateAttachmentProperties(nullptr, &start, &end, attach.get()));
  EXPECT_EQ(E_INVALIDARG, manager->UpdateAttachmentProperties(kBerlin, nullptr, &end, attach.get()));
  EXPECT_EQ(E_INVALIDARG, manager->UpdateAttachmentProperties(kBerlin, &start, &end, nullptr));
  // A later update moves the times that are on the attachment.
  DateTime moved;
  SetUtc(&moved, 2024, 7, 10, 12);
  // Equal start and end are accepted. 12:00 UTC becomes 14:00 in Berlin's summer time, replacing
  // the 10:00 written at creation.
  ASSERT_EQ(S_OK, manager->UpdateAttachmentProperties(kBerlin, &moved, &moved, attach.get()));
  FILETIME time{};
  ASSERT_EQ(S_OK, GetPropertyTime(attach.get(), PR_EXCEPTION_STARTTIME, &time));
  EXPECT_EQ(Ticks(2024, 7, 10, 14), FileTimeToTicks(time));

  EXPECT_EQ(E_INVALIDARG, manager->SetNewAttachmentProperties(nullptr));
  EXPECT_EQ(E_INVALIDARG, manager->SetNewMessageProperties(kBerlin, nullptr, &start, &start, &end));
  EXPECT_EQ(E_INVALIDARG, manager->TryFindException(nullptr, &start, attach.Receive(), message.Receive()));
  EXPECT_EQ(E_INVALIDARG, manager->TryFindException(kBerlin, nullptr, attach.Receive(), message.Receive()));
  EXPECT_EQ(E_INVALIDARG, manager->TryFindException(kBerlin, &start, nullptr, message.Receive()));
  EXPECT_EQ(E_INVALIDARG, manager->TryDeleteException(kBerlin, nullptr));
  EXPECT_EQ(E_INVALIDARG, manager->CreateExceptionMessage(kBerlin, &start, &start, &end, nullptr, message.Receive()));
  // Preset to true, so the check below proves that the refusal clears the output.
  bool is_exception = true;
  EXPECT_EQ(E_INVALIDARG, ExceptionAttachmentManager::IsRowCalendarException(nullptr, &is_exception));
  EXPECT_FALSE(is_exception);
}

TEST(ExceptionRowTest, RowsThatAreExceptions) {
  struct Case {
    const char* name;
    std::vector<SPropValue> values;
    bool expected;
  };
  // Value is a union, so writing the long member also sets the error code of a PT_ERROR value.
  const auto value = [](ULONG tag, LONG number) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = number;
    return v;
  };
  const SPropValue num = value(PR_ATTACH_NUM, 3);
  const SPropValue embedded = value(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
  // A MAPI table reports a property that a row lacks in this way: the tag keeps its ID but has the
  // type PT_ERROR, and the value holds the reason.
  const SPropValue missing = value(CHANGE_PROP_TYPE(PR_ATTACHMENT_FLAGS, PT_ERROR), MAPI_E_NOT_FOUND);
  // The columns must come as number, method, flags. A short or reordered row is not an error but
  // simply no exception, and 0x5 is refused because it lacks the afException bit.
  const Case cases[] = {
      {"flags missing", {num, embedded, missing}, true},
      {"afException", {num, embedded, value(PR_ATTACHMENT_FLAGS, afException)}, true},
      {"flags 0", {num, embedded, value(PR_ATTACHMENT_FLAGS, 0)}, false},
      {"other flag bits", {num, embedded, value(PR_ATTACHMENT_FLAGS, 0x5)}, false},
      {"by value", {num, value(PR_ATTACH_METHOD, 1), missing}, false},
      {"two columns", {num, embedded}, false},
      {"columns swapped", {embedded, num, missing}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SRow row{};
    row.cValues = static_cast<ULONG>(c.values.size());
    // The row only borrows the values, which stay owned by the case; the cast is needed because
    // SRow holds a non-const pointer.
    row.lpProps = const_cast<SPropValue*>(c.values.data());
    // Starts as the opposite of the expected answer, so a call that never writes its output fails
    // the check.
    bool is_exception = !c.expected;
    ASSERT_EQ(S_OK, ExceptionAttachmentManager::IsRowCalendarException(&row, &is_exception));
    EXPECT_EQ(c.expected, is_exception);
  }
}

}  // namespace
}  // namespace mapiprops
