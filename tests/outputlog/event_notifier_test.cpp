// Progress events reach every registered listener, in order, unchanged.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "migration/engine/migration_event_notifier.h"
#include "utilities/core/holders.h"

namespace {

// Checks how events pass from a notifier to its listeners. Each RecordingListener appends its name
// and the event number to a log that the test owns; two listeners may share one log, so the order
// of calls across them shows as a single sequence. The log is held by plain pointer and has to
// outlive the last event sent. The tests keep their listeners alive through their own RefPtr while
// events are sent.
class RecordingListener : public IMigrationEventListener {
 public:
  explicit RecordingListener(std::vector<std::pair<std::string, unsigned>>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  HRESULT Notify(unsigned event_id, const void* data) override {
    log_->emplace_back(name_, event_id);
    last_data_ = data;
    return E_FAIL;  // ignored by the notifier
  }
  const void* last_data_ = nullptr;

 private:
  std::vector<std::pair<std::string, unsigned>>* log_;
  std::string name_;
};

TEST(EventNotifierTest, CreationAndRegistrationCheckTheirArguments) {
  EXPECT_EQ(EventNotifier::CreateInstance(nullptr), E_INVALIDARG);
  RefPtr<EventNotifier> notifier;
  ASSERT_EQ(EventNotifier::CreateInstance(notifier.Receive()), S_OK);
  EXPECT_EQ(notifier->Register(nullptr), E_INVALIDARG);
}

TEST(EventNotifierTest, ANotifierWithoutListenersAcceptsEveryEvent) {
  RefPtr<EventNotifier> notifier;
  ASSERT_EQ(EventNotifier::CreateInstance(notifier.Receive()), S_OK);
  // Without listeners no number is refused, neither 0 nor the largest unsigned value.
  for (unsigned id : {0u, 6u, 24u, 25u, 99u, 0xFFFFFFFFu}) EXPECT_EQ(notifier->NotifyAll(id), S_OK);
  EXPECT_EQ(notifier->NotifyAll(6, u"Inbox"), S_OK);
}

TEST(EventNotifierTest, ListenersGetEachEventInRegistrationOrderAsRegistered) {
  std::vector<std::pair<std::string, unsigned>> log;
  RefPtr<RecordingListener> a(new RecordingListener(&log, "a"));
  RefPtr<RecordingListener> b(new RecordingListener(&log, "b"));
  RefPtr<EventNotifier> notifier;
  ASSERT_EQ(EventNotifier::CreateInstance(notifier.Receive()), S_OK);
  ASSERT_EQ(notifier->Register(a.get()), S_OK);
  ASSERT_EQ(notifier->Register(b.get()), S_OK);
  ASSERT_EQ(notifier->Register(a.get()), S_OK);  // twice: every event twice
  // The list holds no counted reference.
  EXPECT_EQ(a->GetRefCount(), 1);

  const char16_t folder[] = u"Inbox";
  // Notify answers E_FAIL each time, yet S_OK is expected here and the listeners after the first
  // must still be called.
  EXPECT_EQ(notifier->NotifyAll(6, folder), S_OK);
  EXPECT_EQ(notifier->NotifyAll(99), S_OK);
  const std::vector<std::pair<std::string, unsigned>> expected = {{"a", 6}, {"b", 6}, {"a", 6},
                                                                   {"a", 99}, {"b", 99}, {"a", 99}};
  EXPECT_EQ(log, expected);
  // The event sent last, 99, carried no data, so null has replaced the folder pointer kept from
  // event 6.
  EXPECT_EQ(b->last_data_, nullptr);
  ASSERT_EQ(notifier->NotifyAll(7, folder), S_OK);
  // Compares addresses, not text: the listener must get the sender's own pointer.
  EXPECT_EQ(b->last_data_, folder);
}

TEST(EventNotifierTest, ManyListenersGrowTheList) {
  std::vector<std::pair<std::string, unsigned>> log;
  RefPtr<RecordingListener> listener(new RecordingListener(&log, "x"));
  RefPtr<EventNotifier> notifier;
  ASSERT_EQ(EventNotifier::CreateInstance(notifier.Receive()), S_OK);
  // Registering one listener again adds another entry, so a single event must give 100 log lines.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(notifier->Register(listener.get()), S_OK);
  ASSERT_EQ(notifier->NotifyAll(25), S_OK);
  EXPECT_EQ(log.size(), 100u);
}

}  // namespace
