#include "migration/engine/migration_main.h"

#include <cstring>
#include <string_view>

#include "utilities/commandlineflags/flags.h"
#include "migration/engine/get_password.h"
#include "migration/engine/imap_server_type_table.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "platform/code_page.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char16_t kPublicFolderDummyUser[] = u"PublicFolder_DummyUser";

// The flags whose values never reach the trace or the process list.
constexpr const char16_t* kSecretFlagNames[] = {u"imap_admin_password", u"service_account_key_password"};
// The user-name list carries the IMAP users' passwords: the trace shows it
// with them hidden, the process list not at all.
constexpr char16_t kUserNamesFlagName[] = u"migration_usernames";
constexpr const char16_t* kScrubbedFlagNames[] = {u"imap_admin_password", u"service_account_key_password",
                                                  kUserNamesFlagName};

bool IsNamed(const char16_t* name, const char16_t* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::u16string_view(name) == names[i]) return true;
  }
  return false;
}

bool IsSecretFlag(const char16_t* name) { return IsNamed(name, kSecretFlagNames, std::size(kSecretFlagNames)); }
bool IsScrubbedFlag(const char16_t* name) {
  return IsNamed(name, kScrubbedFlagNames, std::size(kScrubbedFlagNames));
}

// The user-name list with the text after each "#" written "<hidden>"; a
// piece without "#" after a piece with one may be the tail of a password
// that held a separator, and is hidden whole.
std::u16string HideUserNamePasswords(std::u16string_view names) {
  std::u16string shown;
  bool after_password = false;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find_first_of(u",:", start);
    if (end == std::u16string_view::npos) end = names.size();
    const std::u16string_view piece = names.substr(start, end - start);
    const size_t hash = piece.find(u'#');
    if (hash != std::u16string_view::npos) {
      shown += piece.substr(0, hash + 1);
      shown += u"<hidden>";
      after_password = true;
    } else if (after_password && !piece.empty()) {
      shown += u"<hidden>";
    } else {
      shown += piece;
    }
    if (end < names.size()) shown += names[end];
    start = end + 1;
  }
  return shown;
}

bool IsSet(const char16_t* text) { return text != nullptr && text[0] != u'\0'; }
const char16_t* TextOf(const char16_t* text) { return text != nullptr ? text : u""; }

void SendUsage() {
  NotifyGlobalOutputWriterLines(MigrationMain::GetUsageText());
}

// Parses a date flag that is set; a bad date sends messages 9 and 47 with
// the flag's name.
bool ParseDateFlag(const char16_t* value, const char16_t* flag_name, DateTime* date) {
  if (!IsSet(value)) return true;
  if (SUCCEEDED(date->SetRFC3339Internal(value, true))) return true;
  NotifyGlobalOutputWriter(9);
  NotifyGlobalOutputWriter(47, flag_name);
  return false;
}

// A range whose start is after its end would run and move nothing: it is
// refused with the wizard's sentence and the two flags' names.
bool CheckDateRange(const DateTime& start, const DateTime& end, const char16_t* start_flag,
                    const char16_t* end_flag) {
  if (start.unset() || end.unset() || start.value() <= end.value()) return true;
  const std::u16string line = u"Error: " + std::u16string(kInvalidDateRangeText) + u" " + start_flag +
                              u" is after " + end_flag + u".";
  NotifyGlobalOutputWriter(47, line.c_str());
  return false;
}

// Step 6: every check that applies sends its messages; any of them sends the
// usage text and fails.
bool CheckRequiredFlags(const ServerMigrationParams& params) {
  bool failed = false;
  if (!FLAGS_enable_imap && params.source_kind == kSourceKindNone) {
    NotifyGlobalOutputWriter(88);
    failed = true;
  }
  if (!IsSet(FLAGS_vorlix_admin)) {
    NotifyGlobalOutputWriter(9);
    NotifyGlobalOutputWriter(47, u"--vorlix_admin");
    failed = true;
  }
  if (!IsSet(FLAGS_vorlix_admin) || !IsValidEmailAddress(FLAGS_vorlix_admin)) {
    NotifyGlobalOutputWriter(84);
    NotifyGlobalOutputWriter(47, u"--vorlix_admin");
    failed = true;
  }
  if (!IsSet(FLAGS_vorlix_domain)) {
    NotifyGlobalOutputWriter(9);
    NotifyGlobalOutputWriter(47, u"--vorlix_domain");
    failed = true;
  }
  if (!MigrationMain::AreServiceAccountFlagsValid()) {
    NotifyGlobalOutputWriter(85);
    failed = true;
  }
  // A server type the IMAP source does not know would run with another
  // type's rules: it is refused with the list of those it knows.
  if (FLAGS_enable_imap && IsSet(FLAGS_imap_server_type) && FindImapServerType(FLAGS_imap_server_type) == nullptr) {
    NotifyGlobalOutputWriter(47, (u"Error: -imap_server_type '" + MakePrintable(FLAGS_imap_server_type) +
                                  u"' is not known: use one of " + ImapServerTypeChoices() + u".")
                                     .c_str());
    failed = true;
  }
  if (failed) SendUsage();
  return !failed;
}

}  // namespace

int32_t MigrationMain::GetMigrationSourceKind() {
  if (IsSet(FLAGS_source_server) && IsSet(FLAGS_exchange_admin_login)) return kSourceKindExchangeServer;
  if (IsSet(FLAGS_exchange_profile_name)) return kSourceKindOutlookProfile;
  if (IsSet(FLAGS_pst_base_folder)) return kSourceKindPstFolder;
  return kSourceKindNone;
}

bool MigrationMain::AreServiceAccountFlagsValid() {
  const bool json = IsSet(FLAGS_service_account_json_path);
  const bool email = IsSet(FLAGS_service_account_email);
  const bool key = IsSet(FLAGS_service_account_key_path);
  return json ? !email && !key : email && key;
}

void MigrationMain::TraceAllFlags() {
  FRAME_BEGIN("MigrationMain::TraceAllFlags", TRACE_CAT_MIGRATION);
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Flags:");
  Tracer* tracer = GetGlobalTracer();
  for (const Flag* flag = FlagListHead; flag != nullptr; flag = flag->next) {
    if (IsSecretFlag(flag->name)) continue;
    switch (flag->type) {
      case FLAG_TYPE_BOOL:
        Tracer::TraceRaw(tracer, TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, u"\t%s: %s", flag->name,
                         *static_cast<const bool*>(flag->variable) ? u"True" : u"False");
        break;
      case FLAG_TYPE_INT:
        Tracer::TraceRaw(tracer, TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, u"\t%s: %d", flag->name,
                         *static_cast<const int32_t*>(flag->variable));
        break;
      case FLAG_TYPE_STRING:
        if (std::u16string_view(flag->name) == kUserNamesFlagName) {
          Tracer::TraceRaw(tracer, TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, u"\t%s: %s", flag->name,
                           HideUserNamePasswords(TextOf(*static_cast<const char16_t* const*>(flag->variable))).c_str());
          break;
        }
        Tracer::TraceRaw(tracer, TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, u"\t%s: %s", flag->name,
                         TextOf(*static_cast<const char16_t* const*>(flag->variable)));
        break;
      default:
        Tracer::TraceRaw(tracer, TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, u"Unknown Flag type: %s", flag->name);
        break;
    }
    if (flag->given) {
      Tracer::TraceRaw(tracer, TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, u"\t\t(This was set in the command line)");
    }
  }
}

bool MigrationMain::ParamsFromFlags(ServerMigrationParams** out) {
  FRAME_BEGIN("MigrationMain::ParamsFromFlags", TRACE_CAT_MIGRATION);
  if (out == nullptr) return false;
  *out = nullptr;
  // 1. Something to do.
  if (!FLAGS_enable_public_folder_migration && !FLAGS_enable_estimation && !FLAGS_enable_migration) {
    NotifyGlobalOutputWriter(78);
    return false;
  }
  // 2. No data type selected: the run is told that no migration is enabled
  // and ends there; nothing went wrong, so it is not a failed run.
  if (!FLAGS_enable_contact_migration && !FLAGS_enable_calendar_migration && !FLAGS_enable_email_migration) {
    NotifyGlobalOutputWriter(1);
    return true;
  }
  // 3. Calendar events need the id mapping unless it is declined.
  if (!FLAGS_enable_public_folder_migration && FLAGS_enable_calendar_migration && !IsSet(FLAGS_id_mapping_file) &&
      FLAGS_enable_id_mapping) {
    NotifyGlobalOutputWriter(77);
    return false;
  }
  // 4. The IMAP administrator's password, asked for when not given.
  std::u16string imap_password = TextOf(FLAGS_imap_admin_password);
  if (FLAGS_enable_imap && IsSet(FLAGS_imap_admin_id) && imap_password.empty()) {
    if (FAILED(GetPassword(&imap_password))) return false;
  }
  // 5. Copy the flags.
  RefPtr<ServerMigrationParams> params;
  if (FAILED(ServerMigrationParams::CreateInstance(params.Receive()))) return false;
  params->destination_domain = TextOf(FLAGS_vorlix_domain);
  params->outlook_profile = TextOf(FLAGS_exchange_profile_name);
  params->source_server = TextOf(FLAGS_source_server);
  params->source_admin = TextOf(FLAGS_exchange_admin_login);
  params->pst_base_folder = TextOf(FLAGS_pst_base_folder);
  params->label_prefix = FLAGS_enable_label_prefix && FLAGS_enable_label_prefixes;
  params->custom_label_prefix = TextOf(FLAGS_custom_label_prefix);
  params->force_restart = FLAGS_force_restart;
  params->archive_destination = FLAGS_migrate_to_kestrum;
  if (!ParseDateFlag(FLAGS_email_migration_start_date, u"--email_migration_start_date", &params->email_start_date) ||
      !ParseDateFlag(FLAGS_email_migration_end_date, u"--email_migration_end_date", &params->email_end_date) ||
      !ParseDateFlag(FLAGS_calendar_migration_start_date, u"--calendar_migration_start_date",
                     &params->calendar_start_date) ||
      !ParseDateFlag(FLAGS_calendar_migration_end_date, u"--calendar_migration_end_date", &params->calendar_end_date)) {
    return false;
  }
  // As in the wizard, the range of a data type that is migrated.
  const bool email_dates = !FLAGS_enable_email_migration ||
                           CheckDateRange(params->email_start_date, params->email_end_date,
                                          u"-email_migration_start_date", u"-email_migration_end_date");
  const bool calendar_dates = !FLAGS_enable_calendar_migration ||
                              CheckDateRange(params->calendar_start_date, params->calendar_end_date,
                                             u"-calendar_migration_start_date", u"-calendar_migration_end_date");
  if (!email_dates || !calendar_dates) return false;
  if (FAILED(params->SetExcludeFolders(FLAGS_exclude_top_level_folders))) return false;
  params->log_secure_data = FLAGS_log_secure_data;
  params->retry_count = FLAGS_retry_count;
  params->calendar_fanout = FLAGS_enable_calendar_fanout;
  params->error_reports = FLAGS_enable_error_reports;
  params->destination_admin = TextOf(FLAGS_vorlix_admin);
  params->id_mapping_file = TextOf(FLAGS_id_mapping_file);
  params->translate_conflicting_events = FLAGS_translate_conflicting_events;
  params->imap_security = FLAGS_imap_security;
  params->imap_port = FLAGS_imap_port;
  params->imap_path_prefix = TextOf(FLAGS_imap_path_prefix);
  params->imap_server_type = TextOf(FLAGS_imap_server_type);
  params->imap_admin_id = TextOf(FLAGS_imap_admin_id);
  params->imap_admin_password.swap(imap_password);
  params->public_folders = FLAGS_enable_public_folder_migration;
  params->public_folder_mapping_file = TextOf(FLAGS_public_folder_mapping_file);
  params->hidden_folders = FLAGS_enable_hidden_folders_migration;
  params->source_kind = GetMigrationSourceKind();
  // 6. The required flags.
  if (!CheckRequiredFlags(*params)) return false;
  // 7. Data types, users and the service account.
  params->data_types = (FLAGS_enable_contact_migration ? kDataTypeContacts : 0) |
                       (FLAGS_enable_calendar_migration ? kDataTypeCalendar : 0) |
                       (FLAGS_enable_email_migration ? kDataTypeEmail : 0);
  params->user_list_file = TextOf(FLAGS_filename);
  params->user_names = TextOf(FLAGS_migration_usernames);
  // Only a public-folder run goes without a user list: it migrates one
  // pseudo-user. Any other run without one is refused before it starts.
  if (params->public_folders && params->user_list_file.empty() && params->user_names.empty()) {
    params->user_names = kPublicFolderDummyUser;
  }
  params->service_account_email = TextOf(FLAGS_service_account_email);
  params->service_account_json_path = TextOf(FLAGS_service_account_json_path);
  params->service_account_key_password = TextOf(FLAGS_service_account_key_password);
  params->service_account_key_path = TextOf(FLAGS_service_account_key_path);
  *out = params.Detach();
  return true;
}

void ScrubSecretArguments(int argc, char** argv) {
  // Owned copies of the secret values for the rest of the program.
  static std::u16string secret_copies[std::size(kScrubbedFlagNames)];
  for (size_t i = 0; i < std::size(kScrubbedFlagNames); ++i) {
    Flag* flag = FindFlag(kScrubbedFlagNames[i]);
    if (flag == nullptr || flag->type != FLAG_TYPE_STRING) continue;
    const char16_t** variable = static_cast<const char16_t**>(flag->variable);
    if (!flag->given || *variable == nullptr) continue;
    secret_copies[i] = *variable;
    *variable = secret_copies[i].c_str();
  }
  if (argv == nullptr) return;
  char16_t name_buffer[1024];
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::u16string argument = Utf8ToUtf16(argv[i]);
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    bool negated = false;
    SplitFlagArgument(argument.c_str(), name_buffer, &name, &value, &negated);
    if (name == nullptr || !IsScrubbedFlag(name)) continue;
    char* secret = nullptr;
    if (value != nullptr) {
      secret = std::strchr(argv[i], '=');
      if (secret != nullptr) ++secret;
    } else if (i + 1 < argc && argv[i + 1] != nullptr) {
      secret = argv[++i];
    }
    if (secret != nullptr) std::memset(secret, 0, std::strlen(secret));
  }
}
