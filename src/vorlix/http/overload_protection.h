// Back-off windows of the HTTP client: overload protection, fed with every
// response status, refuses all requests for a while after enough throttling
// answers; request throttling counts the requests of chosen verbs and refuses
// those verbs after too many within an hour. Both are NetworkThrottling: a
// ring of recent event times, a count threshold over a sliding window and a
// protection end that each back-off pushes further, by a delay that grows up
// to a cap. Times are Unix seconds of the process clock (SystemClock); jitter
// draws come from the process-wide random source.
//
// Each object belongs to one HTTP client and is used on the thread that runs
// its requests, so it keeps no lock.
#pragma once

#include <array>
#include <cstdint>

#include "platform/hresult.h"

class NetworkThrottling {
 public:
  // A maximum delay of kNoMaximumDelay means no cap.
  static constexpr int64_t kNoMaximumDelay = -1;
  // Slots of the event ring; one always stays free.
  static constexpr uint32_t kRingSlots = 1001;

  NetworkThrottling(int64_t window_seconds, uint32_t event_threshold, int64_t initial_delay_seconds,
                    double multiplier, int64_t maximum_delay_seconds);
  virtual ~NetworkThrottling();
  NetworkThrottling(const NetworkThrottling&) = delete;
  NetworkThrottling& operator=(const NetworkThrottling&) = delete;

  // Seconds until protection ends; 0 when it is not running. Reported also
  // when the registry switch disabled refusals.
  virtual uint32_t GetSecondsRemaining();
  // Records an event now and backs off when the window holds enough events.
  virtual HRESULT RecordEvent();
  // Ends protection, empties the ring and restores the initial delay.
  virtual void Reset();
  // Whether requests are refused now: false when disabled by the registry
  // switch, else now < protected until.
  virtual bool ProtectionIsOn();
  virtual void BackOff();
  // True while protection runs (every event extends it), or when the window
  // holds at least the threshold of events; drops events that aged out.
  virtual bool ShouldBackOff();
  // A request failed without an answer; ignored (E_NOTIMPL) unless a variant
  // counts it.
  virtual HRESULT RecordNetworkFailure();

  // Reads "DisableOverloadProtection" (a DWORD, or four binary bytes read
  // little-endian): absent keeps protection on, non-zero disables refusals,
  // another read error is traced and keeps protection on.
  void LoadOverloadProtectionRegistrySetting();

  uint32_t event_count() const { return (tail_ + capacity_ - head_) % capacity_; }
  uint32_t ring_capacity() const { return capacity_; }
  int64_t current_delay() const { return current_delay_; }
  int64_t protected_until() const { return protected_until_; }
  bool disabled() const { return disabled_; }

 protected:
  static int64_t Now();
  // The base protection test, then the state-change trace when the answer
  // differs from the last one reported.
  bool ReportProtectionState(bool on);

  bool last_reported_state_ = false;
  int64_t window_;
  uint32_t event_threshold_;
  int64_t initial_delay_;
  double multiplier_;
  int64_t delay_addend_ = 0;
  int64_t current_delay_;
  int64_t protected_until_ = 0;
  bool jitter_ = true;
  int64_t maximum_delay_;
  uint32_t capacity_;
  uint32_t head_ = 0;
  uint32_t tail_ = 0;
  std::array<int64_t, kRingSlots> ring_{};
  bool disabled_ = false;
};

// Overload protection with multiplicative back-off: 20 throttling answers
// within 600 seconds protect for 600 seconds (x jitter), then 2400, then 3600.
class OverloadProtectionEntry : public NetworkThrottling {
 public:
  OverloadProtectionEntry();

  // Feeds one response: 429, 500, 503, or 502 from the front-end server, is a
  // throttling event (*throttling_event true); any other status from 100 up
  // ends protection; a status below 100 changes nothing.
  HRESULT RecordHTTP(uint32_t status, bool from_front_end_server, bool* throttling_event);
  bool ProtectionIsOn() override;

 protected:
  OverloadProtectionEntry(int64_t window_seconds, uint32_t event_threshold, int64_t initial_delay_seconds,
                          double multiplier, int64_t maximum_delay_seconds);
};

// Overload protection with exponential back-off: each back-off protects for
// 2, 4, 8, ... up to 600 seconds (+ 0 or 1 second of jitter) counted from
// now; network failures count as events.
class ExponentialOverloadProtectionEntry : public OverloadProtectionEntry {
 public:
  explicit ExponentialOverloadProtectionEntry(uint32_t event_count);

  void Reset() override;
  void BackOff() override;
  HRESULT RecordNetworkFailure() override;

  int64_t back_off_count() const { return back_off_count_; }

 private:
  int64_t back_off_count_ = 0;
};

// Verb bits of request throttling.
constexpr uint32_t kThrottleVerbPut = 1;
constexpr uint32_t kThrottleVerbPost = 4;
constexpr uint32_t kThrottleVerbGet = 8;
constexpr uint32_t kThrottleVerbDelete = 16;

// Request throttling: 1000 requests of the throttled verbs within an hour
// protect those verbs for 600 seconds (x jitter), then 1200, ... up to 7200.
// Answers never reset it; its events only age out.
class NetworkRequestThrottling : public NetworkThrottling {
 public:
  explicit NetworkRequestThrottling(uint32_t throttled_verbs);

  using NetworkThrottling::ProtectionIsOn;
  // Whether a request of the verb is refused now.
  bool ProtectionIsOn(const char16_t* verb);
  // Whether the verb's bit is in the mask (verbs without a bit never are).
  bool IsThrottledVerb(const char16_t* verb) const;

  uint32_t throttled_verbs() const { return throttled_verbs_; }

 private:
  uint32_t throttled_verbs_;
};
