// The client of the older contacts feed: one user's contact entries and
// contact groups as Atom XML documents. Every request goes through the common
// connection (authorisation, protocol version 3.0, session, status mapping);
// a service status is an output, never a failing HRESULT: a failure means the
// request could not be built, sent or its answer parsed.
//
// Edit and photo URLs come from the service's answers and from sync state
// kept beside the source items, while every request carries the user's
// bearer token. Such a URL is accepted only when its host and port are the
// contacts feed's own; its path and query are then sent on the feed's base.
// Any other URL is E_INVALIDARG and nothing is sent.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/memory_stream.h"
#include "utilities/core/co_task_mem_string.h"
#include "platform/ref_counted.h"
#include "vorlix/contacts_feed/vcontact_data.h"
#include "vorlix/contacts_feed/vcontact_group_data.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

class CommonConnection;

// Entries asked for per page of a listing.
inline constexpr int32_t kContactsPageSize = 300;

// The caller's state of one paged listing.
struct EntriesPagingState {
  const char16_t* updated_min = nullptr;  // borrowed; null for all entries
  int32_t start_index = 1;                // 1-based position of the next page
};

class VContactConnection : public RefCounted {
 public:
  static HRESULT CreateInstance(VorlixLogin* login, VContactConnection** out);

  // Paging: S_OK while a full page came (more may follow), S_FALSE for the
  // last page and for a request that was refused (login status or status
  // tells which). Each later page starts at the last entry of the page
  // before it, which the caller therefore sees twice.
  HRESULT TryGetEntriesByUpdateMinStart(const char16_t* updated_min, const char16_t* group,
                                        bool require_all_deleted, EntriesPagingState* state,
                                        int32_t* login_status, ContactFeed** feed, VDSTATUS* status,
                                        char16_t** response_headers);
  HRESULT TryGetEntriesNext(const char16_t* group, EntriesPagingState* state, int32_t* login_status,
                            ContactFeed** feed, VDSTATUS* status, char16_t** response_headers);

  HRESULT GetEntry(const char16_t* edit_url, int32_t* login_status, VContact** entry, VDSTATUS* status);
  HRESULT GetContactGroups(int32_t* login_status, VDSTATUS* status, char16_t** response_headers,
                           ContactGroupFeed** groups);
  HRESULT CreateGroupEntry(const VContactGroup* group, int32_t* login_status, MemoryStream** response_body,
                           VDSTATUS* status);
  HRESULT CreateEntry(const VContact* entry, int32_t* login_status, MemoryStream** response_body, VDSTATUS* status);
  // The entry merged with the kept fields (when given and mergeable), PUT
  // without If-Match: the entry's etag travels in the body.
  HRESULT UpdateEntry(const char16_t* edit_url, const VContact* entry, MemoryStream* kept_fields,
                      int32_t* login_status, MemoryStream** response_body, VDSTATUS* status);
  HRESULT GetPhoto(const char16_t* photo_url, int32_t* login_status, MemoryStream** response_body, VDSTATUS* status);
  // The response body is optional.
  HRESULT AddOrUpdatePhoto(const char16_t* photo_url, MemoryStream* photo, int32_t* login_status,
                           MemoryStream** response_body, VDSTATUS* status);
  HRESULT DeletePhoto(const char16_t* photo_url, int32_t* login_status, VDSTATUS* status);
  // The response body is optional.
  HRESULT DeleteEntry(const char16_t* edit_url, int32_t* login_status, MemoryStream** response_body,
                      VDSTATUS* status);
  // Closes the HTTP session; every later request is 0x8007139F.
  HRESULT CloseConnection();

  // The URL a service-given edit or photo URL is sent to: its path and query
  // on the feed's base when its scheme is http or https (any case), it has
  // no user information and its host and port are the feed's; else
  // E_INVALIDARG.
  HRESULT ResolveServiceUrl(const char16_t* url, CoTaskMemStringW* resolved) const;

  const char16_t* contacts_feed_url() const { return contacts_feed_url_.get(); }
  const char16_t* groups_feed_url() const { return groups_feed_url_.get(); }

 private:
  VContactConnection() = default;
  ~VContactConnection() override;

  struct Outcome;
  // One request in the 3.0 form with the Atom or the image content type line.
  HRESULT Send(const char16_t* verb, const char16_t* url, bool image, MemoryStream* body, bool force_if_match,
               const char16_t* timing_text, const char16_t* timing_argument, const char* usage_stat,
               Outcome* outcome);
  HRESULT GetEntries(const char16_t* updated_min, int32_t start_index, const char16_t* group,
                     bool require_all_deleted, int32_t* login_status, ContactFeed** feed, VDSTATUS* status,
                     char16_t** response_headers);
  // One page through GetEntries and the state's advance.
  HRESULT FetchPage(const char16_t* group, bool require_all_deleted, bool first, EntriesPagingState* state,
                    int32_t* login_status, ContactFeed** feed, VDSTATUS* status, char16_t** response_headers);
  // Writes the document, sends it and hands out the answer.
  HRESULT SendDocument(const char16_t* verb, const char16_t* url, MemoryStream* body, const char16_t* request_text,
                       const char* usage_stat, int32_t* login_status, MemoryStream** response_body,
                       VDSTATUS* status);
  // The photo requests: the trace line "<name>(<url>) status <n>".
  HRESULT SendPhotoRequest(const char16_t* verb, const char16_t* photo_url, MemoryStream* photo, bool image,
                           bool force_if_match, const char16_t* name, const char* usage_stat,
                           int32_t* login_status, MemoryStream** response_body, VDSTATUS* status);

  CoTaskMemStringW contacts_feed_url_;
  CoTaskMemStringW groups_feed_url_;
  CoTaskMemStringW base_url_;  // scheme and authority, no final "/"
  CommonConnection* connection_ = nullptr;
};
