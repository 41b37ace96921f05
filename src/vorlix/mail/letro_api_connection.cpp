/*
 * Uploads mail messages to one user's mailbox and turns label names and message flags into the
 * label ids sent with them. UploadEntry is the main path: GetIDsForLabelsAndFlags resolves the
 * names against label_cache_, which is loaded on first use and extended by CreateLabel, then
 * UploadUserMessage sends a multipart request and checks the answer. An outcome is spread over the
 * HRESULT, login_error and status, so a caller must look at the last two even after S_OK. The
 * object owns its connection and cache; archive_mode_ selects the upload path and rules out
 * creating labels.
 */
#include "vorlix/mail/letro_api_connection.h"

#include <cstdio>
#include <new>
#include <utility>

#include "platform/code_page.h"
#include "platform/guid.h"
#include "platform/memory_stream.h"
#include "platform/pieced_stream.h"
#include "platform/service_results.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/stream_helpers.h"
#include "vorlix/transport/service_url.h"

namespace {

constexpr uint32_t kMailServiceNumber = 5;

constexpr char16_t kImportPath[] = u"/upload/letro/v1/users/%s/messages/import";
constexpr char16_t kArchivePath[] = u"/upload/letro/v1/users/%s/messages";
constexpr char16_t kLabelsPath[] = u"/letro/v1/users/%s/labels";
constexpr char16_t kJsonHeaders[] = u"Content-Type: application/json \r\n";
constexpr char kRedactedMarker[] = "##REDACTED MESSAGE BODY##\r\n";

// Ties a label id of the service to a message flag. A flag of 0 means that no message flag
// expresses the label, so its id is added directly instead of through the flag bits.
struct SystemLabel {
  const char16_t* name;
  uint32_t flag;
};

// The service's own label ids; never created or cached.
constexpr SystemLabel kSystemLabels[] = {
    {u"INBOX", kMessageFlagInbox},  {u"SPAM", 0},          {u"TRASH", kMessageFlagTrash},
    {u"UNREAD", kMessageFlagUnread}, {u"STARRED", kMessageFlagStarred}, {u"IMPORTANT", 0},
    {u"SENT", kMessageFlagSent},    {u"DRAFT", kMessageFlagDraft},     {u"CATEGORY_PERSONAL", 0},
    {u"CATEGORY_SOCIAL", 0},        {u"CATEGORY_PROMOTIONS", 0},       {u"CATEGORY_UPDATES", 0},
    {u"CATEGORY_FORUMS", 0},
};

// The flag bits in the order their label ids are added.
constexpr SystemLabel kFlagOrder[] = {
    {u"INBOX", kMessageFlagInbox},    {u"SENT", kMessageFlagSent},   {u"STARRED", kMessageFlagStarred},
    {u"UNREAD", kMessageFlagUnread},  {u"TRASH", kMessageFlagTrash}, {u"DRAFT", kMessageFlagDraft},
};

// The system label the name stands for (upper-cased character by
// character, then compared exactly), or null.
const SystemLabel* TryGetSystemLabelId(const char16_t* name) {
  // Only a to z are raised, independent of the locale, so "Inbox" becomes "INBOX" and matches
  // while accented letters stay as they are. The returned pointer leads into the static table and
  // stays valid.
  std::u16string upper;
  for (const char16_t* p = name; *p != 0; ++p) {
    upper.push_back(*p >= u'a' && *p <= u'z' ? static_cast<char16_t>(*p - u'a' + u'A') : *p);
  }
  for (const SystemLabel& label : kSystemLabels) {
    if (upper == label.name) return &label;
  }
  return nullptr;
}

// Adds one id for each set bit, in table order. Since the flags are a bit mask, a label that came
// both as a name and as a flag is added once.
void AddFlagsToIdArray(uint32_t flags, std::vector<std::u16string>* ids) {
  for (const SystemLabel& label : kFlagOrder) {
    if ((flags & label.flag) != 0) ids->emplace_back(label.name);
  }
}

// Copies the whole stream from its start, whatever its position was, and leaves the position
// moved. A null stream gives an empty string, and a short read cuts the result to the bytes
// received.
std::string StreamBytes(MemoryStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  bytes.resize(stream->GetSize());
  uint32_t read = 0;
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &read);
  bytes.resize(read);
  return bytes;
}

}  // namespace

// Builds the object step by step under a unique_ptr, so a failure at any step destroys the partial
// object and leaves *out null. Ownership passes to the caller only once the connection exists.
HRESULT LetroApiConnection::CreateInstance(VorlixLogin* login, const char16_t* user_address,
                                           const char16_t* user_agent, bool archive_mode, bool log_request_bodies,
                                           LetroApiConnection** out) {
  FRAME_BEGIN("LetroApiConnection::CreateInstance", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(out != nullptr);
  *out = nullptr;
  FRAME_CHECK_ARG(login != nullptr && user_address != nullptr && user_address[0] != 0);
  std::unique_ptr<LetroApiConnection> client(new (std::nothrow) LetroApiConnection());
  if (client == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  client->archive_mode_ = archive_mode;
  client->log_request_bodies_ = log_request_bodies;
  // The address is encoded once here; BuildUserUrl later inserts it into paths as it stands.
  FRAME_CHECK_HR(client->user_.AppendUrlEncoded(false, user_address));
  FRAME_CHECK_HR(ServiceUrl::GetApiBaseUrl(&client->api_base_url_));
  FRAME_CHECK_HR(CommonConnection::CreateInstance(login, kMailServiceNumber, 0, true, log_request_bodies, user_agent,
                                                  &client->connection_));
  *out = client.release();
  FRAME_RETURN();
}

// The connection is a raw pointer owned by this object. It can still be null when CreateInstance
// gave up early, hence the test before closing it.
LetroApiConnection::~LetroApiConnection() {
  if (connection_ != nullptr) connection_->CloseConnection();
  label_cache_.reset();
  delete connection_;
  connection_ = nullptr;
}

uint32_t LetroApiConnection::GetRetryDelaySeconds() {
  return connection_ != nullptr ? connection_->GetThrottleDelaySeconds() : 0;
}

// Closes the connection but keeps its object, which is deleted only by the destructor.
HRESULT LetroApiConnection::CloseConnection() {
  if (connection_ == nullptr) return HR_INVALID_STATE;
  return connection_->CloseConnection();
}

HRESULT LetroApiConnection::BuildUserUrl(const char16_t* path_format, CoTaskMemStringW* url) const {
  // The one %s of the format is the encoded user.
  std::u16string full = api_base_url_ + path_format;
  // The search starts behind the base URL, so only the path's placeholder is replaced: for the
  // user "bob", "/letro/v1/users/%s/labels" ends as "/letro/v1/users/bob/labels". The text is
  // replaced and not formatted, so percent signs in the encoded user do no harm.
  full.replace(full.find(u"%s", api_base_url_.size()), 2, user_.get());
  return url->Assign(full.c_str());
}

// Sends one request over the shared connection and drops the response headers. It does not test
// connection_, so each caller has to do that first.
HRESULT LetroApiConnection::Send(const char16_t* verb, const char16_t* url, const char16_t* headers,
                                 MemoryStream* body, int32_t* login_error, VDSTATUS* status,
                                 MemoryStream** response) {
  CoTaskMemStringW response_headers;
  return connection_->ExecuteHttpRequestVersion2(verb, url, nullptr, headers, body, login_error, status, response,
                                                 response_headers.Receive());
}

HRESULT LetroApiConnection::ListUserLabels(int32_t* login_error, VDSTATUS* status, MemoryStream** response) {
  FRAME_BEGIN("LetroApiConnection::ListUserLabels", TRACE_CAT_MIGRATION);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildUserUrl(kLabelsPath, &url));
  FRAME_CHECK_HR(Send(u"GET", url.get(), kJsonHeaders, nullptr, login_error, status, response));
  FRAME_RETURN();
}

HRESULT LetroApiConnection::CreateUserLabel(const UserLabelResource* label, int32_t* login_error, VDSTATUS* status,
                                            MemoryStream** response) {
  FRAME_BEGIN("LetroApiConnection::CreateUserLabel", TRACE_CAT_MIGRATION);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<MemoryStream> body;
  FRAME_CHECK_HR(JsonParser::BuildJsonFromObject<UserLabelResource>(label, body.Receive()));
  // Rewinds the body so that reading from the current position starts at the first byte of the
  // JSON.
  FRAME_CHECK_HR(body->Seek(0, STREAM_SEEK_SET, nullptr));
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildUserUrl(kLabelsPath, &url));
  FRAME_CHECK_HR(Send(u"POST", url.get(), kJsonHeaders, body.get(), login_error, status, response));
  FRAME_RETURN();
}

// Fetches the full label list and rebuilds the cache from it. The old cache is replaced only after
// an answer with status OK has been parsed, so a refused sign-in, an error status or unreadable
// JSON leaves the earlier entries in place.
HRESULT LetroApiConnection::RefreshUserLabelsMap(int32_t* login_error, VDSTATUS* status) {
  FRAME_BEGIN("LetroApiConnection::RefreshUserLabelsMap", TRACE_CAT_MIGRATION);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Refreshing user labels cache.");
  // The lambda gives all early exits one common end, where the outcome is traced before the
  // HRESULT is passed on.
  const HRESULT hr = [&]() -> HRESULT {
    RefPtr<MemoryStream> reply;
    HRESULT result = ListUserLabels(login_error, status, reply.Receive());
    if (FAILED(result) || *login_error != 0) return result;
    // Only a successful answer is a label list; any other status (an error
    // page, say) is handed back for the caller to retry by.
    if (*status != VDSTATUS_OK) return S_OK;
    UserLabelsList* parsed = nullptr;
    result = JsonParser::ParseObjectFromJson<UserLabelsList>(reply.get(), &parsed);
    OwnedPtr<UserLabelsList> list(parsed);
    if (FAILED(result)) return result;
    if (!list) return HR_INVALID_STATE;
    label_cache_ = std::make_unique<LabelCache>();
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Got %d user labels.", static_cast<int>(list->labels.GetCount()));
    for (unsigned i = 0; i < list->labels.GetCount(); ++i) {
      const UserLabelResource* label = list->labels[i];
      // One label without a name or id fails the whole refresh, because it could be neither looked
      // up nor sent.
      if (label->name.IsNull() || label->id.IsNull()) return E_INVALIDARG;
      result = label_cache_->TryAddKeyValuePair(label->name.get(), label->id.get());
      if (FAILED(result)) return result;
    }
    return S_OK;
  }();
  if (FAILED(hr) || *status != VDSTATUS_OK || *login_error != 0) {
    TRACE_FRAME(FAILED(hr) ? TRACE_LEVEL_ERROR : TRACE_LEVEL_WARNING,
                u"User labels cache refresh status: hr=0x%08x; status_code=%d, auth_result=%d",
                static_cast<unsigned>(hr), static_cast<int>(*status), static_cast<int>(*login_error));
  }
  if (FAILED(hr)) FRAME_FAIL(hr);
  FRAME_RETURN();
}

// Loads the cache on first use. With at least one label cached it sends nothing and reports
// success, so labels added elsewhere since then are noticed only when CreateLabel runs into a
// conflict and refreshes.
HRESULT LetroApiConnection::InitializeUserLabels(int32_t* login_error, VDSTATUS* status) {
  FRAME_BEGIN("LetroApiConnection::InitializeUserLabels", TRACE_CAT_MIGRATION);
  *login_error = 0;
  *status = VDSTATUS_OK;
  if (label_cache_->GetCount() > 0) FRAME_RETURN();
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Initializing labels cache.");
  FRAME_CHECK_HR(RefreshUserLabelsMap(login_error, status));
  // A list answered without labels is taken as a busy service; any other
  // status goes back as it came, so that a refusal (401, 403) is judged as
  // one and never retried as an overload.
  if (*login_error == 0 && *status == VDSTATUS_OK && label_cache_->GetCount() == 0) {
    *status = VDSTATUS_SERVICE_UNAVAIL;
  }
  FRAME_RETURN();
}

// Copies the id out of the cache, so the result stays usable when a refresh replaces the cache.
// The callers take S_FALSE as "not cached"; label_id is then left unchanged.
HRESULT LetroApiConnection::FindCachedLabel(const char16_t* name, std::u16string* label_id) {
  const char16_t* found = nullptr;
  const HRESULT hr = label_cache_->TryGetValue(name, &found);
  if (hr == S_OK && found != nullptr) *label_id = found;
  return hr;
}

// Resolves names to ids in three steps: system labels, the cache, then creation. For example, the
// names "Inbox" and "Work" with the unread flag, and "Work" cached as "L7", give "L7", "INBOX",
// "UNREAD": system labels that have a flag are merged into the flags, which are added last. When
// login_error or status reports a problem, the HRESULT is still a success and the ids must not be
// used.
HRESULT LetroApiConnection::GetIDsForLabelsAndFlags(const DynamicArray<const char16_t*>* labels, uint32_t flags,
                                                     std::vector<std::u16string>* ids, int32_t* login_error,
                                                     VDSTATUS* status) {
  FRAME_BEGIN("LetroApiConnection::GetIDsForLabelsAndFlags", TRACE_CAT_MIGRATION);
  ids->clear();
  FRAME_CHECK_HR(InitializeUserLabels(login_error, status));
  if (*login_error != 0 || *status != VDSTATUS_OK) FRAME_RETURN();
  for (const char16_t* name : *labels) {
    if (name == nullptr) FRAME_FAIL(E_INVALIDARG);
    if (const SystemLabel* system = TryGetSystemLabelId(name)) {
      if (system->flag != 0) {
        flags |= system->flag;
      } else {
        ids->emplace_back(system->name);
      }
      continue;
    }
    std::u16string label_id;
    HRESULT hr = FindCachedLabel(name, &label_id);
    FRAME_CHECK_HR(hr);
    if (hr == S_OK) {
      ids->push_back(label_id);
      continue;
    }
    // In archive mode labels are not created, so an unknown one is left out and the message goes
    // on without it.
    if (archive_mode_) continue;
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"User label '%s' not cached.", name);
    // Creation gets its own status variable, because a conflict is no failure here: CreateLabel
    // refreshes the cache after one, and the lookup below may then find the label. Writing the
    // conflict to *status would make UploadEntry stop although the id is known.
    VDSTATUS create_status = VDSTATUS_OK;
    FRAME_CHECK_HR(CreateLabel(name, login_error, &create_status));
    if (*login_error != 0) FRAME_RETURN();
    hr = FindCachedLabel(name, &label_id);
    FRAME_CHECK_HR(hr);
    if (hr == S_FALSE) {
      // The creation failed with a remote status: hand it back so that the
      // uploader retries, rather than a permanent failure.
      if (create_status != VDSTATUS_OK && create_status != VDSTATUS_CONFLICT) {
        // Drops the ids collected so far, so that no partial label set goes back along with the
        // error status.
        ids->clear();
        *status = create_status;
        FRAME_RETURN();
      }
      // Reached when the service accepted the label or reported a conflict, yet the name is still
      // not in the cache, for instance because the answer carried a different name.
      FRAME_FAIL(E_FAIL);
    }
    ids->push_back(label_id);
  }
  AddFlagsToIdArray(flags, ids);
  FRAME_RETURN();
}

// Creates a user label and caches its id. Refusals decided here without a request also come back
// as a status with a successful HRESULT: not supported in archive mode, bad request for a system
// label's name. A name already cached counts as success and sends nothing.
HRESULT LetroApiConnection::CreateLabel(const char16_t* label_name, int32_t* login_error, VDSTATUS* status) {
  FRAME_BEGIN("LetroApiConnection::CreateLabel", TRACE_CAT_MIGRATION);
  if (login_error != nullptr) *login_error = 0;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(label_name != nullptr && login_error != nullptr && status != nullptr);
  if (archive_mode_) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Skipping creation of label '%s' when migrating to kestrum.", label_name);
    *status = VDSTATUS_NOT_SUPPORTED;
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(InitializeUserLabels(login_error, status));
  if (*login_error != 0 || *status != VDSTATUS_OK) FRAME_RETURN();
  if (TryGetSystemLabelId(label_name) != nullptr) {
    *status = VDSTATUS_BAD_REQUEST;
    FRAME_RETURN();
  }
  std::u16string cached_id;
  const HRESULT found = FindCachedLabel(label_name, &cached_id);
  FRAME_CHECK_HR(found);
  if (found == S_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Label '%s' already exists in cache with id='%s'.", label_name,
                cached_id.c_str());
    FRAME_RETURN();
  }
  UserLabelResource* created = nullptr;
  FRAME_CHECK_HR(UserLabelResource::CreateInstance(&created));
  OwnedPtr<UserLabelResource> label(created);
  FRAME_CHECK_HR(label->SetName(label_name));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Creating label '%s'.", label_name);
  RefPtr<MemoryStream> reply;
  FRAME_CHECK_HR(CreateUserLabel(label.get(), login_error, status, reply.Receive()));
  if (*login_error != 0) FRAME_RETURN();
  if (*status == VDSTATUS_OK) {
    UserLabelResource* parsed = nullptr;
    const HRESULT hr = JsonParser::ParseObjectFromJson<UserLabelResource>(reply.get(), &parsed);
    OwnedPtr<UserLabelResource> answer(parsed);
    FRAME_CHECK_HR(hr);
    if (!answer || answer->name.IsNull() || answer->id.IsNull()) FRAME_FAIL(E_FAIL);
    // Stored under the name the service answered with, which is the spelling later list refreshes
    // will bring too.
    FRAME_CHECK_HR(label_cache_->AddKeyValuePair(answer->name.get(), answer->id.get()));
  } else if (*status == VDSTATUS_CONFLICT) {
    TRACE_LINE("LetroApiConnection::CreateLabel", TRACE_LEVEL_WARNING, TRACE_CAT_EMAIL,
               u"Label creation conflict: user labels cache is invalid.");
    // The refresh reports into its own variables so that the caller still sees the conflict in
    // *status. Only a failing HRESULT of the refresh ends the call with an error.
    int32_t refresh_login_error = 0;
    VDSTATUS refresh_status = VDSTATUS_OK;
    FRAME_CHECK_HR(RefreshUserLabelsMap(&refresh_login_error, &refresh_status));
  } else {
    TRACE_LINE("LetroApiConnection::CreateLabel", TRACE_LEVEL_WARNING, TRACE_CAT_EMAIL,
               u"LetroAPI label creation failed for label %s: Auth(%u) Status(%u)", label_name,
               static_cast<unsigned>(*login_error), static_cast<unsigned>(*status));
    Tracer::TracePeerStream(TRACE_LEVEL_WARNING, TRACE_CAT_EMAIL, reply.get());
  }
  FRAME_RETURN();
}

// Resolves the labels first and uploads only when that went through. The outputs are reset before
// the arguments are checked, so a caller finds defined values even after an argument error.
HRESULT LetroApiConnection::UploadEntry(const char* mime_text, uint32_t length,
                                        const DynamicArray<const char16_t*>* labels, uint32_t flags,
                                        int32_t* login_error, MemoryStream** response, VDSTATUS* status) {
  FRAME_BEGIN("LetroApiConnection::UploadEntry", TRACE_CAT_MIGRATION);
  if (login_error != nullptr) *login_error = 0;
  if (response != nullptr) *response = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(mime_text != nullptr && labels != nullptr && login_error != nullptr && response != nullptr &&
                  status != nullptr);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  std::vector<std::u16string> ids;
  FRAME_CHECK_HR(GetIDsForLabelsAndFlags(labels, flags, &ids, login_error, status));
  // Importing without the labels would lose them for good: a label status
  // goes back to the uploader, which retries by it.
  if (*login_error != 0 || *status != VDSTATUS_OK) FRAME_RETURN();
  // Stays null when there are no ids; UploadUserMessage then sends "{}" as the JSON part.
  OwnedPtr<UserMessageResource> resource;
  if (!ids.empty()) {
    UserMessageResource* created = nullptr;
    FRAME_CHECK_HR(UserMessageResource::CreateInstance(&created));
    resource.Reset(created);
    // The array borrows pointers to the strings in ids, so ids must not change while the array is
    // in use. It is freed by hand on the error path and after the call.
    DynamicArray<const char16_t*> id_array;
    for (const std::u16string& label_id : ids) {
      const HRESULT hr = id_array.Append(label_id.c_str());
      if (FAILED(hr)) {
        id_array.Free();
        FRAME_FAIL(hr);
      }
    }
    const HRESULT hr = resource->SetLabelIds(&id_array);
    id_array.Free();
    FRAME_CHECK_HR(hr);
  }
  // Drops one terminating zero that the caller may have counted, so it does not become part of the
  // message: "mail" passed with length 5 is sent with 4 bytes. The length test comes first because
  // length - 1 would wrap around at 0.
  if (length > 0 && mime_text[length - 1] == 0) --length;
  FRAME_CHECK_HR(UploadUserMessage(resource.get(), mime_text, length, login_error, status, response));
  FRAME_RETURN();
}

HRESULT LetroApiConnection::CreateUniqueBoundaryString(std::string* boundary) {
  GUID guid{};
  const HRESULT hr = CoCreateGuid(&guid);
  if (FAILED(hr)) return hr;
  // A GUID takes 8 + 4 + 4 + 8 * 2 = 32 hexadecimal digits, plus the terminating zero. The message
  // is not searched for the boundary; the delimiters rely on a fresh GUID not occurring in it.
  char text[33];
  std::snprintf(text, sizeof(text), "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  *boundary = text;
  return S_OK;
}

// Sends a multipart/related body of two parts, first the JSON resource with the label ids, then
// the raw message. The text in mime_text is borrowed by the body stream and read again for the
// trace after a failure, so it must stay valid and unchanged until this method returns.
HRESULT LetroApiConnection::UploadUserMessage(const UserMessageResource* resource, const char* mime_text,
                                              uint32_t length, int32_t* login_error, VDSTATUS* status,
                                              MemoryStream** response) {
  FRAME_BEGIN("LetroApiConnection::UploadUserMessage", TRACE_CAT_MIGRATION);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(mime_text != nullptr && login_error != nullptr && status != nullptr && response != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildUserUrl(archive_mode_ ? kArchivePath : kImportPath, &url));
  if (archive_mode_) FRAME_CHECK_HR(AppendQueryParameter(url, u"deleted", u"true"));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"uploadType", u"multipart"));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"internalDateSource", u"dateHeader"));

  std::string boundary;
  FRAME_CHECK_HR(CreateUniqueBoundaryString(&boundary));
  const std::u16string headers =
      u"Content-Type: multipart/related; boundary=\"" + Utf8ToUtf16(boundary) + u"\" \r\n";

  std::string json = "{}";
  if (resource != nullptr) {
    RefPtr<MemoryStream> json_stream;
    FRAME_CHECK_HR(JsonParser::BuildJsonFromObject<UserMessageResource>(resource, json_stream.Receive()));
    json = StreamBytes(json_stream.get());
    // Removes the line end after the JSON, since the head adds its own before the next delimiter.
    if (!json.empty() && json.back() == '\n') json.pop_back();
  }
  // The message is sent from where the caller holds it, between the
  // multipart head and tail: messages run to megabytes.
  std::string head = "--" + boundary + " \r\nContent-Type: application/json; charset=UTF-8 \r\n\r\n" + json +
                     "\r\n\r\n--" + boundary + " \r\nContent-Type: message/rfc822 \r\n\r\n";
  // The two dashes after the boundary mark the end of the multipart body. RedactMessageBody
  // depends on the blank line and dashes that open this tail and on the exact Content-Type line in
  // the head, so the layouts have to change together.
  std::string tail = "\r\n\r\n--" + boundary + "-- \r\n";
  RefPtr<PiecedStream> body_stream;
  FRAME_CHECK_HR(PiecedStream::CreateInstance(body_stream.Receive()));
  FRAME_CHECK_HR(body_stream->AppendCopy(std::move(head)));
  FRAME_CHECK_HR(body_stream->AppendBorrowed(mime_text, length));
  FRAME_CHECK_HR(body_stream->AppendCopy(std::move(tail)));
  FRAME_CHECK_HR(Send(u"POST", url.get(), headers.c_str(), body_stream.get(), login_error, status, response));
  // Status OK alone is not taken as an import: an answer without a message id turns into a failing
  // HRESULT.
  if (*login_error == 0 && *status == VDSTATUS_OK) FRAME_CHECK_HR_NO_ASSERT(CheckImportAnswer(*response));
  // With log_request_bodies_ off, a refused request is still traced for diagnosis, but with the
  // message body replaced by a marker.
  if (*status != VDSTATUS_OK && !log_request_bodies_) {
    CoTaskMemStringA redacted;
    const HRESULT redaction = RedactMessageBody(body_stream.get(), redacted.Receive());
    if (FAILED(redaction)) {
      // The import's own outcome matters to the uploader, not the trace's.
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The request could not be shown without its message body: hr=0x%08x",
                  static_cast<unsigned>(redaction));
    } else {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Request:");
      Tracer::WriteLine(GetGlobalTracer(), redacted.get());
    }
  }
  FRAME_RETURN();
}

// Accepts the answer only if it parses and holds a non-empty id; a null answer counts as a
// failure. The stream is rewound after parsing and again after tracing, so that the caller can
// read the answer from its start.
HRESULT LetroApiConnection::CheckImportAnswer(MemoryStream* answer) {
  FRAME_BEGIN("LetroApiConnection::CheckImportAnswer", TRACE_CAT_MIGRATION);
  UserMessageResource* parsed = nullptr;
  const HRESULT hr = answer != nullptr ? JsonParser::ParseObjectFromJson<UserMessageResource>(answer, &parsed) : E_FAIL;
  OwnedPtr<UserMessageResource> message(parsed);
  if (answer != nullptr) answer->Seek(0, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr) && message && !message->id.IsNull() && message->id.get()[0] != u'\0') FRAME_RETURN();
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"The import was answered 200 without the imported message's id (hr=0x%08x):",
              static_cast<unsigned>(hr));
  if (answer != nullptr) {
    Tracer::TracePeerStream(TRACE_LEVEL_ERROR, TRACE_CAT_EMAIL, answer);
    answer->Seek(0, STREAM_SEEK_SET, nullptr);
  }
  FRAME_FAIL_NO_ASSERT(HR_UNEXPECTED_ANSWER);
}

// Returns the request text up to the end of the message's own headers, followed by the marker;
// everything behind is left out. If the layout is not as expected it fails and returns no text, so
// that a body is not shown by mistake.
HRESULT LetroApiConnection::RedactMessageBody(MemoryStream* body, char** text) {
  if (text != nullptr) *text = nullptr;
  if (body == nullptr || text == nullptr) return E_INVALIDARG;
  const std::string bytes = StreamBytes(body);
  const size_t part = bytes.find("Content-Type: message/rfc822");
  if (part == std::string::npos) return E_FAIL;
  const size_t line_end = bytes.find("\r\n", part);
  if (line_end == std::string::npos) return E_FAIL;
  // The part's Content-Type must be its only header line: the next line end has to follow at once,
  // which makes it the empty line before the message.
  const size_t empty_line_end = bytes.find("\r\n", line_end + 2);
  if (empty_line_end != line_end + 2) return E_FAIL;
  const size_t message = empty_line_end + 2;
  // The message ends where the last delimiter's blank lines begin; the end
  // of its header block must lie inside it.
  const size_t message_end = bytes.rfind("\r\n\r\n--");
  // If the message starts at 300 with "Subject: x", a blank line and "hi", header_end is 310 and
  // message_end 316, so bytes 0 to 313 are kept. A message without a blank line would find the one
  // before the closing delimiter; both positions are then equal and the check below rejects it.
  const size_t header_end = bytes.find("\r\n\r\n", message);
  if (header_end == std::string::npos || message_end == std::string::npos || header_end >= message_end) {
    return E_FAIL;
  }
  const std::string redacted = bytes.substr(0, header_end + 4) + kRedactedMarker;
  return CoTaskMemStrDupA(redacted.c_str(), text);
}
