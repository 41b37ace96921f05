// The wizard's saved settings: one record of every choice the administrator
// made, read from and written to "config_file.xml" in the "Config" folder of
// the migration log path, and turned into a run's parameters (and the same
// values in the command-line flags) before a run. Every member is either
// unset (null) or set. The IMAP administrator's password is never part of
// the file: PasswordManager keeps it protected in the settings store.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/simple_value_object.h"
#include "utilities/xml_parser.h"
#include "vorlix/feed/common_data.h"

class MemoryStream;
class MigrationParams;
class ServerMigrationParams;

// The type the wizard stores when the file names none.
inline constexpr char16_t kOtherImapServerTypeName[] = u"Other IMAP Server";
inline constexpr char16_t kConfigFileName[] = u"config_file.xml";

struct MigrationConfigurationData {
  using Number = SimpleValueObject<unsigned int>;

  MigrationConfigurationData() = default;
  ~MigrationConfigurationData();
  MigrationConfigurationData(const MigrationConfigurationData&) = delete;
  MigrationConfigurationData& operator=(const MigrationConfigurationData&) = delete;

  // Loads the saved settings. Always hands out a record when `out` is given:
  // the loaded one, or a new empty one when loading failed (the result then
  // tells the failure). The password of a named IMAP administrator is read
  // back from the settings store; not finding it is no failure.
  static HRESULT LoadConfigDataFromFile(MigrationConfigurationData** out);
  // The full path of the settings file, its folder created (0700).
  static HRESULT GetConfigFilePath(CoTaskMemStringW* path);
  // Writes the record to the settings file, replacing the old file as one
  // step (a failed write leaves the old file whole).
  HRESULT SaveToFile(const char16_t* path) const;

  // S_OK when the record describes a complete run, E_FAIL otherwise.
  HRESULT HasRequiredFields() const;
  // Converts the texts of the set switches and numbers into their values.
  HRESULT ParseAll();
  // Unsets every member (the password is wiped).
  void Clear();

  // The run's parameters from the record, and the same values into the
  // flags. The server form resets the parameters first.
  HRESULT FillMigrationParams(MigrationParams* params) const;
  HRESULT FillServerMigrationParams(ServerMigrationParams* params) const;

  // Setters: a copy of the text (null unsets), or a new value object.
  static HRESULT SetText(CoTaskMemStringW* member, const char16_t* text);
  static HRESULT SetSwitch(OwnedPtr<BooleanValueObject>* member, bool value);
  static HRESULT SetNumber(OwnedPtr<Number>* member, uint32_t value);
  // The password replaces (and wipes) the one held before.
  HRESULT SetImapAdminPassword(const char16_t* password);

  // Readers with the caller's default for an unset member.
  static bool SwitchOr(const OwnedPtr<BooleanValueObject>& member, bool fallback) {
    return member ? member->value : fallback;
  }
  static uint32_t NumberOr(const OwnedPtr<Number>& member, uint32_t fallback) {
    return member ? member->value : fallback;
  }
  // Set and not empty.
  static bool Filled(const CoTaskMemStringW& text) { return text.get() != nullptr && text.get()[0] != u'\0'; }

  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* XmlRootTable();

  CoTaskMemStringW server_name;
  CoTaskMemStringW exchange_admin;
  CoTaskMemStringW exchange_profile_name;
  CoTaskMemStringW psts_folder_path;
  OwnedPtr<Number> imap_security_type;
  OwnedPtr<Number> imap_port_number;
  CoTaskMemStringW imap_path_prefix;
  CoTaskMemStringW imap_server_type;
  CoTaskMemStringW vorlix_domain;
  CoTaskMemStringW service_account_email;
  CoTaskMemStringW service_account_key_path;
  CoTaskMemStringW service_account_json_path;
  CoTaskMemStringW migration_user_list_filename;
  OwnedPtr<BooleanValueObject> is_migrate_to_kestrum;
  OwnedPtr<BooleanValueObject> is_migrate_hidden_folders;
  OwnedPtr<BooleanValueObject> is_migrate_email;
  OwnedPtr<BooleanValueObject> is_migrate_contacts;
  OwnedPtr<BooleanValueObject> is_migrate_deleted_messages;
  OwnedPtr<BooleanValueObject> is_migrate_calendar;
  OwnedPtr<BooleanValueObject> is_migrate_public_folders;
  OwnedPtr<BooleanValueObject> is_migrate_junk_emails;
  CoTaskMemStringW email_migration_start_date;
  CoTaskMemStringW email_migration_end_date;
  CoTaskMemStringW calendar_migration_start_date;
  CoTaskMemStringW calendar_migration_end_date;
  OwnedPtr<Number> num_users_to_run_in_parallel;
  CoTaskMemStringW exclude_top_level_folders;
  OwnedPtr<BooleanValueObject> is_exchange;
  OwnedPtr<Number> mivex_source;
  CoTaskMemStringW vorlix_calvane_admin_user;
  CoTaskMemStringW id_mapping_filename;
  OwnedPtr<Number> imap_search_caps;
  CoTaskMemStringW imap_admin_user;
  // Not in the file; wiped when replaced or freed.
  CoTaskMemStringW imap_admin_password;
};

// A copy of the text kept for the rest of the process, for string flags,
// which hold bare pointers: equal texts share one copy. Null stays null.
const char16_t* KeepFlagText(const char16_t* text);
