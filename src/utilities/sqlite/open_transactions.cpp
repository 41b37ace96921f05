#include "utilities/sqlite/open_transactions.h"

#include <ctime>

#include "utilities/core/linked_list.h"

namespace {

constinit LinkedList<OpenTransactionInformation*> g_open_transactions;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpochSeconds = 11644473600ull;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

HRESULT AppendEntry(CoTaskMemStringW* list, const OpenTransactionInformation& information) {
  const time_t seconds = static_cast<time_t>(information.start_time / kFileTimeTicksPerSecond) -
                         static_cast<time_t>(kFileTimeUnixEpochSeconds);
  struct tm parts {};
  if (gmtime_r(&seconds, &parts) == nullptr) return E_FAIL;
  CoTaskMemStringW time_text;
  HRESULT hr = time_text.Format(u"%04d-%02d-%02dT%02d:%02d:%02d.000Z", parts.tm_year + 1900, parts.tm_mon + 1,
                                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  if (FAILED(hr)) return hr;
  const char16_t* name = information.name.IsNull() ? u"" : information.name.get();
  if (list->IsNull()) {
    hr = list->Format(u"%s open since %s,", name, time_text.get());
  } else {
    CoTaskMemStringW entry;
    hr = entry.Format(u"%s open since %s,", name, time_text.get());
    if (SUCCEEDED(hr)) hr = list->Append(entry.get());
  }
  return hr;
}

}  // namespace

uint64_t GetSystemTimeAsFileTime() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_sec) + kFileTimeUnixEpochSeconds) * kFileTimeTicksPerSecond +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

HRESULT LinkOpenTransaction(OpenTransactionNode* node, const char16_t* name) {
  if (node == nullptr || node->value == nullptr || name == nullptr) return E_INVALIDARG;
  OpenTransactionInformation* information = node->value;
  information->start_time = GetSystemTimeAsFileTime();
  const HRESULT hr = information->name.Assign(name);
  if (FAILED(hr)) return hr;
  return g_open_transactions.AddHead(node);
}

HRESULT UnlinkOpenTransaction(OpenTransactionNode* node) {
  if (node == nullptr) return E_INVALIDARG;
  CriticalSectionLock guard(g_open_transactions.lock());
  if (!g_open_transactions.IsLinked(node)) return S_FALSE;
  return g_open_transactions.RemoveNode(node);
}

HRESULT TryGetOpenTransactionsList(char16_t** list) {
  if (list == nullptr) return E_INVALIDARG;
  *list = nullptr;
  CoTaskMemStringW text;
  {
    CriticalSectionLock guard(g_open_transactions.lock());
    for (const OpenTransactionNode* node = g_open_transactions.GetHead(); node != nullptr; node = node->next) {
      if (node->value == nullptr) continue;
      const HRESULT hr = AppendEntry(&text, *node->value);
      if (FAILED(hr)) return hr;
    }
  }
  if (text.IsNull() || text.get()[0] == u'\0') return S_FALSE;
  *list = text.Detach();
  return S_OK;
}
