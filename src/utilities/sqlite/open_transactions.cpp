/*
 * Keeps a process-wide linked list of open transactions and renders it as text. The nodes and
 * their records belong to the callers, so a node must be unlinked before its memory goes.
 * Unlinking and listing hold the list's lock throughout.
 */
#include "utilities/sqlite/open_transactions.h"

#include "utilities/core/linked_list.h"
#include "utilities/date_time.h"

namespace {

constinit LinkedList<OpenTransactionInformation*> g_open_transactions;

// Each entry ends in its own comma and is appended without a separator.
HRESULT AppendEntry(CoTaskMemStringW* list, const OpenTransactionInformation& information) {
  DateTime start;
  HRESULT hr = start.SetFILETIMEUtc(information.start_time);
  CoTaskMemStringW time_text;
  if (SUCCEEDED(hr)) hr = start.GetRFC3339(&time_text);
  if (FAILED(hr)) return hr;
  const char16_t* name = information.name.IsNull() ? u"" : information.name.get();
  CoTaskMemStringW entry;
  hr = entry.Format(u"%s open since %s,", name, time_text.get());
  if (SUCCEEDED(hr)) hr = list->Append(entry.get());
  return hr;
}

}  // namespace

HRESULT LinkOpenTransaction(OpenTransactionNode* node, const char16_t* name) {
  if (node == nullptr || node->value == nullptr || name == nullptr) return E_INVALIDARG;
  OpenTransactionInformation* information = node->value;
  // The record is filled before the node is linked, because a listing on another thread may read
  // it from then on.
  GetSystemTimeAsFileTime(&information->start_time);
  const HRESULT hr = information->name.Assign(name);
  if (FAILED(hr)) return hr;
  return g_open_transactions.AddHead(node);
}

HRESULT UnlinkOpenTransaction(OpenTransactionNode* node) {
  if (node == nullptr) return E_INVALIDARG;
  CriticalSectionLock guard(g_open_transactions.lock());
  // Makes a repeated unlink harmless, which ScopedTransaction relies on: EndOpen unlinks the node
  // and then Abandon does so again.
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
      // One failing entry drops the whole text; the caller's pointer stays null.
      if (FAILED(hr)) return hr;
    }
  }
  if (text.IsNull() || text.get()[0] == u'\0') return S_FALSE;
  *list = text.Detach();
  return S_OK;
}
