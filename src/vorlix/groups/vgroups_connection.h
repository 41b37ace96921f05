// The groups client: lists a domain's groups through the directory API and
// posts RFC 822 messages into a group's archive. Built on the common
// connection (service number 10, exponential back-off, request bodies
// logged); the administrator of the "vorlix_admin" flag is the account of
// the list calls. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "vorlix/transport/common_connection.h"
#include "vorlix/mail/upload_connection.h"
#include "vorlix/groups/vgroups_data.h"

class MemoryStream;

class VGroupsConnection : public UploadConnection {
 public:
  // E_INVALIDARG for a null authoriser, domain or out. On success a client
  // the out already held is deleted and replaced; on failure it is left.
  static HRESULT CreateInstance(VorlixLogin* login, const char16_t* domain, VGroupsConnection** out);
  ~VGroupsConnection() override;
  VGroupsConnection(const VGroupsConnection&) = delete;
  VGroupsConnection& operator=(const VGroupsConnection&) = delete;

  uint32_t GetRetryDelaySeconds() override;

  // The groups of the first answer page; the feed only for VDSTATUS_OK.
  HRESULT GetAllGroups(int32_t* login_error, VGroupDetailsFeed** feed, VDSTATUS* status);
  // Posts one message into the group's archive. The address becomes one
  // encoded path segment; "." and ".." are refused (E_INVALIDARG).
  HRESULT UploadEmail(const char16_t* group_address, MemoryStream* message, int32_t* login_error, VDSTATUS* status,
                      MemoryStream** response);

 private:
  VGroupsConnection() = default;

  CommonConnection* connection_ = nullptr;
  CoTaskMemStringW domain_;
};

// The URL of the API path whose one %s is the key, percent-encoded as one
// path segment (every byte but A-Z a-z 0-9 - . _ ~). E_INVALIDARG for an
// empty key or one that is "." or "..", which encoding leaves as they are
// and which would move the request to another resource.
HRESULT BuildDirectoryUrl(const char16_t* path_format, const char16_t* key, CoTaskMemStringW* url);
