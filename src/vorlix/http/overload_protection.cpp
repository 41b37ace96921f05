/*
 * Decides when requests must pause because a service shows signs of overload. NetworkThrottling
 * stores the time of each event in a ring; once enough of them lie within the window, BackOff
 * moves protected_until_ ahead and works out the next delay. The overload entries feed it from
 * HTTP statuses, where a good answer resets it, and the exponential one replaces how the delay
 * grows. NetworkRequestThrottling applies the protection to chosen verbs only.
 */
#include "vorlix/http/overload_protection.h"

#include <cmath>
#include <limits>

#include "platform/random_source.h"
#include "platform/registry_dword.h"
#include "platform/system_time.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_verbs.h"
#include "vorlix/transport/product_registry_key.h"

namespace {

constexpr const char16_t* kDisableOverloadProtection = kDisableOverloadProtectionSetting.value_name;

// Events past this many thresholds use the largest ring.
constexpr uint32_t kLargestRingThreshold = NetworkThrottling::kRingSlots - 1;

// One slot stays free, because head_ == tail_ means an empty ring: counting up to a threshold of
// 20 takes 21 slots. A threshold of 0 also gets the largest ring.
uint32_t RingCapacity(uint32_t threshold) {
  return threshold >= 1 && threshold <= kLargestRingThreshold ? threshold + 1 : NetworkThrottling::kRingSlots;
}

const char16_t* NotText(bool on) { return on ? u"" : u" not"; }

}  // namespace

NetworkThrottling::NetworkThrottling(int64_t window_seconds, uint32_t event_threshold, int64_t initial_delay_seconds,
                                     double multiplier, int64_t maximum_delay_seconds)
    : window_(window_seconds),
      event_threshold_(event_threshold),
      initial_delay_(initial_delay_seconds),
      multiplier_(multiplier),
      current_delay_(initial_delay_seconds),
      maximum_delay_(maximum_delay_seconds),
      capacity_(RingCapacity(event_threshold)) {
  // Reset is virtual, but a derived part does not exist yet: the base one runs.
  NetworkThrottling::Reset();
  // The switch is read here, at construction; recording events and asking for the state do not
  // read it again.
  LoadOverloadProtectionRegistrySetting();
}

NetworkThrottling::~NetworkThrottling() = default;

// Seconds since the Unix epoch, by the system's wall clock. Window, delays and protected_until_
// use the same unit.
int64_t NetworkThrottling::Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>(FileTimeToTicks(now) / kTicksPerSecond) -
         static_cast<int64_t>(kUnixEpochTicks / kTicksPerSecond);
}

// Does not look at disabled_, so it can give a time above 0 while ProtectionIsOn answers false.
uint32_t NetworkThrottling::GetSecondsRemaining() {
  const int64_t remaining = protected_until_ - Now();
  if (remaining <= 0) return 0;
  return remaining > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())
             ? std::numeric_limits<uint32_t>::max()
             : static_cast<uint32_t>(remaining);
}

// The new event is stored before the count, so it counts itself. When tail_ catches up with head_
// the ring is full, and head_ moves on, which drops the oldest event.
HRESULT NetworkThrottling::RecordEvent() {
  ring_[tail_] = Now();
  tail_ = (tail_ + 1) % capacity_;
  if (tail_ == head_) head_ = (head_ + 1) % capacity_;
  if (ShouldBackOff()) BackOff();
  return S_OK;
}

// Equal indexes empty the ring; the old times stay in the slots but are not counted.
// last_reported_state_ is kept, so that the next report can trace the end of a protection.
void NetworkThrottling::Reset() {
  current_delay_ = initial_delay_;
  protected_until_ = 0;
  head_ = 0;
  tail_ = 0;
}

bool NetworkThrottling::ProtectionIsOn() { return !disabled_ && Now() < protected_until_; }

bool NetworkThrottling::ShouldBackOff() {
  const int64_t now = Now();
  // While a protection runs, each further event leads to another BackOff, whatever the count is.
  if (now < protected_until_) return true;
  // Events lie in order of arrival, so the loop can stop at the first one inside the window. With
  // a window of 600 and now at 1000, times up to and including 400 are dropped.
  const int64_t oldest_counted = now - window_;
  while (head_ != tail_ && ring_[head_] <= oldest_counted) head_ = (head_ + 1) % capacity_;
  return event_count() >= event_threshold_;
}

void NetworkThrottling::BackOff() {
  const int64_t now = Now();
  // A protection that has run out starts afresh from now; a running one is extended from its end,
  // so delays add up.
  if (protected_until_ < now) protected_until_ = now;
  // For a random number from 0 to 99 the factor lies between 0.5 and 0.995, so jitter only
  // shortens the delay.
  const double jitter_factor = jitter_ ? static_cast<double>(RandomBelow(100)) / 200.0 + 0.5 : 1.0;
  protected_until_ += static_cast<int64_t>(static_cast<double>(current_delay_) * jitter_factor);
  // Prepares the next delay; the one just applied was the old value. With 600 s, multiplier 4.0,
  // no addend and a maximum of 3600 s, the delays are 600, 2400 and then 3600 instead of 9600.
  current_delay_ = static_cast<int64_t>(static_cast<double>(current_delay_) * multiplier_) + delay_addend_;
  if (maximum_delay_ != kNoMaximumDelay && current_delay_ > maximum_delay_) current_delay_ = maximum_delay_;
}

// The base class does not count network failures; the exponential entry records them as ordinary
// events.
HRESULT NetworkThrottling::RecordNetworkFailure() { return E_NOTIMPL; }

void NetworkThrottling::LoadOverloadProtectionRegistrySetting() {
  DWORD value = 0;
  const DWORD error = RegGetDwordValue(RegistryRoot::kCurrentUser, kDisableOverloadProtectionSetting.key_path,
                                       kDisableOverloadProtection, &value);
  // When disabled, ProtectionIsOn answers false, but events are still recorded and delays still
  // worked out.
  if (error == ERROR_SUCCESS) {
    disabled_ = value != 0;
    if (disabled_) {
      TRACE_LINE("NetworkThrottling::LoadOverloadProtectionRegistrySetting", TRACE_LEVEL_WARNING, TRACE_CAT_NETWORK,
                 u"Overload protection is disabled by the registry value '%s'", kDisableOverloadProtection);
    }
  } else if (error != ERROR_FILE_NOT_FOUND) {
    TRACE_LINE("NetworkThrottling::LoadOverloadProtectionRegistrySetting", TRACE_LEVEL_WARNING, TRACE_CAT_NETWORK,
               u"Failed to read the registry value '%s' with error 0x%08x, overload protection stays enabled",
               kDisableOverloadProtection, HRESULT_FROM_WIN32(error));
  }
}

// Traces changes only, so asking before every request does not fill the log. The state is handed
// back for the caller to return.
bool NetworkThrottling::ReportProtectionState(bool on) {
  if (on != last_reported_state_) {
    TRACE_LINE("NetworkThrottling::ProtectionIsOn", TRACE_LEVEL_ALWAYS, TRACE_CAT_NETWORK,
               u"Throttled state changed from%s throttled to%s throttled", NotText(last_reported_state_),
               NotText(on));
    last_reported_state_ = on;
  }
  return on;
}

// Twenty events within 600 s start a first delay of 600 s.
OverloadProtectionEntry::OverloadProtectionEntry() : OverloadProtectionEntry(600, 20, 600, 4.0, 3600) {}

OverloadProtectionEntry::OverloadProtectionEntry(int64_t window_seconds, uint32_t event_threshold,
                                                 int64_t initial_delay_seconds, double multiplier,
                                                 int64_t maximum_delay_seconds)
    : NetworkThrottling(window_seconds, event_threshold, initial_delay_seconds, multiplier, maximum_delay_seconds) {}

HRESULT OverloadProtectionEntry::RecordHTTP(uint32_t status, bool from_front_end_server, bool* throttling_event) {
  FRAME_BEGIN("OverloadProtectionEntry::RecordHTTP", TRACE_CAT_NETWORK);
  if (throttling_event != nullptr) *throttling_event = false;
  FRAME_CHECK_ARG(throttling_event != nullptr);
  const bool throttled = status == 429 || status == 500 || status == 503 || (status == 502 && from_front_end_server);
  if (throttled) {
    FRAME_CHECK_HR(RecordEvent());
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Recording throttling event for HTTP response: %d%s", static_cast<int>(status),
                from_front_end_server ? u" from Tavik" : u"");
    *throttling_event = true;
  } else if (status >= 100) {
    // Any other status from 100 up ends the protection and forgets the events, a 404 as well as a
    // 200. A status below 100, such as 0, changes nothing.
    Reset();
  }
  FRAME_RETURN();
}

bool OverloadProtectionEntry::ProtectionIsOn() { return ReportProtectionState(NetworkThrottling::ProtectionIsOn()); }

// The multiplier of 0.0 plays no part in this class's BackOff, which doubles the delay by
// shifting.
ExponentialOverloadProtectionEntry::ExponentialOverloadProtectionEntry(uint32_t event_count)
    : OverloadProtectionEntry(600, event_count, 2, 0.0, 600) {}

// The shift count must go back with the rest, or the next BackOff would start from a long delay
// instead of 2 s.
void ExponentialOverloadProtectionEntry::Reset() {
  NetworkThrottling::Reset();
  back_off_count_ = 0;
}

void ExponentialOverloadProtectionEntry::BackOff() {
  // This variant always has a cap (600 s), so the count never shifts past it.
  const int64_t jitter = jitter_ ? static_cast<int64_t>(RandomBelow(2)) : 0;
  // Starting from 2 s the delays are 2, 4, 8 and so on up to 512; the next would be 1024 and
  // becomes 600. The count then stays at 9.
  int64_t delay = initial_delay_ << back_off_count_;
  if (delay >= maximum_delay_) {
    delay = maximum_delay_;
  } else {
    ++back_off_count_;
  }
  current_delay_ = delay;
  // Measured from now and not from the old end, so delays do not add up as in the base class.
  // Jitter comes on top of the maximum.
  protected_until_ = Now() + delay + jitter;
}

HRESULT ExponentialOverloadProtectionEntry::RecordNetworkFailure() { return RecordEvent(); }

// A thousand events within 3600 s start a delay of 600 s, with a multiplier of 2.0 and a maximum
// of 7200 s.
NetworkRequestThrottling::NetworkRequestThrottling(uint32_t throttled_verbs)
    : NetworkThrottling(3600, 1000, 600, 2.0, 7200), throttled_verbs_(throttled_verbs) {}

bool NetworkRequestThrottling::IsThrottledVerb(const char16_t* verb) const {
  uint32_t bit = 0;
  if (HttpVerbIs(verb, kHttpVerbPut)) {
    bit = kThrottleVerbPut;
  } else if (HttpVerbIs(verb, kHttpVerbPost)) {
    bit = kThrottleVerbPost;
  } else if (HttpVerbIs(verb, kHttpVerbGet)) {
    bit = kThrottleVerbGet;
  } else if (HttpVerbIs(verb, kHttpVerbDelete)) {
    bit = kThrottleVerbDelete;
  }
  // Other verbs, PATCH and null included, leave the bit at 0 and are not throttled whatever the
  // mask holds.
  return (throttled_verbs_ & bit) != 0;
}

bool NetworkRequestThrottling::ProtectionIsOn(const char16_t* verb) {
  // The verb matters only here; RecordEvent counts events without knowing it.
  return ReportProtectionState(IsThrottledVerb(verb) && NetworkThrottling::ProtectionIsOn());
}
