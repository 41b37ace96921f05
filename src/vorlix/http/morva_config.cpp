/*
 * Reads the transport's troubleshooting values from the current user's registry, with a fallback
 * for each that is missing. GetWinHttpTimeouts loads its values together into one Timeouts object
 * on first use and afterwards copies from it, while the other getters go to the registry on each
 * call. Of those, only the throttling switch remembers what it read, in an atomic. Unexpected read
 * errors are traced and otherwise ignored, except in GetHttpThrottlingEnabled, which returns them.
 */
#include "vorlix/http/morva_config.h"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/registry_dword.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/transport/product_registry_key.h"

namespace {

constexpr const char16_t* kSmallSendSizeBytes = kSmallSendSizeSetting.value_name;
constexpr const char16_t* kHttpThrottlingEnabled = kHttpThrottlingEnabledSetting.value_name;
constexpr const char16_t* kUseLegacyContactsApi = kUseLegacyContactsApiSetting.value_name;

// A timeout setting's default in milliseconds.
constexpr int32_t Milliseconds(const KnownSetting& seconds) {
  // The product is formed in int32, so a default may be at most 2147483 seconds.
  return static_cast<int32_t>(seconds.default_dword) * 1000;
}

enum class Unit { kMilliseconds, kBytes };

// Starts out with the defaults, so a setting that is missing or unreadable needs no handling of
// its own: its field just stays. The once_flag sits beside the values it guards, so a new object
// can be loaded anew.
struct Timeouts {
  std::once_flag loaded;
  int32_t resolve_ms = Milliseconds(kResolveTimeoutSetting);
  int32_t connect_ms = Milliseconds(kConnectTimeoutSetting);
  int32_t send_ms = Milliseconds(kSendTimeoutSetting);
  int32_t small_send_ms = Milliseconds(kSmallSendTimeoutSetting);
  int32_t receive_ms = Milliseconds(kReceiveTimeoutSetting);
  int32_t receive_headers_ms = Milliseconds(kReceiveHeadersTimeoutSetting);
  int32_t small_send_size_bytes = static_cast<int32_t>(kSmallSendSizeSetting.default_dword);
};

// Replaced only by ResetForTesting, when no other thread uses the settings.
std::unique_ptr<Timeouts> g_timeouts = std::make_unique<Timeouts>();
// The last value read successfully. Callers read and write it without a lock, hence the atomic;
// relaxed order is enough because no other data is published through it.
std::atomic<bool> g_throttling_enabled{kHttpThrottlingEnabledSetting.default_dword != 0};

// Only the upper end is checked, since the values passed in come from a DWORD and cannot be
// negative. 3000000 seconds are 3000000000 ms and come back as 2147483647.
int32_t ClampToInt32(int64_t value) {
  return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(value);
}

// One setting under "...\Other": seconds become milliseconds, bytes stay.
HRESULT LoadSetting(const char* function, const char16_t* value_name, Unit unit, int32_t* value) {
  DWORD stored = 0;
  const DWORD error = RegGetDwordValue(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, value_name, &stored);
  const char16_t* unit_text = unit == Unit::kMilliseconds ? u"ms" : u"bytes";
  // The milliseconds are formed in 64 bits; in a DWORD the product would wrap from 4294968 seconds
  // on, and the clamp would see a small, wrong number.
  if (error == ERROR_SUCCESS) {
    *value = ClampToInt32(unit == Unit::kMilliseconds ? static_cast<int64_t>(stored) * 1000 : stored);
    TRACE_LINE(function, TRACE_LEVEL_ALWAYS, TRACE_CAT_SYNC, u"Loaded value '%s' from the registry, setting to %d %s.",
               value_name, *value, unit_text);
  } else if (error != ERROR_FILE_NOT_FOUND) {
    // *value still holds what the caller put there, and that is what the trace prints as the
    // default. A missing value does not get here and leaves no trace.
    TRACE_LINE(function, TRACE_LEVEL_WARNING, TRACE_CAT_SYNC,
               u"Failed to load value '%s' from key 'HKCU\\%s' with error 0x%08x, using default value (%d %s).",
               value_name, kOtherSettingsRegistryKey, HRESULT_FROM_WIN32(error), *value, unit_text);
  }
  // A read error ends in the trace above, so callers cannot tell from the result whether the value
  // was loaded.
  return S_OK;
}

// Runs inside call_once. The results are ignored because a failed read leaves the field at its
// default. The size goes straight to LoadSetting, as LoadTimeout would multiply it by 1000.
void LoadTimeouts(Timeouts* timeouts) {
  MorvaConfig::LoadTimeout(kResolveTimeoutSetting.value_name, &timeouts->resolve_ms);
  MorvaConfig::LoadTimeout(kConnectTimeoutSetting.value_name, &timeouts->connect_ms);
  MorvaConfig::LoadTimeout(kSendTimeoutSetting.value_name, &timeouts->send_ms);
  MorvaConfig::LoadTimeout(kSmallSendTimeoutSetting.value_name, &timeouts->small_send_ms);
  MorvaConfig::LoadTimeout(kReceiveTimeoutSetting.value_name, &timeouts->receive_ms);
  MorvaConfig::LoadTimeout(kReceiveHeadersTimeoutSetting.value_name, &timeouts->receive_headers_ms);
  LoadSetting("MorvaConfig::GetWinHttpTimeouts", kSmallSendSizeBytes, Unit::kBytes, &timeouts->small_send_size_bytes);
}

}  // namespace

HRESULT MorvaConfig::LoadTimeout(const char16_t* value_name, int32_t* milliseconds) {
  FRAME_BEGIN("MorvaConfig::LoadTimeout", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(value_name != nullptr && milliseconds != nullptr);
  FRAME_CHECK_HR(LoadSetting("MorvaConfig::LoadTimeout", value_name, Unit::kMilliseconds, milliseconds));
  FRAME_RETURN();
}

HRESULT MorvaConfig::GetWinHttpTimeouts(int32_t* resolve_ms, int32_t* connect_ms, int32_t* send_ms,
                                        int32_t* small_send_ms, int32_t* small_send_size_bytes, int32_t* receive_ms,
                                        int32_t* receive_headers_ms) {
  FRAME_BEGIN("MorvaConfig::GetWinHttpTimeouts", TRACE_CAT_SYNC);
  // Every out that is given is zeroed before the check, so a call that fails over one null pointer
  // leaves no stale numbers in the others.
  int32_t* const outs[] = {resolve_ms, connect_ms, send_ms, small_send_ms, small_send_size_bytes, receive_ms,
                           receive_headers_ms};
  bool all_given = true;
  for (int32_t* out : outs) {
    if (out != nullptr) *out = 0;
    all_given = all_given && out != nullptr;
  }
  FRAME_CHECK_ARG(all_given);
  Timeouts* timeouts = g_timeouts.get();
  // Concurrent first callers wait here until the one load has finished, so the copies below read
  // complete values without a lock.
  std::call_once(timeouts->loaded, LoadTimeouts, timeouts);
  *resolve_ms = timeouts->resolve_ms;
  *connect_ms = timeouts->connect_ms;
  *send_ms = timeouts->send_ms;
  *small_send_ms = timeouts->small_send_ms;
  *small_send_size_bytes = timeouts->small_send_size_bytes;
  *receive_ms = timeouts->receive_ms;
  *receive_headers_ms = timeouts->receive_headers_ms;
  FRAME_RETURN();
}

HRESULT MorvaConfig::GetHttpThrottlingEnabled(bool* enabled) {
  FRAME_BEGIN("MorvaConfig::GetHttpThrottlingEnabled", TRACE_CAT_SYNC);
  if (enabled != nullptr) *enabled = false;
  FRAME_CHECK_ARG(enabled != nullptr);
  DWORD value = 0;
  const DWORD error = RegGetDwordValue(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, kHttpThrottlingEnabled,
                                       &value);
  // After a 0 has been read and the value is then deleted, the answer stays false. Another read
  // error leaves the remembered switch alone and returns with *enabled false.
  if (error == ERROR_SUCCESS) {
    g_throttling_enabled.store(value != 0, std::memory_order_relaxed);
  } else if (error != ERROR_FILE_NOT_FOUND) {
    FRAME_FAIL(HRESULT_FROM_WIN32(error));
  }
  *enabled = g_throttling_enabled.load(std::memory_order_relaxed);
  FRAME_RETURN();
}

uint32_t MorvaConfig::GetUnreachableWaitMinutes() {
  DWORD value = 0;
  const DWORD error = RegGetDwordValue(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey,
                                       kUnreachableWaitMinutesSetting.value_name, &value);
  // A stored 0 falls through to the default without a trace, because the read itself succeeded.
  if (error == ERROR_SUCCESS && value != 0) return value;
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
    TRACE_LINE("MorvaConfig::GetUnreachableWaitMinutes", TRACE_LEVEL_WARNING, TRACE_CAT_NETWORK,
               u"SHRegGetValueW (%s:%s) failed with 0x%.8x", kOtherSettingsRegistryKey,
               kUnreachableWaitMinutesSetting.value_name, HRESULT_FROM_WIN32(error));
  }
  return kUnreachableWaitMinutesSetting.default_dword;
}

bool MorvaConfig::IsLegacyContactsAPIEnabled() {
  DWORD value = 0;
  const DWORD error = RegGetDwordValue(RegistryRoot::kCurrentUser, kContactsSyncRegistryKey, kUseLegacyContactsApi,
                                       &value);
  // The fallback is the literal false below; the setting's default_dword is not consulted.
  if (error == ERROR_SUCCESS) return value != 0;
  if (error != ERROR_FILE_NOT_FOUND) {
    TRACE_LINE("MorvaConfig::IsLegacyContactsAPIEnabled", TRACE_LEVEL_WARNING, TRACE_CAT_STORE,
               u"SHRegGetValueW (%s:%s) failed with 0x%.8x", kContactsSyncRegistryKey, kUseLegacyContactsApi,
               HRESULT_FROM_WIN32(error));
  }
  return false;
}

// The new Timeouts brings an unused once_flag, which makes the next GetWinHttpTimeouts read the
// registry again.
void MorvaConfig::ResetForTesting() {
  g_timeouts = std::make_unique<Timeouts>();
  g_throttling_enabled.store(kHttpThrottlingEnabledSetting.default_dword != 0, std::memory_order_relaxed);
}
