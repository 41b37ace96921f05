/*
 * Shows one IMAP message to the migration engine. Requests for content and state go straight to
 * the wrapper in message_ with its result codes unchanged, while the received time, the message
 * type and the Message-ID header are answered here without asking it. The wrapper is stored by
 * CreateInstance, which refuses a null one, and dropped by the destructor, so the methods use
 * message_ without a check.
 */
#include <new>
#include <string>

#include "imap_migration/imap_message_wrapper.h"
#include "imap_migration/imap_migration_adapters.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/function_frame.h"

IMAPMigrationMessage::~IMAPMigrationMessage() { message_.Release(); }

HRESULT IMAPMigrationMessage::CreateInstance(IMAPMessageWrapper* message, IMAPMigrationMessage** created) {
  if (created != nullptr) *created = nullptr;
  if (message == nullptr || created == nullptr) return E_INVALIDARG;
  auto* made = new (std::nothrow) IMAPMigrationMessage();
  if (made == nullptr) return E_OUTOFMEMORY;
  made->message_.Assign(message);
  *created = made;
  return S_OK;
}

IMAPMigrationMessage* IMAPMigrationMessage::FromInterface(IMigrationMessage* message) {
  // Gives null both for a null message and for one of another implementation.
  return dynamic_cast<IMAPMigrationMessage*>(message);
}

HRESULT IMAPMigrationMessage::GetUnderlyingMessage(IMAPMessageWrapper** message) { return message_.CopyTo(message); }

HRESULT IMAPMigrationMessage::GetMimeStream(char** bytes, size_t* length) { return message_->GetMime(bytes, length); }

// Buffers from GetMimeStream are made by the wrapper's GetMime, so they go back to the same
// wrapper rather than to a general free function.
HRESULT IMAPMigrationMessage::FreeMimeOutput(char* bytes) {
  if (bytes == nullptr) return E_INVALIDARG;
  return message_->FreeMimeOutput(bytes);
}

HRESULT IMAPMigrationMessage::GetMessageFlags(bool* found, uint32_t* flags) {
  return message_->GetMessageFlags(found, flags);
}

HRESULT IMAPMigrationMessage::GetMessageStatus(bool* found, int32_t* status) {
  return message_->GetMessageStatus(found, status);
}

HRESULT IMAPMigrationMessage::GetMessageSubject(char16_t** subject) { return message_->GetMessageSubject(subject); }

HRESULT IMAPMigrationMessage::GetMessageSentTime(FILETIME* sent_time) {
  if (sent_time == nullptr) return E_INVALIDARG;
  // A message whose sent time cannot be read gets the current time; the caller sees S_OK either
  // way and cannot tell the two apart.
  if (FAILED(message_->GetMessageSentTime(sent_time))) GetSystemTimeAsFileTime(sent_time);
  return S_OK;
}

HRESULT IMAPMigrationMessage::GetMessageReceivedTime(FILETIME* received_time) {
  if (received_time == nullptr) return E_INVALIDARG;
  // This is the time of the call, so repeated calls give different values.
  GetSystemTimeAsFileTime(received_time);
  return S_OK;
}

HRESULT IMAPMigrationMessage::GetMessageSize(int32_t* size) { return message_->GetMessageSize(size); }

HRESULT IMAPMigrationMessage::GetAttachmentNames(char16_t** names) { return message_->GetAttachmentNames(names); }

HRESULT IMAPMigrationMessage::GetEmailFriendlyDescription(bool /*show_subject*/, const char16_t* folder_name,
                                                          char16_t** description) {
  FRAME_BEGIN("IMAPMigrationMessage::GetEmailFriendlyDescription", TRACE_CAT_MIGRATION);
  if (description != nullptr) *description = nullptr;
  FRAME_CHECK_ARG(description != nullptr);
  std::u16string text;
  // Folder "Inbox" and UID 42 give "Inbox:42"; a null or empty folder name gives just "42".
  if (folder_name != nullptr && folder_name[0] != u'\0') text = std::u16string(folder_name) + u":";
  // to_string yields only ASCII digits here, so each char widens to the same UTF-16 unit.
  for (char digit : std::to_string(message_->uid())) text.push_back(static_cast<char16_t>(digit));
  FRAME_CHECK_HR(CoTaskMemStrDup(text.c_str(), description));
  FRAME_RETURN();
}

HRESULT IMAPMigrationMessage::FetchLabels(LabelList* labels) { return message_->FetchLabels(labels); }

HRESULT IMAPMigrationMessage::GetMessageId(BinaryValue* id) { return message_->GetMessageId(id); }

// Succeeds with a null header, so callers must test the pointer and not just the result.
HRESULT IMAPMigrationMessage::GetMessageIdMimeHeader(char16_t** header) {
  if (header == nullptr) return E_INVALIDARG;
  *header = nullptr;
  return S_OK;
}

HRESULT IMAPMigrationMessage::GetMessageType(int32_t* type) {
  if (type == nullptr) return E_INVALIDARG;
  *type = kMigrationMessageTypeMail;
  return S_OK;
}

HRESULT IMAPMigrationMessage::GetSender(char16_t** sender) { return message_->GetSender(sender); }

HRESULT IMAPMigrationMessage::GetRecipientList(char16_t** recipients) {
  return message_->GetRecipientList(recipients);
}
