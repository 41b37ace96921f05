// The namespace URIs of the contact feed's mapping tables, taken from the
// process's feed namespaces (which never change once built, so the tables
// may keep the addresses).
#pragma once

#include "vorlix/feed_namespaces.h"

inline const char16_t* DataNs() { return GetFeedNamespaces().data_protocol.c_str(); }
inline const char16_t* ContactNs() { return GetFeedNamespaces().contact.c_str(); }
inline const char16_t* SyncNs() { return GetFeedNamespaces().sync_extension.c_str(); }
inline const char16_t* GalNs() { return GetFeedNamespaces().address_list.c_str(); }
