// The upload of one mailbox into the destination user's mail service: each
// source folder becomes a user label (made before the folder's messages go
// up, ancestors first, with retries for an overloaded service and a "_"
// fallback for names the service refuses), message state becomes system
// label flags, and each MIME message goes up with its labels through the
// mail client. Serves every source that implements the mail-source
// interfaces (MAPI stores and IMAP accounts).
#pragma once

#include <cstdint>

#include "migration/email/base_message_uploader.h"
#include "vorlix/transport/vdata_status.h"
#include "utilities/core/dynamic_array.h"

class MailUploadConnection;

// Label creation attempts when the service is unavailable.
constexpr int32_t kLabelCreationAttempts = 10;

class EmailUploader : public BaseMessageUploader {
 public:
  // Every argument is required. Takes ownership of the connection, also
  // when the creation fails.
  static HRESULT CreateInstance(IEmailUploadController* controller, IEmailUploadListener* listener,
                                MailUploadConnection* connection, TaskBase* task, EmailUploader** out);

  // Makes sure the label exists, its ancestors first. 0x80040113 when a stop
  // is asked during a back-off wait; E_FAIL when the service keeps refusing.
  HRESULT CreateUserLabel(const char16_t* label);
  // The name the service gets for a label: blanks normalised, and "_" in
  // front when its top-level label was accepted only that way.
  HRESULT ProcessLabelForLetroApi(const char16_t* label, char16_t** name);
  // The names of every label of the list, in order (task-memory texts the
  // caller frees).
  HRESULT ProcessLabelsForLetroApi(const LabelList* labels, LabelList* names);

 protected:
  HRESULT GetFolderIterator(IMigrationFolderIterator** folders) override;
  HRESULT TryPreProcessFolder() override;
  HRESULT IsFolderSkipped(bool* skipped) override;
  HRESULT GetMessageIterator(IMigrationMessageIterator** messages) override;
  HRESULT TranslateMessage(IStream** mime) override;
  // The next message is read ahead from MAPI stores, whose messages are
  // opened and translated without the connection the upload uses.
  bool ReadsAhead() override;
  HRESULT TranslateAhead(IMigrationMessage* message, IStream** mime) override;
  bool WalkSkipsRecordedMessages() override;
  HRESULT CallUploadAPI(IStream* mime, int32_t* auth_status, IStream** response, int32_t* remote_status) override;
  HRESULT ProcessMessage() override;
  uint64_t DeclaredSizeLimit() override;
  void WidenMessageLoads(bool wide) override;
  void GetMessageSizeLimits(uint64_t* before_conversion, uint64_t* after_conversion) override;

 private:
  explicit EmailUploader(MailUploadConnection* connection);
  ~EmailUploader() override;

  MailUploadConnection* mail_connection() const;
  HRESULT ProcessSingleLabelledMessage(IMigrationFolder* folder, const char16_t* path, IMigrationMessage* message,
                                       const char16_t* label, uint32_t flags);
  HRESULT ProcessMultipleLabelledMessage(IMigrationFolder* folder, const char16_t* path,
                                         IMigrationMessage* message);
  // One label without its ancestors, with the back-off.
  HRESULT CreateOneLabel(const char16_t* label);
  // Says that the service refused the user's labels (401 after a new token,
  // or 403) and gives the result that ends the user's mailbox.
  HRESULT TellLabelsRefused(VDSTATUS status) const;

  // Labels (as given, before normalising) the service accepted only with
  // "_" in front.
  LabelList prefixed_labels_;
  RefPtr<IEmailUploadController> controller_;
};
