/*
 * Maps the cached autodiscover XML onto a tree of objects and picks the Exchange server's name
 * from it. Each class supplies a table that ties element names to its members, and the root table
 * leads from the document element down through response, account and protocols. Once the tree is
 * filled, TryGetServerName walks the protocols in order and asks a mail store for its name where
 * there is one. Absent elements leave null pointers or empty texts, which the lookups test before
 * use.
 */
#include "mivex/exchange_autodiscover_data.h"

#include <cstddef>

#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

const char16_t kAutodiscoverResponseNamespace[] =
    u"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006";
const char16_t kAutodiscoverOutlookNamespace[] =
    u"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a";

namespace {

constexpr char16_t kMailboxMarker[] = u"MailboxId=";
constexpr char16_t kMailboxEnd[] = u"&";
constexpr char16_t kExchangeRpcType[] = u"EXCH";

// Treats a text that was never set and one that is set but has no characters alike, so an empty
// XML element counts as a missing one.
bool IsEmpty(const CoTaskMemStringW& text) { return text.IsNull() || text.get()[0] == u'\0'; }

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The nodes and the table are static because the caller receives a pointer that must stay valid
// after the return.
const XmlParsingTable* ExchangeMailStore::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"ExternalUrl", kAutodiscoverOutlookNamespace, u"",
                         MAPPED_MEMBER(ExchangeMailStore, external_url)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* ExchangeProtocol::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlChildElementNode(u"MailStore", kAutodiscoverOutlookNamespace, u"",
                          MAPPED_MEMBER(ExchangeProtocol, mail_store)),
      XmlTextElementNode(u"Type", kAutodiscoverOutlookNamespace, u"", MAPPED_MEMBER(ExchangeProtocol, type)),
      XmlTextElementNode(u"Server", kAutodiscoverOutlookNamespace, u"", MAPPED_MEMBER(ExchangeProtocol, server)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Protocol may occur many times, so its node is the repeated kind and fills an array. A plain
// child node, as used for Account, maps to a single pointer.
const XmlParsingTable* ExchangeAccount::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlRepeatedChildElementNode(u"Protocol", kAutodiscoverOutlookNamespace, u"",
                                  MAPPED_MEMBER(ExchangeAccount, protocols)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* AutodiscoverResponse::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlChildElementNode(u"Account", kAutodiscoverOutlookNamespace, u"",
                          MAPPED_MEMBER(AutodiscoverResponse, account)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* ExchangeAutodiscoverData::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlChildElementNode(u"Response", kAutodiscoverOutlookNamespace, u"",
                          MAPPED_MEMBER(ExchangeAutodiscoverData, response)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
#pragma GCC diagnostic pop

// Only the document element is matched in the response namespace; Response and everything mapped
// below it use the Outlook namespace.
const XmlParsingTable* ExchangeAutodiscoverData::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlRootNode<ExchangeAutodiscoverData>(u"Autodiscover", kAutodiscoverResponseNamespace, u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT ExchangeMailStore::GetServerName(CoTaskMemStringW* server_name) const {
  FRAME_BEGIN("ExchangeMailStore::GetServerName", TRACE_CAT_XML);
  FRAME_CHECK_ARG(server_name != nullptr);
  server_name->Free();
  if (IsEmpty(external_url)) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  // A URL that ends in "?MailboxId=abc&x=1" gives "abc". The value is not trimmed here;
  // TryGetServerName does that.
  FRAME_CHECK_HR_NO_ASSERT(server_name->ExtractBetween(external_url.get(), kMailboxMarker, kMailboxEnd));
  FRAME_RETURN();
}

HRESULT ExchangeAutodiscoverData::TryGetServerName(CoTaskMemStringW* server_name) const {
  FRAME_BEGIN("ExchangeAutodiscoverData::TryGetServerName", TRACE_CAT_XML);
  FRAME_CHECK_ARG(server_name != nullptr);
  // Drops any earlier name first, so a caller never reads an old one when no protocol gives a
  // name.
  server_name->Free();
  if (!response || !response->account) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  for (const ExchangeProtocol* protocol : response->account->protocols) {
    CoTaskMemStringW found;
    if (protocol->mail_store) {
      // A protocol with a mail store is judged by its URL alone: if that gives no name, its Type
      // and Server are not tried and the loop goes on. For example, a first protocol with an empty
      // URL is passed over, and a second with type "exch" and server " mail01 " then gives
      // "mail01".
      if (protocol->mail_store->GetServerName(&found) != S_OK) continue;
      FRAME_CHECK_HR(TrimWhitespace(found.get(), server_name->Receive()));
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Server name for MailStore: '%s'.", server_name->get());
      FRAME_RETURN();
    }
    if (IsEmpty(protocol->type) || WideCompareNoCase(protocol->type.get(), kExchangeRpcType) != 0 ||
        IsEmpty(protocol->server)) {
      continue;
    }
    FRAME_CHECK_HR(TrimWhitespace(protocol->server.get(), server_name->Receive()));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Server name for Exchange RPC: '%s'.", server_name->get());
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Couldn't get the server name from Autodiscover XML.");
  // S_FALSE passes a SUCCEEDED test, so callers must compare with S_OK to know that they hold a
  // name.
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}
