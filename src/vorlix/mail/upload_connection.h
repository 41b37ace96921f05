// The upload clients as the message uploaders see them: how long to wait
// before a retry, and for the mail client the import of one message and the
// creation of a label. Not reference counted: the owner deletes a client
// through the virtual destructor.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/dynamic_array.h"
#include "vorlix/transport/vdata_status.h"

class MemoryStream;

class UploadConnection {
 public:
  // Seconds the uploader waits before it retries; 0 without a connection.
  virtual uint32_t GetRetryDelaySeconds() = 0;
  virtual ~UploadConnection() = default;
};

// Message flag bits of an import.
constexpr uint32_t kMessageFlagInbox = 0x01;
constexpr uint32_t kMessageFlagSent = 0x02;
constexpr uint32_t kMessageFlagDraft = 0x04;
constexpr uint32_t kMessageFlagStarred = 0x08;
constexpr uint32_t kMessageFlagUnread = 0x10;
constexpr uint32_t kMessageFlagTrash = 0x20;

class MailUploadConnection : public UploadConnection {
 public:
  // Imports one MIME message with its label names and flag bits. The login
  // error and the remote status are results, handed back with S_OK.
  virtual HRESULT UploadEntry(const char* mime_text, uint32_t length, const DynamicArray<const char16_t*>* labels,
                              uint32_t flags, int32_t* login_error, MemoryStream** response,
                              VDSTATUS* status) = 0;
  // Makes sure that a user label exists.
  virtual HRESULT CreateLabel(const char16_t* label_name, int32_t* login_error, VDSTATUS* status) = 0;
};
