// The parts of Outlook's cached autodiscover response that name the Exchange
// server: Autodiscover / Response / Account / Protocol (MailStore/ExternalUrl,
// Type, Server). Read through the XML mapping tables; element and namespace
// names are compared without regard to case, everything else is ignored.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/xml_parser.h"

// The response schema namespace and the Outlook provider's namespace.
extern const char16_t kAutodiscoverResponseNamespace[];
extern const char16_t kAutodiscoverOutlookNamespace[];

class ExchangeMailStore {
 public:
  static const XmlParsingTable* XmlMemberTable();
  HRESULT ParseAll() { return S_OK; }

  // The text of the external URL between "MailboxId=" and the next "&" (or
  // its end). 0x8007139F for an empty URL, E_FAIL without the marker.
  HRESULT GetServerName(CoTaskMemStringW* server_name) const;

  CoTaskMemStringW external_url;
};

class ExchangeProtocol {
 public:
  static const XmlParsingTable* XmlMemberTable();
  HRESULT ParseAll() { return S_OK; }

  OwnedPtr<ExchangeMailStore> mail_store;
  CoTaskMemStringW type;
  CoTaskMemStringW server;
};

class ExchangeAccount {
 public:
  static const XmlParsingTable* XmlMemberTable();
  HRESULT ParseAll() { return S_OK; }

  OwnedPtrArray<ExchangeProtocol> protocols;
};

class AutodiscoverResponse {
 public:
  static const XmlParsingTable* XmlMemberTable();
  HRESULT ParseAll() { return S_OK; }

  OwnedPtr<ExchangeAccount> account;
};

class ExchangeAutodiscoverData {
 public:
  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* XmlRootTable();
  // Every parsed document is accepted.
  HRESULT ParseAll() { return S_OK; }

  // The server name of the first protocol, in document order, that gives
  // one: a mail store's "MailboxId=" value, else an "EXCH" protocol's server
  // (trimmed of characters 1 to 32). S_FALSE (no name) when none does;
  // 0x8007139F without a response or an account.
  HRESULT TryGetServerName(CoTaskMemStringW* server_name) const;

  OwnedPtr<AutodiscoverResponse> response;
};
