// The mail service's client for one user's mailbox: imports MIME messages
// with their labels and state flags, and creates missing user labels. A
// cache from label names (compared without regard to case) to the service's
// label ids is filled from the label list on first need and refreshed after
// a label-creation conflict. In archive mode messages go to the archive
// insert call, marked deleted, and no label is created.
//
// Every request goes through the common connection (service number 5, no
// throttled verb, exponential back-off), with "VData-Version: 2.1". A client
// belongs to one user's task and is used from that thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/key_value_pairs.h"
#include "utilities/simple_map.h"
#include "vorlix/transport/common_connection.h"
#include "vorlix/mail/letro_api_data.h"
#include "vorlix/mail/upload_connection.h"

class MemoryStream;

class LetroApiConnection : public MailUploadConnection {
 public:
  // E_INVALIDARG for a null login, a null or empty address or a null out.
  static HRESULT CreateInstance(VorlixLogin* login, const char16_t* user_address, const char16_t* user_agent,
                                bool archive_mode, bool log_request_bodies, LetroApiConnection** out);
  ~LetroApiConnection() override;
  LetroApiConnection(const LetroApiConnection&) = delete;
  LetroApiConnection& operator=(const LetroApiConnection&) = delete;

  uint32_t GetRetryDelaySeconds() override;
  // When the labels cannot be resolved because of a remote status, that
  // status comes back and nothing is imported, so the uploader retries by it.
  HRESULT UploadEntry(const char* mime_text, uint32_t length, const DynamicArray<const char16_t*>* labels,
                      uint32_t flags, int32_t* login_error, MemoryStream** response, VDSTATUS* status) override;
  HRESULT CreateLabel(const char16_t* label_name, int32_t* login_error, VDSTATUS* status) override;
  // 0x8007139F without a connection.
  HRESULT CloseConnection();

  // The import request's body with the message body replaced by
  // "##REDACTED MESSAGE BODY##": E_FAIL when the message part or the end of
  // the message's header block is not found.
  static HRESULT RedactMessageBody(MemoryStream* body, char** text);
  // 32 upper-case hexadecimal digits from a new random GUID.
  static HRESULT CreateUniqueBoundaryString(std::string* boundary);
  // S_OK when a successful import's answer is the imported message's
  // resource with its id; otherwise 0x80040125 (an error page, an empty
  // body or another object): the message is not known to be imported.
  static HRESULT CheckImportAnswer(MemoryStream* answer);

 protected:
  // A client without a connection: every call that would send answers
  // 0x8007139F. Only CreateInstance (and derived test clients) make one.
  LetroApiConnection() = default;

 private:
  using LabelCache = StringToValueMap<KeyValueStringWPair<0>, const char16_t*>;

  HRESULT UploadUserMessage(const UserMessageResource* resource, const char* mime_text, uint32_t length,
                            int32_t* login_error, VDSTATUS* status, MemoryStream** response);
  HRESULT CreateUserLabel(const UserLabelResource* label, int32_t* login_error, VDSTATUS* status,
                          MemoryStream** response);
  HRESULT ListUserLabels(int32_t* login_error, VDSTATUS* status, MemoryStream** response);
  HRESULT RefreshUserLabelsMap(int32_t* login_error, VDSTATUS* status);
  HRESULT InitializeUserLabels(int32_t* login_error, VDSTATUS* status);
  HRESULT GetIDsForLabelsAndFlags(const DynamicArray<const char16_t*>* labels, uint32_t flags,
                                  std::vector<std::u16string>* ids, int32_t* login_error, VDSTATUS* status);
  // The URL of a path under "/.../users/<user>" (the %s of the format).
  HRESULT BuildUserUrl(const char16_t* path_format, CoTaskMemStringW* url) const;
  HRESULT Send(const char16_t* verb, const char16_t* url, const char16_t* headers, MemoryStream* body,
               int32_t* login_error, VDSTATUS* status, MemoryStream** response);
  // S_OK with the id, S_FALSE when the name is not cached.
  HRESULT FindCachedLabel(const char16_t* name, std::u16string* label_id);

  CommonConnection* connection_ = nullptr;
  CoTaskMemStringW user_;
  // The API host, read from the settings once, when the client is made: a
  // read for each request would parse the settings file per message.
  std::u16string api_base_url_;
  std::unique_ptr<LabelCache> label_cache_ = std::make_unique<LabelCache>();
  bool archive_mode_ = false;
  bool log_request_bodies_ = false;
};
