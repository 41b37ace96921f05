// One message of a selected IMAP folder, for one UID: its whole MIME text
// for upload (and the Date, Subject, From and To fields read from it), its
// flags, size, attachment names, the mail service's labels, the key that
// names it, and recording it as migrated. The message's folder and session
// stay alive through the folder wrapper that created it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "migration/engine/migration_source_i.h"
#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

struct mailmessage;
struct mail_flags;
struct mailimf_date_time;
class IMAPMigrationDB;
class BinaryValue;

class IMAPMessageWrapper : public RefCounted {
 public:
  // Takes the message over. The flags are the message's own (it frees
  // them). An oversize message (above the size limit, as the search found)
  // fails GetMime with 0x80041066 without fetching its text. E_INVALIDARG
  // for a null message or out.
  static HRESULT CreateInstance(mailmessage* message, uint32_t uid, const std::u16string& folder_name,
                                IMAPMigrationDB* user_db, mail_flags* flags, bool oversize,
                                IMAPMessageWrapper** wrapper);

  // The whole message as the server stores it, freed with FreeMimeOutput;
  // also reads the header fields (once). 0x80041066 for a message above
  // the size limit (an oversize one before any fetch, any other once its
  // length is known); 0x80040115 when the connection was lost.
  HRESULT GetMime(char** text, size_t* length);
  HRESULT FreeMimeOutput(char* text);

  // Flag word: 0x1 seen, 0x8 draft, 0x2000 deleted; found false (and 0)
  // when the message carries no flags.
  HRESULT GetMessageFlags(bool* found, uint32_t* flags) const;
  // Status word: 0x2 flagged; found is always true.
  HRESULT GetMessageStatus(bool* found, int32_t* status) const;
  // The header fields after GetMime; E_FAIL while empty.
  HRESULT GetMessageSubject(char16_t** subject) const;
  HRESULT GetSender(char16_t** sender) const;
  HRESULT GetRecipientList(char16_t** recipients) const;
  // The Date header's wall-clock time as written (its zone offset is not
  // applied); E_FAIL when there is none.
  HRESULT GetMessageSentTime(FILETIME* sent_time) const;
  // Always E_NOTIMPL.
  HRESULT GetMessageReceivedTime(FILETIME* received_time) const;
  HRESULT GetMessageSize(int32_t* size);
  // File names of the Content-Disposition fields, in document order (the
  // parts of attached messages included), joined by ","; no text (and
  // S_OK) when there are none or the body structure cannot be read.
  HRESULT GetAttachmentNames(char16_t** names);
  // Appends the message's labels from the mail service; "Starred" (any
  // case) is dropped, the last label taking its place.
  HRESULT FetchLabels(LabelList* labels);
  // The UID's four bytes, least significant first.
  HRESULT GetMessageId(BinaryValue* id) const;
  // Records (folder, UID) in the user's database of migrated messages.
  HRESULT MarkMessageAsMigrated();

  uint32_t uid() const { return uid_; }
  bool oversize() const { return oversize_; }

 private:
  IMAPMessageWrapper() = default;
  ~IMAPMessageWrapper() override;

  // Reads Date, Subject, From and To from the text's header block. A field
  // that cannot be read is traced as a warning and left empty: the fields
  // only feed reports, and the message's bytes are what is uploaded.
  void TryInitMessageHeaders(const char* text, size_t length);

  mailmessage* message_ = nullptr;
  mail_flags* flags_ = nullptr;
  uint32_t uid_ = 0;
  RefPtr<IMAPMigrationDB> user_db_;
  std::u16string folder_name_;
  std::u16string subject_;
  std::u16string sender_;
  std::u16string recipients_;
  mailimf_date_time* sent_time_ = nullptr;
  bool oversize_ = false;
};
