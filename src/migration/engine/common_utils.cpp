/*
 * Forms the run's time stamp and a user's address as new strings that the caller takes over, and
 * tests addresses against one process-wide domain. Both kinds of text are built in a local holder
 * and detached only at the end, so a failure leaves the caller's pointer null. The domain is an
 * atomic pointer, which the test reads and the setter swaps without a lock.
 */
#include "migration/engine/common_utils.h"

#include <atomic>
#include <string_view>

#include "platform/sync.h"
#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Borrowed, never copied: a replacing text must outlive every call that may still read it.
std::atomic<const char16_t*> g_resource_calendar_domain{kDefaultResourceCalendarDomain};

}  // namespace

HRESULT GetTimeAsStringWithPid(const SYSTEMTIME& time, char16_t** out) {
  FRAME_BEGIN("GetTimeAsStringWithPid", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(text.Format(u"%4d-%02d-%02d-%02d-%02d-%02d-p%d", time.wYear, time.wMonth, time.wDay, time.wHour,
                             time.wMinute, time.wSecond, static_cast<int>(GetCurrentProcessId())));
  *out = text.Detach();
  FRAME_RETURN();
}

HRESULT GetCurrentTimeAsStringWithPid(char16_t** out) {
  FRAME_BEGIN("GetCurrentTimeAsStringWithPid", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  SYSTEMTIME now;
  FRAME_CHECK_HR(GetLocalSystemTime(&now));
  FRAME_CHECK_HR(GetTimeAsStringWithPid(now, out));
  FRAME_RETURN();
}

HRESULT GetEmailFromUserAndDomain(const char16_t* user, const char16_t* domain, char16_t** out) {
  FRAME_BEGIN("GetEmailFromUserAndDomain", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(user != nullptr && user[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW text;
  if (IsValidEmailAddress(user)) {
    FRAME_CHECK_HR(text.Assign(user));
  } else {
    FRAME_CHECK_ARG(domain != nullptr && domain[0] != u'\0');
    FRAME_CHECK_HR(text.Format(u"%s@%s", user, domain));
  }
  *out = text.Detach();
  FRAME_RETURN();
}

bool IsResourceCalendarAddress(const char16_t* address) {
  if (address == nullptr) return false;
  const std::u16string_view domain(g_resource_calendar_domain.load(std::memory_order_acquire));
  const size_t length = WideLength(address);
  if (length < domain.size() + 1) return false;
  const char16_t* at = address + length - domain.size() - 1;
  return *at == u'@' && WideCompareNoCaseN(at + 1, domain.data(), domain.size()) == 0;
}

HRESULT GetLocalSystemTime(SYSTEMTIME* time) {
  if (time == nullptr) return E_INVALIDARG;
  *time = SYSTEMTIME{};
  FILETIME utc;
  GetSystemTimeAsFileTime(&utc);
  FILETIME local;
  HRESULT hr = FileTimeToLocalFileTime(&utc, &local);
  if (FAILED(hr)) return hr;
  return FileTimeToSystemTime(&local, time);
}

void SetResourceCalendarDomainForTesting(const char16_t* domain) {
  g_resource_calendar_domain.store(domain != nullptr ? domain : kDefaultResourceCalendarDomain,
                                   std::memory_order_release);
}
