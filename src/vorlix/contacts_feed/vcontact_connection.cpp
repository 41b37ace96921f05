/*
 * Talks to the contacts and contact groups feeds of one user: lists entries page by page, reads,
 * creates, updates and deletes entries, adds groups and handles photos. CreateInstance builds both
 * feed URLs and the connection; public calls clear their outputs, check the connection and
 * arguments, then go through Send, while URLs handed in by callers first pass ResolveServiceUrl. A
 * result has three levels: the HRESULT for the call itself, the login status, and the service
 * status, which counts only when the login status is 0. Listing needs
 * TryGetEntriesByUpdateMinStart before TryGetEntriesNext, with the same paging state.
 */
#include "vorlix/contacts_feed/vcontact_connection.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/code_page.h"
#include "platform/wide_text.h"
#include "utilities/usage_stats/usage_stats.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_utils.h"
#include "vorlix/transport/common_connection.h"
#include "vorlix/http/http_url.h"
#include "vorlix/transport/service_url.h"

namespace {

// The header lines; the blank before the line break is the service's form.
constexpr char16_t kAtomHeaders[] = u"Content-Type: application/atom+xml \r\n";
// Sent with photo reads and uploads. The wildcard leaves the exact picture format unnamed, so
// callers need not know it.
constexpr char16_t kImageHeaders[] = u"Content-Type: image/* \r\n";
// Closes both feed URLs, right after the encoded owner.
constexpr char16_t kFeedPathEnd[] = u"/property-vorlix_calvane_sync";

constexpr unsigned kWarning = TRACE_LEVEL_WARNING;

// Host names do not depend on case, so two spellings of one host must match. The cracked parts are
// UTF-8 while the comparison takes UTF-16, hence the conversions.
bool SameHost(const std::string& first, const std::string& second) {
  return WideCompareNoCase(Utf8ToUtf16(first).c_str(), Utf8ToUtf16(second).c_str()) == 0;
}

}  // namespace

// What one request brought back, apart from the HRESULT. Callers look at login_status first:
// anything but 0 means the login was refused, and status is then not passed on. Body and headers
// belong to this object until a caller detaches them; whatever is not detached goes away with it.
struct VContactConnection::Outcome {
  int32_t login_status = 0;
  VDSTATUS status = VDSTATUS_OK;
  RefPtr<MemoryStream> body;
  CoTaskMemStringW headers;
};

// ---- Creating and closing ---------------------------------------------------------

VContactConnection::~VContactConnection() { delete connection_; }

// Sets up everything a request needs before the caller sees the object. The client stays in a
// RefPtr until the last step has worked, so a failure halfway releases it and leaves the caller's
// pointer null.
HRESULT VContactConnection::CreateInstance(VorlixLogin* login, VContactConnection** out) {
  FRAME_BEGIN("VContactConnection::CreateInstance", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(login != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<VContactConnection> client(new (std::nothrow) VContactConnection());
  if (!client) FRAME_FAIL(E_OUTOFMEMORY);
  CoTaskMemStringW owner;
  FRAME_CHECK_HR(login->GetStoreOwnerEmailId(owner.Receive()));
  CoTaskMemStringW encoded;
  // The owner's e-mail address becomes one segment of the URL path, so it is encoded before being
  // joined in.
  FRAME_CHECK_HR(encoded.AppendUrlEncoded(false, owner.get()));
  std::u16string base;
  FRAME_CHECK_HR(ServiceUrl::GetContactsFeedBaseUrl(&base));
  // The base is kept in the client because ResolveServiceUrl later measures every entry and photo
  // URL against it. A loopback base may stay without https.
  FRAME_CHECK_HR(ServiceUrl::ForceHttpsUnlessLoopback(base.c_str(), client->base_url_.Receive()));
  // The path is base, feed name, encoded owner and the fixed ending. The count given to Concat
  // must match the number of parts in the array, here 4, and the same holds for the groups below.
  const char16_t* contacts[] = {client->base_url_.get(), u"/feeds/contacts/", encoded.get(), kFeedPathEnd};
  FRAME_CHECK_HR(client->contacts_feed_url_.Concat(false, 4, contacts));
  const char16_t* groups[] = {client->base_url_.get(), u"/feeds/groups/", encoded.get(), kFeedPathEnd};
  FRAME_CHECK_HR(client->groups_feed_url_.Concat(false, 4, groups));
  // The client owns this raw pointer; CloseConnection or the destructor deletes it.
  FRAME_CHECK_HR(CommonConnection::CreateInstance(login, 2, 8, false, true, nullptr, &client->connection_));
  *out = client.Detach();
  FRAME_RETURN();
}

// Ends the use of the client: the connection is deleted even when closing it reports a failure,
// and that failure is what the caller gets. Later requests, and a second close, return
// HR_INVALID_STATE because connection_ is null.
HRESULT VContactConnection::CloseConnection() {
  if (connection_ == nullptr) return HR_INVALID_STATE;
  const HRESULT hr = connection_->CloseConnection();
  delete connection_;
  connection_ = nullptr;
  return hr;
}

// ---- URLs --------------------------------------------------------------------------

HRESULT VContactConnection::ResolveServiceUrl(const char16_t* url, CoTaskMemStringW* resolved) const {
  // Turns a URL taken from an entry into one on the base's own scheme, host and port, or refuses
  // it with E_INVALIDARG before anything is sent. This matters because requests run over a
  // connection made with the user's login.
  FRAME_BEGIN("VContactConnection::ResolveServiceUrl", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(url != nullptr);
  FRAME_CHECK_ARG(resolved != nullptr);
  // Freed first, so that a refused URL leaves the output empty instead of holding an earlier
  // value.
  resolved->Free();
  // http or https in any case, as the service wrote it; nothing else.
  CoTaskMemStringW secured;
  // Only the success of this call is used; the secured text is dropped, since the final scheme
  // comes from the base. A loopback base without https therefore keeps its scheme.
  FRAME_CHECK_HR(ForceHttps(url, secured.Receive()));
  const std::u16string base(base_url_.get());
  CrackedUrl base_parts;
  CrackedUrl parts;
  if (FAILED(CrackUrl(base, &base_parts)) || FAILED(CrackUrl(url, &parts))) FRAME_FAIL(E_INVALIDARG);
  // A URL without a port of its own is on the base's.
  const int port = parts.port_named ? parts.port : base_parts.port;
  // All three must hold: no user name in front of the host, the same host in any case, and the
  // same port. With a base on port 443, a URL naming port 8080 is refused, while one naming no
  // port passes, even if it is written with http.
  if (parts.has_user_info || !SameHost(parts.host, base_parts.host) || port != base_parts.port) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Refusing the URL %s: not on the contacts feed's host", url);
    FRAME_FAIL(E_INVALIDARG);
  }
  // The base's scheme and authority, then the URL's path and query.
  const size_t authority = base.find(u"://") + 3;
  // The search for the slash starts after the "://", or it would stop at the scheme's own slashes.
  // A base ending in host:8080/x is cut to host:8080; with no slash after the host, find gives
  // npos and substr keeps the whole base.
  const std::u16string origin = base.substr(0, base.find(u'/', authority));
  FRAME_CHECK_HR(resolved->Assign((origin + Utf8ToUtf16(parts.path)).c_str()));
  FRAME_RETURN();
}

// ---- Sending -----------------------------------------------------------------------

HRESULT VContactConnection::Send(const char16_t* verb, const char16_t* url, bool image, MemoryStream* body,
                                 bool force_if_match, const char16_t* timing_text, const char16_t* timing_argument,
                                 const char* usage_stat, Outcome* outcome) {
  // The one place where requests leave this class. A failed HRESULT means no usable answer; a
  // refused login or an error status still counts as success here and is left in the outcome for
  // the caller to judge. The image flag only picks the content type line.
  FRAME_BEGIN("VContactConnection::Send", TRACE_CAT_CONTACT);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  PerfTracer perf_tracer(TRACE_CAT_CONTACT);
  FRAME_CHECK_HR(connection_->ExecuteHttpRequestVersion3(
      verb, url, nullptr, image ? kImageHeaders : kAtomHeaders, body, force_if_match, nullptr, &outcome->login_status,
      &outcome->status, outcome->body.Receive(), outcome->headers.Receive()));
  // Reached only when the request itself worked, so failed calls do not enter the timing figures.
  // Answers with an error status do.
  perf_tracer.TraceTimeTaken(timing_text, timing_argument);
  RecordPerfTracerTimerStat(usage_stat, &perf_tracer);
  FRAME_RETURN();
}

HRESULT VContactConnection::GetEntries(const char16_t* updated_min, int32_t start_index, const char16_t* group,
                                       bool require_all_deleted, int32_t* login_status, ContactFeed** feed,
                                       VDSTATUS* status, char16_t** response_headers) {
  // Builds the listing URL, sends it and parses the answer. It does not clear its outputs: it
  // relies on ClearListingOutputs having run in the public caller. A refused login or an error
  // status returns with the feed still null, which is how FetchPage notices it.
  FRAME_BEGIN("VContactConnection::GetEntries", TRACE_CAT_CONTACT);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(url.Assign(contacts_feed_url_.get()));
  // A null time leaves the lower limit out, so the listing is not narrowed by change time.
  if (updated_min != nullptr) FRAME_CHECK_HR(AppendQueryParameter(url, u"updated-min", updated_min));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"orderby", u"lastmodified"));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"sortorder", u"descending"));
  // Deleted entries are asked for too, so that a caller comparing with its own store can learn of
  // deletions.
  FRAME_CHECK_HR(AppendQueryParameter(url, u"showdeleted", u"true"));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"group", group));
  if (require_all_deleted) FRAME_CHECK_HR(AppendQueryParameter(url, u"requirealldeleted", u"true"));
  CoTaskMemStringW number;
  FRAME_CHECK_HR(number.Format(u"%d", start_index));
  // The index counts from 1, as set by TryGetEntriesByUpdateMinStart.
  FRAME_CHECK_HR(AppendQueryParameter(url, u"start-index", number.get()));
  FRAME_CHECK_HR(number.Format(u"%d", kContactsPageSize));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"max-results", number.get()));

  Outcome outcome;
  FRAME_CHECK_HR(Send(u"GET", url.get(), false, nullptr, false, u"Contact GetEntries %s", url.get(),
                      "net_request_contact_get_entries", &outcome));
  if (outcome.login_status != 0) {
    *login_status = outcome.login_status;
    FRAME_RETURN();
  }
  // The headers go to the caller along with the status here, but not for a refused login. The
  // trace can give Auth as a fixed 0 because other login statuses have already returned above.
  if (outcome.status != VDSTATUS_OK) {
    TRACE_LINE("VContactConnection::GetEntries", kWarning, TRACE_CAT_CONTACT,
               u"Contact get entries (%s) failed: Auth(%I64u) Status(%I64u) %s", url.get(), uint64_t{0},
               static_cast<uint64_t>(outcome.status), outcome.headers.IsNull() ? u"" : outcome.headers.get());
    Tracer::TracePeerStream(kWarning, TRACE_CAT_CONTACT, outcome.body.get());
    *status = outcome.status;
    *response_headers = outcome.headers.Detach();
    FRAME_RETURN();
  }
  // Parsed into a local first, so the feed, status and headers are handed over together and only
  // after the parse has worked.
  ContactFeed* parsed = nullptr;
  {
    // A second timer of its own, so that parsing is not mixed with the network time measured in
    // Send.
    PerfTracer parse_tracer(TRACE_CAT_CONTACT);
    FRAME_CHECK_HR(XmlParser::ParseObjectFromXml(outcome.body.get(), &parsed));
    parse_tracer.TraceTimeTaken(u"Contact GetEntries xml parse");
  }
  *feed = parsed;
  *status = VDSTATUS_OK;
  *response_headers = outcome.headers.Detach();
  FRAME_RETURN();
}

// Fetches the page at the state's index and moves the index on for the next call. S_OK tells that
// more may follow, S_FALSE that this was the last page or that the service refused. On a refusal
// or failure the index stays put, so the same page can be asked for again.
HRESULT VContactConnection::FetchPage(const char16_t* group, bool require_all_deleted, bool first,
                                      EntriesPagingState* state, int32_t* login_status, ContactFeed** feed,
                                      VDSTATUS* status, char16_t** response_headers) {
  FRAME_BEGIN("VContactConnection::FetchPage", TRACE_CAT_CONTACT);
  ContactFeed* page = nullptr;
  FRAME_CHECK_HR(GetEntries(state->updated_min, state->start_index, group, require_all_deleted, login_status, &page,
                            status, response_headers));
  if (page == nullptr) {
    FRAME_SUCCEEDED(S_FALSE);  // refused: the login status or the status tells
    FRAME_RETURN();
  }
  // Pages overlap by one entry. With a page size of 100, the first page covers 1 to 100 and moves
  // the index from 1 to 100; the next covers 100 to 199 and moves it to 199. Callers must
  // therefore expect to meet the shared entry twice. An empty first page moves the index to 0, but
  // S_FALSE then ends the listing.
  const int32_t count = static_cast<int32_t>(page->entries.GetCount());
  // Each later page starts at the last entry of the page before it.
  state->start_index += first ? count - 1 : kContactsPageSize - 1;
  *feed = page;
  // A full page cannot tell whether it was the last. With a page size of 100 and exactly 100
  // entries, the first page gives S_OK and the next one holds only the shared entry and gives
  // S_FALSE.
  FRAME_SUCCEEDED(count >= kContactsPageSize ? S_OK : S_FALSE);
  FRAME_RETURN();
}

namespace {

// Clears the four outputs of a listing; false when one is missing.
bool ClearListingOutputs(int32_t* login_status, ContactFeed** feed, VDSTATUS* status, char16_t** headers) {
  // Each pointer is tested on its own, so the outputs that are present get cleared even when
  // another is missing. The caller fails on the returned false later, after its other checks.
  if (login_status != nullptr) *login_status = 0;
  if (feed != nullptr) *feed = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  if (headers != nullptr) *headers = nullptr;
  return login_status != nullptr && feed != nullptr && status != nullptr && headers != nullptr;
}

}  // namespace

// Begins a listing. It overwrites both fields of the state it uses, so a state from an earlier
// listing can be passed again.
HRESULT VContactConnection::TryGetEntriesByUpdateMinStart(const char16_t* updated_min, const char16_t* group,
                                                          bool require_all_deleted, EntriesPagingState* state,
                                                          int32_t* login_status, ContactFeed** feed,
                                                          VDSTATUS* status, char16_t** response_headers) {
  FRAME_BEGIN("VContactConnection::TryGetEntriesByUpdateMinStart", TRACE_CAT_CONTACT);
  const bool outputs = ClearListingOutputs(login_status, feed, status, response_headers);
  // Checked before the arguments, as in the other public requests: a closed client reports
  // HR_INVALID_STATE even if an argument is missing too.
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(group != nullptr);
  FRAME_CHECK_ARG(state != nullptr);
  FRAME_CHECK_ARG(outputs);
  state->updated_min = updated_min;
  state->start_index = 1;
  FRAME_CHECK_HR(FetchPage(group, require_all_deleted, true, state, login_status, feed, status, response_headers));
  FRAME_RETURN();
}

// Continues the listing begun with the same state, which supplies the time limit and the index.
// The group is not kept there, so the caller must pass the same one again or the index would point
// into another list.
HRESULT VContactConnection::TryGetEntriesNext(const char16_t* group, EntriesPagingState* state,
                                              int32_t* login_status, ContactFeed** feed, VDSTATUS* status,
                                              char16_t** response_headers) {
  FRAME_BEGIN("VContactConnection::TryGetEntriesNext", TRACE_CAT_CONTACT);
  const bool outputs = ClearListingOutputs(login_status, feed, status, response_headers);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(group != nullptr);
  FRAME_CHECK_ARG(state != nullptr);
  FRAME_CHECK_ARG(outputs);
  // The first false means that requirealldeleted is never sent for later pages; the second selects
  // the fixed step of a page size less one.
  FRAME_CHECK_HR(FetchPage(group, false, false, state, login_status, feed, status, response_headers));
  FRAME_RETURN();
}

// ---- Single entries and groups -----------------------------------------------------

HRESULT VContactConnection::GetEntry(const char16_t* edit_url, int32_t* login_status, VContact** entry,
                                     VDSTATUS* status) {
  // Reads one entry by its own URL. On a refused login or an error status the call still succeeds
  // with a null entry, so the caller has to look at both statuses before using it.
  FRAME_BEGIN("VContactConnection::GetEntry", TRACE_CAT_CONTACT);
  if (login_status != nullptr) *login_status = 0;
  if (entry != nullptr) *entry = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(edit_url != nullptr);
  FRAME_CHECK_ARG(login_status != nullptr);
  FRAME_CHECK_ARG(entry != nullptr);
  FRAME_CHECK_ARG(status != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(ResolveServiceUrl(edit_url, &url));
  // Added after resolving, because ResolveServiceUrl replaces the whole output. With it a deleted
  // entry can still be read.
  FRAME_CHECK_HR(AppendQueryParameter(url, u"showdeleted", u"true"));
  Outcome outcome;
  // The timing text has no placeholder, hence the null argument.
  FRAME_CHECK_HR(Send(u"GET", url.get(), false, nullptr, false, u"Contact GetEntry  request", nullptr,
                      "net_request_contact_get_entry", &outcome));
  if (outcome.login_status != 0) {
    *login_status = outcome.login_status;
    FRAME_RETURN();
  }
  if (outcome.status != VDSTATUS_OK) {
    TRACE_LINE("VContactConnection::GetEntry", kWarning, TRACE_CAT_CONTACT,
               u"Contact get entry (%s) failed: Auth(%I64u) Status(%I64u) %s", url.get(), uint64_t{0},
               static_cast<uint64_t>(outcome.status), outcome.headers.IsNull() ? u"" : outcome.headers.get());
    Tracer::TracePeerStream(kWarning, TRACE_CAT_CONTACT, outcome.body.get());
    *status = outcome.status;
    FRAME_RETURN();
  }
  PerfTracer parse_tracer(TRACE_CAT_CONTACT);
  FRAME_CHECK_HR(XmlParser::ParseObjectFromXml(outcome.body.get(), entry));
  parse_tracer.TraceTimeTaken(u"Contact GetEntry xml parse");
  FRAME_RETURN();
}

HRESULT VContactConnection::GetContactGroups(int32_t* login_status, VDSTATUS* status, char16_t** response_headers,
                                             ContactGroupFeed** groups) {
  // Reads the groups feed with a single request and no page parameters, unlike the contacts
  // listing. The caller gets the response headers on success and on an error status, but not when
  // the login is refused or the parse fails.
  FRAME_BEGIN("VContactConnection::GetContactGroups", TRACE_CAT_CONTACT);
  if (login_status != nullptr) *login_status = 0;
  if (status != nullptr) *status = VDSTATUS_OK;
  if (response_headers != nullptr) *response_headers = nullptr;
  if (groups != nullptr) *groups = nullptr;
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(login_status != nullptr);
  FRAME_CHECK_ARG(status != nullptr);
  FRAME_CHECK_ARG(response_headers != nullptr);
  FRAME_CHECK_ARG(groups != nullptr);
  Outcome outcome;
  FRAME_CHECK_HR(Send(u"GET", groups_feed_url_.get(), false, nullptr, false, u"Contact GetContactGroups %s",
                      groups_feed_url_.get(), "net_request_contact_get_groups", &outcome));
  if (outcome.login_status != 0) {
    *login_status = outcome.login_status;
    FRAME_RETURN();
  }
  if (outcome.status != VDSTATUS_OK) {
    TRACE_LINE("VContactConnection::GetContactGroups", kWarning, TRACE_CAT_CONTACT,
               u"Contact get groups (%s) failed: Auth(%I64u) Status(%I64u) %s", groups_feed_url_.get(), uint64_t{0},
               static_cast<uint64_t>(outcome.status), outcome.headers.IsNull() ? u"" : outcome.headers.get());
    Tracer::TracePeerStream(kWarning, TRACE_CAT_CONTACT, outcome.body.get());
    *status = outcome.status;
    *response_headers = outcome.headers.Detach();
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(XmlParser::ParseObjectFromXml(outcome.body.get(), groups));
  *response_headers = outcome.headers.Detach();
  FRAME_RETURN();
}

// The shared path of the entry and group writes. Unlike the reads, it parses nothing and passes
// the body on even with an error status, so the caller can read what the service said.
HRESULT VContactConnection::SendDocument(const char16_t* verb, const char16_t* url, MemoryStream* body,
                                         const char16_t* request_text, const char* usage_stat,
                                         int32_t* login_status, MemoryStream** response_body, VDSTATUS* status) {
  FRAME_BEGIN("VContactConnection::SendDocument", TRACE_CAT_CONTACT);
  Outcome outcome;
  FRAME_CHECK_HR(Send(verb, url, false, body, false, request_text, nullptr, usage_stat, &outcome));
  if (outcome.login_status != 0) {
    *login_status = outcome.login_status;
    // The status and body stay as ClearWriteOutputs left them, OK and null; the login status alone
    // shows the refusal.
    FRAME_RETURN();
  }
  *status = outcome.status;
  // Detaching moves the stream to the caller, who then has to release it. A caller that passed
  // null lets it go with the outcome.
  if (response_body != nullptr) *response_body = outcome.body.Detach();
  FRAME_RETURN();
}

namespace {

// A missing response_body does not make this false, because deletes and photo uploads may leave it
// out. Methods that need the body test for it themselves.
bool ClearWriteOutputs(int32_t* login_status, MemoryStream** response_body, VDSTATUS* status) {
  if (login_status != nullptr) *login_status = 0;
  if (response_body != nullptr) *response_body = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  return login_status != nullptr && status != nullptr;
}

}  // namespace

HRESULT VContactConnection::CreateGroupEntry(const VContactGroup* group, int32_t* login_status,
                                             MemoryStream** response_body, VDSTATUS* status) {
  FRAME_BEGIN("VContactConnection::CreateGroupEntry", TRACE_CAT_CONTACT);
  const bool outputs = ClearWriteOutputs(login_status, response_body, status);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(group != nullptr);
  FRAME_CHECK_ARG(outputs && response_body != nullptr);
  RefPtr<MemoryStream> body;
  {
    PerfTracer build_tracer(TRACE_CAT_CONTACT);
    // Built in memory before anything is sent, so an entry that cannot be written as XML never
    // reaches the service.
    FRAME_CHECK_HR(XmlParser::BuildXmlFromObject(group, body.Receive()));
    build_tracer.TraceTimeTaken(u"Contact Group CreateEntry xml");
  }
  FRAME_CHECK_HR(SendDocument(u"POST", groups_feed_url_.get(), body.get(), u"Contact Group CreateEntry request",
                              "net_request_contact_create_group", login_status, response_body, status));
  FRAME_RETURN();
}

// Posts the new contact to the contacts feed. The service's answer comes back unparsed; the caller
// reads the body itself.
HRESULT VContactConnection::CreateEntry(const VContact* entry, int32_t* login_status, MemoryStream** response_body,
                                        VDSTATUS* status) {
  FRAME_BEGIN("VContactConnection::CreateEntry", TRACE_CAT_CONTACT);
  const bool outputs = ClearWriteOutputs(login_status, response_body, status);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(entry != nullptr);
  FRAME_CHECK_ARG(outputs && response_body != nullptr);
  RefPtr<MemoryStream> body;
  {
    PerfTracer build_tracer(TRACE_CAT_CONTACT);
    FRAME_CHECK_HR(XmlParser::BuildXmlFromObject(entry, body.Receive()));
    build_tracer.TraceTimeTaken(u"Contact CreateEntry xml");
  }
  CoTaskMemStringW url;
  FRAME_CHECK_HR(url.Assign(contacts_feed_url_.get()));
  FRAME_CHECK_HR(SendDocument(u"POST", url.get(), body.get(), u"Contact CreateEntry request",
                              "net_request_contact_create_entry", login_status, response_body, status));
  FRAME_RETURN();
}

// Puts the whole entry to its edit URL, joined with kept_fields when these are given. The URL is
// resolved first, so a foreign one is refused before any XML is built.
HRESULT VContactConnection::UpdateEntry(const char16_t* edit_url, const VContact* entry, MemoryStream* kept_fields,
                                        int32_t* login_status, MemoryStream** response_body, VDSTATUS* status) {
  FRAME_BEGIN("VContactConnection::UpdateEntry", TRACE_CAT_CONTACT);
  const bool outputs = ClearWriteOutputs(login_status, response_body, status);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(edit_url != nullptr);
  FRAME_CHECK_ARG(entry != nullptr);
  FRAME_CHECK_ARG(outputs && response_body != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(ResolveServiceUrl(edit_url, &url));
  RefPtr<MemoryStream> body;
  {
    PerfTracer build_tracer(TRACE_CAT_CONTACT);
    FRAME_CHECK_HR(XmlParser::BuildXmlFromObject(entry, body.Receive()));
    build_tracer.TraceTimeTaken(u"Contact UpdateEntry xml");
  }
  if (kept_fields != nullptr) {
    RefPtr<MemoryStream> merged;
    // The merge writes to a separate stream, so the plain entry is still there if it fails.
    if (SUCCEEDED(XmlUtils::MergeXml(body.get(), kept_fields, merged.Receive()))) {
      body = std::move(merged);
    } else {
      // The entry goes alone; the kept fields wait for a later update.
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"The kept fields could not be merged; sending the entry alone");
      // The failed merge may have read part of the body; without going back to the start, only the
      // rest would be sent.
      FRAME_CHECK_HR(body->Seek(0, STREAM_SEEK_SET, nullptr));
    }
  }
  FRAME_CHECK_HR(SendDocument(u"PUT", url.get(), body.get(), u"Contact UpdateEntry request",
                              "net_request_contact_update_entry", login_status, response_body, status));
  FRAME_RETURN();
}

// The only entry write that accepts a null response_body, for callers with no interest in the
// answer. It sends no body of its own.
HRESULT VContactConnection::DeleteEntry(const char16_t* edit_url, int32_t* login_status,
                                        MemoryStream** response_body, VDSTATUS* status) {
  FRAME_BEGIN("VContactConnection::DeleteEntry", TRACE_CAT_CONTACT);
  const bool outputs = ClearWriteOutputs(login_status, response_body, status);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(edit_url != nullptr);
  FRAME_CHECK_ARG(outputs);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(ResolveServiceUrl(edit_url, &url));
  FRAME_CHECK_HR(SendDocument(u"DELETE", url.get(), nullptr, u"Contact DeleteEntry request",
                              "net_request_contact_delete", login_status, response_body, status));
  FRAME_RETURN();
}

// ---- Photos ------------------------------------------------------------------------

HRESULT VContactConnection::SendPhotoRequest(const char16_t* verb, const char16_t* photo_url, MemoryStream* photo,
                                             bool image, bool force_if_match, const char16_t* name,
                                             const char* usage_stat, int32_t* login_status,
                                             MemoryStream** response_body, VDSTATUS* status) {
  // The shared path of the three photo requests. It resolves the URL itself, so the public methods
  // pass theirs on untouched, and it returns the answer in the same way as SendDocument.
  FRAME_BEGIN("VContactConnection::SendPhotoRequest", TRACE_CAT_CONTACT);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(ResolveServiceUrl(photo_url, &url));
  CoTaskMemStringW timing;
  FRAME_CHECK_HR(timing.Format(u"Contact %s request", name));
  Outcome outcome;
  FRAME_CHECK_HR(Send(verb, url.get(), image, photo, force_if_match, timing.get(), nullptr, usage_stat, &outcome));
  // For a refused login the trace shows the OK value, in line with what the caller is given: in
  // that case outcome.status is not passed on.
  const VDSTATUS traced = outcome.login_status != 0 ? VDSTATUS_OK : outcome.status;
  TRACE_LINE("VContactConnection::SendPhotoRequest", TRACE_LEVEL_INFO, TRACE_CAT_NETWORK, u"%s(%s) status %I64u",
             name, photo_url, static_cast<uint64_t>(traced));
  if (outcome.login_status != 0) {
    *login_status = outcome.login_status;
    FRAME_RETURN();
  }
  *status = outcome.status;
  if (response_body != nullptr) *response_body = outcome.body.Detach();
  FRAME_RETURN();
}

// The picture arrives as raw bytes in response_body, which is required here. With an error status
// the stream holds the service's answer instead, so the status has to be checked before the bytes
// are used as a picture.
HRESULT VContactConnection::GetPhoto(const char16_t* photo_url, int32_t* login_status, MemoryStream** response_body,
                                     VDSTATUS* status) {
  FRAME_BEGIN("VContactConnection::GetPhoto", TRACE_CAT_CONTACT);
  const bool outputs = ClearWriteOutputs(login_status, response_body, status);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(photo_url != nullptr);
  FRAME_CHECK_ARG(outputs && response_body != nullptr);
  FRAME_CHECK_HR(SendPhotoRequest(u"GET", photo_url, nullptr, true, true, u"GetPhoto",
                                  "net_request_contact_get_photo", login_status, response_body, status));
  FRAME_RETURN();
}

// One PUT serves both a first photo and a replacement. The stream is passed on as it stands, with
// no rewind here, and response_body may be null.
HRESULT VContactConnection::AddOrUpdatePhoto(const char16_t* photo_url, MemoryStream* photo, int32_t* login_status,
                                             MemoryStream** response_body, VDSTATUS* status) {
  FRAME_BEGIN("VContactConnection::AddOrUpdatePhoto", TRACE_CAT_CONTACT);
  const bool outputs = ClearWriteOutputs(login_status, response_body, status);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(photo_url != nullptr);
  FRAME_CHECK_ARG(photo != nullptr);
  FRAME_CHECK_ARG(outputs);
  FRAME_CHECK_HR(SendPhotoRequest(u"PUT", photo_url, photo, true, true, u"AddOrUpdatePhoto",
                                  "net_request_contact_update_photo", login_status, response_body, status));
  FRAME_RETURN();
}

HRESULT VContactConnection::DeletePhoto(const char16_t* photo_url, int32_t* login_status, VDSTATUS* status) {
  FRAME_BEGIN("VContactConnection::DeletePhoto", TRACE_CAT_CONTACT);
  // There is no body output to clear, and the null passed here does not affect the result.
  const bool outputs = ClearWriteOutputs(login_status, nullptr, status);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(photo_url != nullptr);
  FRAME_CHECK_ARG(outputs);
  // With image false this request carries the Atom content type, and unlike the other two photo
  // calls it passes false for force_if_match.
  FRAME_CHECK_HR(SendPhotoRequest(u"DELETE", photo_url, nullptr, false, false, u"DeletePhoto",
                                  "net_request_contact_delete_photo", login_status, nullptr, status));
  FRAME_RETURN();
}
