// The process-wide list of the database transactions open at the moment,
// newest first, written into the trace when a statement finds a database busy.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"

struct OpenTransactionInformation {
  FILETIME start_time{};  // UTC
  CoTaskMemStringW name;
};

using OpenTransactionNode = LinkListNode<OpenTransactionInformation*>;

// Stamps the information with the current time, copies the name into it and
// links the node (whose value must point at it) at the head of the list.
HRESULT LinkOpenTransaction(OpenTransactionNode* node, const char16_t* name);
// Unlinks the node when it is linked; S_FALSE when it was not.
HRESULT UnlinkOpenTransaction(OpenTransactionNode* node);

// "<name> open since <yyyy-mm-ddThh:mm:ss.000Z>," for every open transaction,
// newest first; S_FALSE (and no text) when none is open.
HRESULT TryGetOpenTransactionsList(char16_t** list);

// Links one information record for its scope; used for statements run
// outside any explicit transaction.
class ScopedOpenTransaction {
 public:
  ScopedOpenTransaction() { node_.value = &information_; }
  ~ScopedOpenTransaction() { UnlinkOpenTransaction(&node_); }
  ScopedOpenTransaction(const ScopedOpenTransaction&) = delete;
  ScopedOpenTransaction& operator=(const ScopedOpenTransaction&) = delete;

  HRESULT Link(const char16_t* name) { return LinkOpenTransaction(&node_, name); }

 private:
  OpenTransactionInformation information_;
  OpenTransactionNode node_;
};
