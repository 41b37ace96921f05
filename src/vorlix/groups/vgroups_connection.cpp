/*
 * Lists the groups of one domain and uploads mail messages to a group's archive over a connection
 * the object owns. Both requests build their URL, run it through that connection, record the time
 * taken and trace a refused answer. Refusals by login or service come back in the output
 * arguments, apart from the HRESULT, so a caller has to look at all of them. The group list is
 * read twice: first as plain JSON to check it, then through the mapping that yields the feed.
 */
#include "vorlix/groups/vgroups_connection.h"

#include <json/json.h>

#include <memory>
#include <new>
#include <string>

#include "migration_db/migration_engine_flags.h"
#include "platform/memory_stream.h"
#include "utilities/usage_stats/usage_stats.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "utilities/json_reader.h"
#include "vorlix/transport/service_url.h"

namespace {

constexpr uint32_t kGroupsServiceNumber = 10;
constexpr char16_t kGroupsPath[] = u"/admin/directory/v1/groups";
constexpr char16_t kGroupArchivePath[] = u"/upload/groups/v1/groups/%s/archive";

// Reads the answer once as plain JSON: a null group is the list's failure
// (the mapping passes over nulls), and a member beside "kind" and "groups"
// (a paging token, say) means the list may go on beyond this page.
HRESULT CheckGroupsAnswer(MemoryStream* body, bool* unread_members) {
  *unread_members = false;
  RefPtr<JsonReader> reader;
  // The stream may stand anywhere after the download, so reading starts again from its first byte.
  HRESULT hr = body->Seek(0, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = JsonReader::CreateInstance(body, reader.Receive());
  Json::Value root;
  if (SUCCEEDED(hr)) hr = reader->ParseAll(&root);
  if (FAILED(hr)) return hr;
  if (!root.isObject()) return S_OK;  // the mapping reports it
  for (const std::string& name : root.getMemberNames()) {
    // An answer with "kind", "groups" and "nextPageToken" sets the flag because of the third name;
    // the loop only reports this and does not fail.
    if (name != "kind" && name != "groups") *unread_members = true;
  }
  const Json::Value& groups = root["groups"];
  // An absent "groups" reads as a null value, not an array, so it passes here just as an empty
  // array does.
  if (groups.isArray()) {
    for (const Json::Value& group : groups) {
      if (group.isNull()) return E_FAIL;
    }
  }
  return S_OK;
}

}  // namespace

// The path format must contain "%s", since the position found is used unchecked. Only the first
// one is replaced, and as plain text: with the segment "team", "/groups/%s/archive" becomes
// "/groups/team/archive". No printf-style formatting runs, so percent signs in the encoded key
// stay as they are.
HRESULT BuildDirectoryUrl(const char16_t* path_format, const char16_t* key, CoTaskMemStringW* url) {
  if (path_format == nullptr || key == nullptr || url == nullptr) return E_INVALIDARG;
  CoTaskMemStringW encoded;
  HRESULT hr = ServiceUrl::AppendPathSegment(key, &encoded);
  if (FAILED(hr)) return hr;
  std::u16string path(path_format);
  path.replace(path.find(u"%s"), 2, encoded.get());
  std::u16string full;
  hr = ServiceUrl::BuildApiUrl(path.c_str(), &full);
  if (FAILED(hr)) return hr;
  return url->Assign(full.c_str());
}

// The caller must pass *out as null or as an object it owns, because a successful call deletes
// what was there. On failure *out keeps its old object.
HRESULT VGroupsConnection::CreateInstance(VorlixLogin* login, const char16_t* domain, VGroupsConnection** out) {
  FRAME_BEGIN("VGroupsConnection::CreateInstance", TRACE_CAT_GROUPS);
  FRAME_CHECK_ARG(login != nullptr && domain != nullptr && out != nullptr);
  std::unique_ptr<VGroupsConnection> client(new (std::nothrow) VGroupsConnection());
  if (client == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  // The connection is stored directly in the new client, so if a later step fails the client's
  // destructor frees it too.
  FRAME_CHECK_HR(CommonConnection::CreateInstance(login, kGroupsServiceNumber, 0, true, true, nullptr,
                                                  &client->connection_));
  FRAME_CHECK_HR(client->domain_.Assign(domain));
  // The old object goes only now, when nothing further can fail.
  delete *out;
  *out = client.release();
  FRAME_RETURN();
}

VGroupsConnection::~VGroupsConnection() {
  delete connection_;
  connection_ = nullptr;
}

uint32_t VGroupsConnection::GetRetryDelaySeconds() {
  return connection_ != nullptr ? connection_->GetThrottleDelaySeconds() : 0;
}

// The feed is set only when the login error is 0, the status is VDSTATUS_OK and the answer parses.
// In the other cases it stays null, even where the HRESULT reports no failure.
HRESULT VGroupsConnection::GetAllGroups(int32_t* login_error, VGroupDetailsFeed** feed, VDSTATUS* status) {
  FRAME_BEGIN("VGroupsConnection::GetAllGroups", TRACE_CAT_GROUPS);
  // The outputs are reset before the argument check, so those that were given hold defined values
  // even if another one is null.
  if (login_error != nullptr) *login_error = 0;
  if (feed != nullptr) *feed = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(login_error != nullptr && feed != nullptr && status != nullptr);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  std::u16string base;
  FRAME_CHECK_HR(ServiceUrl::BuildApiUrl(kGroupsPath, &base));
  CoTaskMemStringW url;
  FRAME_CHECK_HR(url.Assign(base.c_str()));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"domain", domain_.get()));

  PerfTracer timer(TRACE_CAT_GROUPS);
  // The answer's codes go to locals first; if the request itself fails, the caller's outputs keep
  // their reset values.
  int32_t answer_login_error = 0;
  VDSTATUS answer_status = VDSTATUS_OK;
  RefPtr<MemoryStream> body;
  CoTaskMemStringW headers;
  FRAME_CHECK_HR(connection_->ExecuteHttpRequestVersion2(u"GET", url.get(), FLAGS_vorlix_admin,
                                                         u"Content-Type: application/atom+xml \r\n", nullptr,
                                                         &answer_login_error, &answer_status, body.Receive(),
                                                         headers.Receive()));
  timer.TraceTimeTaken(u"Groups GetAllGroups request");
  // Recorded before the answer is judged, so refused requests count in the statistics as well.
  RecordPerfTracerTimerStat("net_request_groups_get_groups", &timer);
  // A login error takes precedence: the status output is left at VDSTATUS_OK, whatever the
  // answer's status was.
  if (answer_login_error != 0) {
    *login_error = answer_login_error;
    FRAME_RETURN();
  }
  *status = answer_status;
  if (answer_status != VDSTATUS_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Get all groups failed: Auth(%u) Status(%u) %s", 0u,
                static_cast<unsigned>(answer_status), headers.IsNull() ? u"" : headers.get());
    Tracer::TracePeerStream(TRACE_LEVEL_WARNING, TRACE_CAT_GROUPS, body.get());
    FRAME_RETURN();
  }
  // A good status without a body is a failure, as the check below needs a stream to read.
  if (!body) FRAME_FAIL(E_FAIL);
  bool unread_members = false;
  const HRESULT checked = CheckGroupsAnswer(body.get(), &unread_members);
  if (FAILED(checked)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unable to parse given json");
    Tracer::TracePeerStream(TRACE_LEVEL_ERROR, TRACE_CAT_GROUPS, body.get());
    FRAME_FAIL(checked);
  }
  // Extra members do not stop the call; the groups on this page are still returned.
  if (unread_members) {
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"The groups answer holds members beside the groups that are not read: the list may be "
                u"incomplete.");
  }
  VGroupDetailsFeed* parsed = nullptr;
  const HRESULT hr = JsonParser::ParseObjectFromJson<VGroupDetailsFeed>(body.get(), &parsed);
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unable to parse object from given json");
    Tracer::TracePeerStream(TRACE_LEVEL_ERROR, TRACE_CAT_GROUPS, body.get());
    FRAME_FAIL(hr);
  }
  *feed = parsed;
  FRAME_RETURN();
}

// Unlike GetAllGroups, this hands the caller's own pointers to the request, so the response body
// is available to the caller after a refused upload too.
HRESULT VGroupsConnection::UploadEmail(const char16_t* group_address, MemoryStream* message, int32_t* login_error,
                                       VDSTATUS* status, MemoryStream** response) {
  FRAME_BEGIN("VGroupsConnection::UploadEmail", TRACE_CAT_GROUPS);
  if (login_error != nullptr) *login_error = 0;
  if (status != nullptr) *status = VDSTATUS_OK;
  if (response != nullptr) *response = nullptr;
  FRAME_CHECK_ARG(group_address != nullptr && message != nullptr && login_error != nullptr && status != nullptr &&
                  response != nullptr);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildDirectoryUrl(kGroupArchivePath, group_address, &url));
  // The same message may have been read before, by an earlier attempt for instance; without the
  // rewind only the rest of it would be sent.
  FRAME_CHECK_HR(message->Seek(0, STREAM_SEEK_SET, nullptr));
  PerfTracer timer(TRACE_CAT_GROUPS);
  CoTaskMemStringW headers;
  FRAME_CHECK_HR(connection_->ExecuteHttpRequestVersion2(u"POST", url.get(), nullptr,
                                                         u"Content-Type: message/rfc822 \r\n", message, login_error,
                                                         status, response, headers.Receive()));
  timer.TraceTimeTaken(u"Groups UploadEmail request");
  RecordPerfTracerTimerStat("net_request_groups_upload_email", &timer);
  // A refused upload is only traced here; the caller learns of it from login_error and status.
  if (*login_error != 0 || *status != VDSTATUS_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Email upload failed: Auth(%u) Status(%u) %s",
                static_cast<unsigned>(*login_error), static_cast<unsigned>(*status),
                headers.IsNull() ? u"" : headers.get());
    Tracer::TracePeerStream(TRACE_LEVEL_WARNING, TRACE_CAT_GROUPS, *response);
  }
  FRAME_RETURN();
}
