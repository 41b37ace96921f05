// A MAPI message seen as a message of the mail source. Its identity is the
// message's PR_RECORD_KEY (or, for a walk that gathers entry ids, the entry
// id). The sender and recipient texts are read once, on first request.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "migration/engine/migration_source_i.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

// PR_MESSAGE_FLAGS' bit for a message that arrived from the Internet. It is
// not a deleted mark, so the flag word handed to the uploader never has it.
constexpr uint32_t kMapiMessageFlagOriginInternet = 0x2000;

class MapiMigrationMessage : public IMigrationMessage {
 public:
  // Reads PR_RECORD_KEY as the identity; E_FAIL without it.
  static HRESULT CreateInstance(IMessage* message, MapiMigrationMessage** out);
  static HRESULT CreateInstance(IMessage* message, const BYTE* identity, uint32_t length, MapiMigrationMessage** out);

  HRESULT GetMessageFlags(bool* found, uint32_t* flags) override;
  HRESULT GetMessageStatus(bool* found, int32_t* status) override;
  HRESULT GetMessageSubject(char16_t** subject) override;
  HRESULT GetMessageSentTime(FILETIME* sent_time) override;
  HRESULT GetMessageReceivedTime(FILETIME* received_time) override;
  HRESULT GetMessageSize(int32_t* size) override;
  HRESULT GetAttachmentNames(char16_t** names) override;
  HRESULT GetEmailFriendlyDescription(bool show_subject, const char16_t* folder_name,
                                      char16_t** description) override;
  HRESULT FetchLabels(LabelList* labels) override;
  HRESULT GetMessageId(BinaryValue* id) override;
  HRESULT GetMessageIdMimeHeader(char16_t** header) override;
  HRESULT GetMessageType(int32_t* type) override;
  HRESULT GetSender(char16_t** sender) override;
  HRESULT GetRecipientList(char16_t** recipients) override;
  HRESULT GetDisplayName(char16_t** display_name) override;
  // The message with a reference.
  virtual HRESULT GetUnderlyingMessage(IMessage** message);
  // MAPI messages are converted by the controller: E_NOTIMPL.
  virtual HRESULT GetMimeStream(IStream** mime);

 private:
  MapiMigrationMessage() = default;
  HRESULT ExtractSender();
  HRESULT ExtractRecipientList();

  RefPtr<IMessage> message_;
  BinaryValue identity_;
  CoTaskMemStringW sender_;
  CoTaskMemStringW recipients_;
};
