// The settings of one migration run: filled by the console driver from the
// command-line flags or by the wizard from its saved settings, then read by
// the configuration and every per-user task.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/ref_counted.h"
#include "utilities/date_time.h"

// Data-type bits.
constexpr int32_t kDataTypeCalendar = 1;
constexpr int32_t kDataTypeContacts = 2;
constexpr int32_t kDataTypeEmail = 4;
constexpr int32_t kDataTypeOther = 8;

// Extra mail folders.
constexpr int32_t kExtraFoldersDeletedItems = 2;
constexpr int32_t kExtraFoldersJunkMail = 4;

// Source kinds.
constexpr int32_t kSourceKindExchangeServer = 0;
constexpr int32_t kSourceKindOutlookProfile = 1;
constexpr int32_t kSourceKindPstFolder = 2;
constexpr int32_t kSourceKindNone = 3;

// The refusal of a date range whose start is after its end: the wizard's
// box and the console's error say the same.
inline constexpr char16_t kInvalidDateRangeText[] = u"Invalid date range. Please specify valid start and end dates.";

// The text of a data type: "None", "Calendar", "Contact", "Email" or
// "Unknown (Tasks, Notes etc.)" by bit position plus one.
const char16_t* GetDataTypeText(int32_t data_type);

class MigrationParams : public RefCounted {
 public:
  // Empties the list, then appends every comma-separated token, trimmed of
  // blanks, that is not empty. Null only empties the list.
  HRESULT SetExcludeFolders(const char16_t* folders);
  // Texts empty, bit sets 0, bools false, retry count 1; dates, the
  // excluded folders and the source kind stay.
  virtual void Reset();

  std::u16string destination_domain;
  int32_t data_types = 0;
  int32_t extra_mail_folders = 0;
  bool force_restart = false;
  bool archive_destination = false;
  DateTime email_start_date;
  DateTime email_end_date;
  DateTime calendar_start_date;
  DateTime calendar_end_date;
  std::vector<std::u16string> excluded_folders;
  bool log_secure_data = false;
  int32_t retry_count = 1;
  bool calendar_fanout = false;
  bool error_reports = false;
  std::u16string service_account_email;
  std::u16string service_account_key_path;
  std::u16string service_account_key_password;
  std::u16string service_account_json_path;
  std::u16string destination_admin;
  bool label_prefix = false;
  std::u16string custom_label_prefix;
  bool hidden_folders = false;
};

class ServerMigrationParams : public MigrationParams {
 public:
  static HRESULT CreateInstance(ServerMigrationParams** out);
  void Reset() override;

  std::u16string source_server;
  std::u16string source_admin;
  std::u16string outlook_profile;
  int32_t source_kind = kSourceKindNone;
  std::u16string pst_base_folder;
  std::u16string user_list_file;
  std::u16string user_names;
  std::u16string id_mapping_file;
  bool translate_conflicting_events = false;
  int32_t imap_security = 0;
  int32_t imap_port = 0;
  std::u16string imap_path_prefix;
  std::u16string imap_server_type;
  int32_t imap_search_caps = -1;
  std::u16string imap_admin_id;
  std::u16string imap_admin_password;
  bool public_folders = false;
  std::u16string public_folder_mapping_file;

 private:
  ServerMigrationParams() = default;
};
