// The usage text of the console (and of -help): every flag the program reads,
// in the groups the administrator's guide uses, each with the value it takes,
// what it does and its default. The defaults are read from the flags
// themselves, so the text cannot name another default than the run uses.
#include <string>
#include <vector>

#include "utilities/commandlineflags/flags.h"
#include "migration/engine/imap_server_type_table.h"
#include "migration/engine/migration_main.h"
#include "vorlix/transport/service_url.h"

namespace {

// Joined directly to the help base URL, so the leading slash is the only separator between them.
constexpr char16_t kHelpArticlePath[] = u"/help/mivex-command-line";

// One flag of the text: its name, what its value is (empty for a switch) and
// what it does; a null text takes the flag's own help text. A value text of
// kImapTypes, and the text kImapAdminLogin, are completed with the server
// type table.
struct UsageFlag {
  // Written without a dash, which AppendFlag adds. The name is looked up with FindFlag, so a
  // misspelled one drops out of the text without a message.
  const char16_t* name;
  // Must not be null, not even for a switch: AppendFlag reads its first character to tell the two
  // kinds apart.
  const char16_t* value;
  // A text written out in the table brings its own full stop, because " Default: " is appended
  // right behind it.
  const char16_t* text;
};

// The title carries its own colon, and the flags are printed in the order they have in the vector.
struct UsageGroup {
  const char16_t* title;
  std::vector<UsageFlag> flags;
};

// Recognised by its address, not its content: the table has to name this constant. A literal
// u"<type>" in its place would print the same value but lose the list of server types behind it.
constexpr char16_t kImapTypes[] = u"<type>";
// Also recognised by address. It has no full stop because AppendFlag continues the sentence with
// the server types the login works for.
constexpr char16_t kImapAdminLogin[] = u"An administrator who logs in for each user";

// The order here is the order of the output. A flag may stand in two groups with a text for each,
// as source_server does; both entries then show the same default, since they find the same flag.
// The vectors make this an object built during static initialisation, so GetUsageText must not be
// called from a static initialiser in another source file, which might run first.
const UsageGroup kGroups[] = {
    {u"The service account, the domain and its administrator (required):",
     {{u"service_account_json_path", u"<file>", u"The service account's JSON key file."},
      {u"service_account_email", u"<address>", u"Or: the service account's address, with the next two."},
      {u"service_account_key_path", u"<file.p12>", u"The service account's PKCS#12 key file."},
      {u"service_account_key_password", u"<password>", u"The PKCS#12 key file's password."},
      {u"vorlix_domain", u"<domain>", u"The cloud domain the users are migrated into."},
      {u"vorlix_admin", u"<address>", u"A super administrator of the domain (a full address)."}}},
    {u"Running:",
     {{u"use_gui", u"", u"Opens the wizard; -nouse_gui runs on the console."},
      {u"wait", u"", u"Waits for Enter at the end of a console run; -nowait ends at once."},
      {u"help", u"", u"Prints this text and ends."}}},
    {u"User lists:",
     {{u"filename", u"<file>",
       u"The list of users, one a line: the source user, then optionally the destination (separated by a comma, "
       u"a blank, ':' or ';')."},
      {u"migration_usernames", u"<a,b>", u"Or: the users named on the command line (each its own destination)."}}},
    {u"Data types and choices:",
     {{u"enable_email_migration", u"", u"Migrates mail."},
      {u"enable_calendar_migration", u"", u"Migrates calendars."},
      {u"enable_contact_migration", u"", u"Migrates contacts."},
      {u"id_mapping_file", u"<file>",
       u"Every user and resource of the source with their cloud addresses (the user-list format), to map meeting "
       u"attendees."},
      {u"enable_id_mapping", u"", u"-noenable_id_mapping: the addresses are the same in both, no mapping file."},
      {u"email_migration_start_date", u"<YYYY-MM-DD>", u"Mail from this date on only."},
      {u"email_migration_end_date", u"<YYYY-MM-DD>", u"Mail until this date only."},
      {u"calendar_migration_start_date", u"<YYYY-MM-DD>", u"Calendar events from this date on only."},
      {u"calendar_migration_end_date", u"<YYYY-MM-DD>", u"Calendar events until this date only."},
      {u"exclude_top_level_folders", u"<a,b>", u"Top-level folders left out."},
      {u"num_threads", u"<n>", u"Users migrated at once."},
      {u"retry_count", u"<n>",
       u"Tries of a user's contacts, calendar or mail step when the service cannot be reached or the source's "
       u"connection is lost; each try sends what is not yet migrated, and each item is counted once."}}},
    {u"PST files:",
     {{u"pst_base_folder", u"<folder>", u"The folder holding a folder of PST files for each user."},
      {u"custom_label_prefix", u"<text>", u"The label prefix of the mail instead of the PST's name."},
      {u"enable_label_prefix", u"", u"-noenable_label_prefix: no label prefix."},
      {u"enable_label_prefixes", u"", u"The same switch as -enable_label_prefix."}}},
    {u"An Exchange organisation:",
     {{u"source_server", u"<server>", u"The Exchange server (for IMAP: the IMAP server)."},
      {u"exchange_admin_login", u"<account>", u"The administrator who opens the users' mailboxes."},
      {u"exchange_profile_name", u"<profile>", u"Or: a mail profile of the administrator."},
      {u"enable_public_folder_migration", u"", u"Migrates the public folders into groups."},
      {u"public_folder_mapping_file", u"<file>",
       u"Maps a public folder's full name to a group address, one a line (else the local names are used)."}}},
    {u"IMAP:",
     {{u"enable_imap", u"", u"Migrates mail from an IMAP server (only mail)."},
      {u"source_server", u"<host>", u"The IMAP server."},
      {u"imap_port", u"<port>", u"The server's port."},
      {u"imap_security", u"<0|1|2>", u"0 none, 1 TLS from the start (usually port 993), 2 STARTTLS."},
      {u"imap_server_type", kImapTypes, nullptr},
      {u"imap_path_prefix", u"<prefix>", u"The reference the folders are listed under (%s: the user's login)."},
      {u"imap_admin_id", u"<login>", kImapAdminLogin},
      {u"imap_admin_password", u"<password>", u"The administrator's password (asked for on the terminal when missing)."}}},
    {u"Diagnostics and estimation:",
     {{u"run_diagnostics", u"", u"Checks the cloud, the user list, the service account and the users first."},
      {u"enable_estimation", u"", u"Counts what is still to migrate before the run."},
      {u"enable_migration", u"", u"-noenable_migration: only the diagnostics and the estimation."}}},
    {u"Stop and resume:",
     {{u"force_restart", u"", u"Forgets what earlier runs migrated and migrates everything again."},
      {u"translate_conflicting_events", u"", u"Replaces calendar events that are already in the cloud."}}},
    {u"Mail, calendar and group details:",
     {{u"strip_user_labels", u"",
       u"Creates no labels before the mail: each message still carries its folder's label, which the service "
       u"makes as the message arrives, so only folders without mail get no label."},
      {u"migrate_to_kestrum", u"", u"Migrates mail to the archive service instead (mail only)."},
      {u"exclude_message_classes", u"<a,b>", u"Message classes left out."},
      {u"enable_hidden_folders_migration", u"", u"Migrates folders marked hidden too."},
      {u"enable_calendar_fanout", u"", nullptr},
      {u"force_clear_vorlix_calendar_ids_on_remigration", u"", nullptr},
      {u"ignore_failure_to_read_guests_can_invite_others", u"", nullptr},
      {u"max_msg_size_before_conversion_in_bytes", u"<bytes>", u"Largest source message migrated."},
      {u"max_msg_size_after_conversion_in_bytes", u"<bytes>", u"Largest converted message uploaded."},
      {u"max_groups_msg_size_in_bytes", u"<bytes>", nullptr},
      {u"max_groups_mime_size_in_bytes", u"<bytes>", nullptr},
      {u"max_openmsgstore_retries", u"<n>", nullptr},
      {u"category_marking_enabled", u"",
       u"Marks each source mail that failed (too large included) with a category; which mail migrates and "
       u"which fails stays the same."},
      {u"category_translation_failed", u"<category>", nullptr},
      {u"category_upload_failed", u"<category>", nullptr},
      {u"enable_mail_status_on_mapi", u"", nullptr}}},
    {u"Logs and reports (for support):",
     {{u"log_secure_data", u"", nullptr},
      {u"enable_error_reports", u"", nullptr},
      {u"enable_mbox_logging", u"",
       u"Writes each mail that failed (too large included) to the account's mbox file; which mail migrates and "
       u"which fails stays the same."},
      {u"reporting_aggregation", u"<mode>", nullptr},
      {u"reporting_load_sql", u"", nullptr},
      {u"morva_break_on_level_error", u"", nullptr},
      {u"use_common_appdata_directory_for_tracing", u"", nullptr},
      {u"virtualize", u"", nullptr},
      {u"appvlp_virtualized", u"", nullptr}}},
};

// Appends two lines for one flag: the name with its value, then the indented description with the
// default. A switch such as use_gui begins as "  -[no]use_gui", a flag with a value as "
// -num_threads <n>".
void AppendFlag(const UsageFlag& entry, std::u16string* text) {
  // A flag this program does not carry is not offered.
  const Flag* flag = FindFlag(entry.name);
  // Leaves before anything is appended, so an absent flag makes no half-written entry. The later
  // code relies on this as well, since it reads the help text and the default through the pointer.
  if (flag == nullptr) return;
  // The table alone decides what counts as a switch; the type of the flag found is not consulted.
  // An entry for a switch therefore needs an empty value text, or it would be shown without its
  // "no" form.
  const bool is_switch = entry.value[0] == u'\0';
  *text += is_switch ? u"  -[no]" : u"  -";
  *text += entry.name;
  if (!is_switch) {
    *text += u' ';
    *text += entry.value;
  }
  *text += u"\n      ";
  // Both comparisons are between pointers, which is why the two constants must be used by name.
  // The value is tested first, so an entry with kImapTypes never gets as far as its text, which is
  // null in the table and would otherwise select the flag's own help.
  if (entry.value == kImapTypes) {
    *text += u"The server's kind: " + ImapServerTypeChoices() + u".";
  } else if (entry.text == kImapAdminLogin) {
    *text += std::u16string(kImapAdminLogin) + u", with -imap_server_type " + ImapAdminLoginTypeChoices() +
             u" (the list then holds no passwords; other types ignore it).";
  } else if (entry.text != nullptr) {
    *text += entry.text;
  } else {
    *text += flag->help;
  }
  *text += u" Default: " + FlagDefaultText(*flag) + u".";
  *text += u'\n';
}

}  // namespace

// Builds the text in three parts: the syntax with sample command lines, the groups of the table,
// and the pointer to the help article. The sample lines are fixed text that is not checked against
// the flags, so a renamed flag has to be changed there by hand, while a table entry with an
// unknown name just disappears.
std::u16string MigrationMain::GetUsageText() {
  std::u16string text =
      u"Usage: mivex -nouse_gui [flags]   (without -nouse_gui: the wizard)\n"
      u"A flag is written -name value, -name=value or --name; a switch -[no]name is on as -name and off as "
      u"-noname.\n"
      u"  PST files:    -pst_base_folder <folder> -filename <file>\n"
      u"  Exchange:     -source_server <server> -exchange_admin_login <account> -filename <file>\n"
      u"  IMAP:         -enable_imap -source_server <host> -imap_server_type <type> -filename <file>\n"
      u"  and always:   -vorlix_domain <domain> -vorlix_admin <address> -service_account_json_path <file>\n";
  for (const UsageGroup& group : kGroups) {
    // The heading goes out before any flag of the group is looked up, so it would appear even if
    // none of them were found.
    text += u'\n';
    text += group.title;
    text += u'\n';
    for (const UsageFlag& entry : group.flags) AppendFlag(entry, &text);
  }
  std::u16string help_base;
  // The usage text has to be printable even when the service address cannot be worked out, so a
  // failure here selects the built-in address and is not reported.
  if (FAILED(ServiceUrl::GetHelpBaseUrl(&help_base))) help_base = kDefaultHelpBaseUrl;
  text += u'\n';
  text += u"For more information, see " + help_base + kHelpArticlePath + u".";
  // Leaves a blank line between the usage text and whatever is printed next.
  text += u"\n\n";
  return text;
}
