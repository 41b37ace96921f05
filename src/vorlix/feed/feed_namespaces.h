// The XML namespaces and kind URIs of the cloud's feeds. Atom and OpenSearch
// are fixed; the service's own schemas live on two hosts that are settings
// (values "SchemaHost" and "SyncExtensionHost" of the product key, user root
// first, then machine root), so an administrator can point them at the real
// service and the fake cloud of the tests reads the same values.
#pragma once

#include <string>

#include "platform/hresult.h"

inline constexpr char16_t kAtomNamespace[] = u"http://www.w3.org/2005/Atom";
inline constexpr char16_t kOpenSearchNamespace[] = u"http://a9.com/-/spec/opensearch/1.1/";
inline constexpr char16_t kDefaultSchemaHost[] = u"schemas.vorlix.example";
inline constexpr char16_t kDefaultSyncExtensionHost[] = u"sync.vorlix.example";
inline constexpr char16_t kFeedSettingsKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration";
inline constexpr char16_t kSchemaHostSetting[] = u"SchemaHost";
inline constexpr char16_t kSyncExtensionHostSetting[] = u"SyncExtensionHost";

struct FeedNamespaces {
  std::u16string schema_host;
  std::u16string sync_extension_host;
  std::u16string data_protocol;   // http://<schema host>/data/2005
  std::u16string contact;         // http://<schema host>/contact/2008
  std::u16string address_list;    // http://<schema host>/gal/2009
  std::u16string sync_extension;  // http://<sync extension host>/contact/2008
  std::u16string photo_rel;       // http://<schema host>/contacts/2008/rel#photo
  std::u16string kind_scheme;     // the data-protocol URI + "#kind"
  std::u16string group_term;      // the contact URI + "#group"
};

// A host as the settings give it: letters, digits, "-" and "." with an
// optional ":port"; anything else (a path, a query, a second URL) is refused.
bool IsPlainHostName(const std::u16string& host);

// Reads both host settings now and builds every URI from them; a missing,
// empty or refused value takes its default (a refused one with a warning).
HRESULT BuildFeedNamespaces(FeedNamespaces* out);

// The process's namespaces, built on first use and never changed after, so
// the mapping tables can hold their texts' addresses.
const FeedNamespaces& GetFeedNamespaces();

// The namespace URIs of the feeds' mapping tables (addresses the tables may
// keep, see GetFeedNamespaces).
inline const char16_t* DataNs() { return GetFeedNamespaces().data_protocol.c_str(); }
inline const char16_t* ContactNs() { return GetFeedNamespaces().contact.c_str(); }
inline const char16_t* SyncNs() { return GetFeedNamespaces().sync_extension.c_str(); }
inline const char16_t* GalNs() { return GetFeedNamespaces().address_list.c_str(); }
