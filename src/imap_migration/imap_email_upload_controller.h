// The IMAP source's upload rules for one user: the folders to walk and what
// kind each one is (or whether it is skipped), the messages of a folder that
// still need migrating, the MIME text that goes up (with a To, From or Date
// header written in front when the message has none) and, on the mail
// service itself, the labels each message carries. The estimation count
// walks the same folders with the same skip rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "migration/engine/migration_source_i.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"

class HashTable;
class IMAPFolderWrapper;
class IMAPMigrationConfig;
class IMAPMigrationStore;

// Folder options of the run (the wizard's choices; 0 in console runs).
constexpr uint32_t kImapFolderOptionDeletedItems = 0x02;
constexpr uint32_t kImapFolderOptionJunk = 0x04;

// The label of a mail-service message that has no label and no system flag.
inline constexpr char16_t kArchivedLabel[] = u"Migrated/Archived";

class IMAPEmailUploadController : public IEmailUploadController {
 public:
  // Connects the source user (the store adapter) and builds the folder
  // list. E_INVALIDARG for an empty user e-mail or domain, a null GUID or
  // out; an unset date is no limit; an empty prefix is none.
  static HRESULT CreateInstance(const char16_t* source_user, const char16_t* user_email, const char16_t* user_domain,
                                const char16_t* label_prefix, const GUID* migration_guid, const DateTime* start_date,
                                const DateTime* end_date, uint32_t folder_options, IMAPMigrationConfig* config,
                                IMAPEmailUploadController** controller);

  // The folder kind of a whole (relative) folder name, compared without
  // case: 1 inbox, 2 sent, 3 drafts, 4 deleted items, 5 junk, else 0.
  static int32_t FolderKindOfName(std::u16string_view name);
  // The Date header line for the UTC time: "Date: Tue, 05 Mar 2024
  // 07:08:09 +0000\r\n", English names whatever the locale.
  static HRESULT FormatDateLine(const SYSTEMTIME& utc, std::string* line);
  // Writes to the stream each required header (To, From, Date) that the
  // header block of the MIME text lacks; a text without a blank line
  // after its header block is left alone. E_INVALIDARG for an empty text
  // or a null stream.
  static HRESULT FixFields(IStream* stream, std::string_view mime, const char16_t* user_email);
  // Writes the line unless the header block has a field of one of the
  // comma-separated names (any letter case, blanks before the colon
  // allowed; never a longer name that ends in it).
  static HRESULT FixField(IStream* stream, std::string_view header_block, std::string_view names,
                          std::string_view line);

  HRESULT GetMessagesForUpload(IMigrationFolder* folder, IMigrationMessageIterator** messages) override;
  // The message's MIME text behind any header written for it; 0x80041066
  // (nothing fetched) when the message is larger than the size setting.
  HRESULT TranslateMessage(IMigrationFolder* folder, IMigrationMessage* message, IStream** mime) override;
  const char16_t* GetUserEmail() override { return user_email_.get(); }
  const char16_t* GetUserDomain() override { return user_domain_.get(); }
  const char16_t* GetLabelPrefix() override { return label_prefix_.get(); }
  const GUID* GetMigrationGuid() override { return &migration_guid_; }
  const DateTime* GetStartDate() override { return &start_date_; }
  const DateTime* GetEndDate() override { return &end_date_; }
  HRESULT GetStore(IMigrationStore** store) override;
  HRESULT GetUploadFolders(IMigrationFolderIterator** folders) override;
  // not_mail_folder is the skip flag: a folder outside the path prefix, an
  // excluded one, or deleted items and junk unless the options ask for
  // them.
  HRESULT GetFolderAction(IMigrationFolder* folder, int32_t* kind, bool* skip) override;
  HRESULT GetFolderAction(IMAPFolderWrapper* folder, int32_t* kind, bool* skip);
  // Every message the walk yields goes up.
  HRESULT GetMessageAction(IMigrationFolder* folder, IMigrationMessage* message, bool* skip,
                           std::u16string* reason) override;
  bool UsesMessageLabels() override { return IsLetroSource(); }
  // The connection is to the mail service itself.
  bool IsLetroSource();
  HRESULT GetLetroLabels(IMigrationMessage* message, IMigrationFolder* folder, uint32_t* label_flags,
                         LabelList* labels) override;
  uint32_t GetFolderOptions() const { return folder_options_; }

 private:
  IMAPEmailUploadController() = default;
  ~IMAPEmailUploadController() override;

  // Appends the label, behind the prefix when there is one.
  HRESULT AppendLabel(const char16_t* label, LabelList* labels) const;

  CoTaskMemStringW user_email_;
  CoTaskMemStringW user_domain_;
  CoTaskMemStringW label_prefix_;
  GUID migration_guid_{};
  uint32_t folder_options_ = 0;
  DateTime start_date_;
  DateTime end_date_;
  RefPtr<IMAPMigrationConfig> config_;
  RefPtr<IMAPMigrationStore> store_;
  RefPtr<HashTable> excluded_;
  bool cyrus_administrator_ = false;
};
