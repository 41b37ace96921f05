/*
 * Sets up the console driver's command-line options, each with its default and the help text shown
 * to an administrator. The values live in global FLAGS_ variables that migration_main_flags.h
 * declares for the rest of the driver. MigrationMain::ParamsFromFlags checks them and copies them
 * into a run's parameters, while RunConsoleMigration reads the IMAP, diagnostics, estimation,
 * migration and thread-count flags directly. They must therefore be parsed before the console run
 * starts.
 */
#include "migration/engine/migration_main_flags.h"

DEFINE_string(exchange_profile_name, u"",
            u"Exchange Profile Name to be used for migration instead of creating temporary profile.");
DEFINE_string(pst_base_folder, u"",
            u"Pst files in this folder to be used for migration.");
DEFINE_bool(enable_label_prefix, true,
            u"Use Letro label prefix for PST migrations. By default PST name is used as label prefix.");
DEFINE_bool(enable_label_prefixes, true,
            u"Use Letro label prefix for PST migrations. By default PST name is used as label prefix.");
DEFINE_string(custom_label_prefix, u"",
            u"Custom Letro label prefix to be used for PST migrations.");
// Counts as an Exchange source only together with an administrator. An IMAP run needs it together
// with the server type instead.
DEFINE_string(source_server, u"",
            u"Source server to use for migration.");
DEFINE_string(exchange_admin_login, u"",
            u"Administrator account to use for migration.");
DEFINE_string(vorlix_domain, u"",
            u"Vorlix Account domain.");
// A run that is not for public folders needs this file or a list of user names; with neither,
// CreateConfigInstance sends the usage text and fails.
DEFINE_string(filename, u"",
            u"Migration Filename Path. Each line in this file should correspond to one user and should contain Exchange user-name and optionally corresponding Vorlix Account.");
// An upper bound for the migration pass, which never starts more threads than it has users: 10
// users with the default of 25 give 10 threads, 40 users give 25. The estimation gets the number
// as it stands.
DEFINE_int32(num_threads, 25,
            u"Number of threads to be run in ThreadPool.");
// With this flag and the calendar and email flags all off, the run ends at once and still counts
// as a success, since there is nothing to migrate.
DEFINE_bool(enable_contact_migration, true,
            u"To migrate Contacts");
DEFINE_bool(enable_calendar_migration, true,
            u"To migrate Calendars");
DEFINE_bool(enable_email_migration, true,
            u"To migrate Emails");
DEFINE_bool(force_restart, false,
            u"To force restart from scratch. By Default, Migration process does not migrated already successfully migrated messages. Please specify this flag to override this behavior and so if this flag is set, migration process will migrate all the messages again!");
DEFINE_string(email_migration_start_date, u"",
            u"Migrates emails from this date onwards only, Date must be given in 'YYYY-MM-DD' format only");
DEFINE_string(email_migration_end_date, u"",
            u"Migrates emails till this date only, Date must be given in 'YYYY-MM-DD' format only");
DEFINE_string(calendar_migration_start_date, u"",
            u"Migrates calendar events from this date onwards only, Date must be given in 'YYYY-MM-DD' format only");
DEFINE_string(calendar_migration_end_date, u"",
            u"Migrates calendar events till this date only, Date must be given in 'YYYY-MM-DD' format only");
DEFINE_string(exclude_top_level_folders, u"",
            u"Comma (,) separated list of name of top-level folders to be excluded from Migration.");
DEFINE_bool(help, false,
            u"To display usage string.");
DEFINE_bool(wait, true,
            u"Whether to wait at the end of Migration.");
// Entries can carry a password after a "#", so the trace of the flags hides that part and
// ScrubSecretArguments overwrites the list in the process's arguments.
DEFINE_string(migration_usernames, u"",
            u"Comma Separated list of users to be migrated.");
DEFINE_bool(enable_estimation, false,
            u"To enable estimation on command line.");
// With estimation on as well, the estimation goes first, and its failure skips the migration.
DEFINE_bool(enable_migration, true,
            u"To enable migration on command line.");
DEFINE_bool(run_diagnostics, false,
            u"To run diagnostics before triggering estimation or migration.");
DEFINE_int32(retry_count, 10,
            u"Number of times to retry before giving up.");
DEFINE_bool(enable_calendar_fanout, false,
            u"Enable Fan Out while creating Calendar events.");
DEFINE_bool(enable_imap, false,
            u"Enable IMAP migration.");
DEFINE_int32(imap_security, 0,
            u"Type of IMAP security. 0-None (default), 1-SSL, 2-STARTTLS.");
// The default is the standard port for plain IMAP and STARTTLS; servers that speak SSL from the
// first byte usually listen on 993.
DEFINE_int32(imap_port, 143,
            u"IMAP server port number.");
DEFINE_string(imap_path_prefix, u"",
            u"IMAP mailbox folders path prefix.");
// vorlix_admin is defined with the database layer's flags, which the cloud
// clients read.
DEFINE_string(imap_server_type, u"",
            u"IMAP server type. Specify any of \"exchange\", \"groupwise\", \"letro\", \"cyrus\", \"courier\", \"dovecot\", \"zimbra\", \"sunmail\" or \"other\"");
DEFINE_string(id_mapping_file, u"",
            u"File containing complete list of comma separated mappings between Exchange user/resource id to Vorlix Tessaly id");
DEFINE_bool(enable_id_mapping, true,
            u"Forces admin to explicitly specify whether --id_mapping_file option is required.");
DEFINE_bool(translate_conflicting_events, false,
            u"On migrating a calendar event, if it was previously migrated, it results in a conflict. In such cases, if replace_calendar_events is true, the VCal event is replaced with the migrated event. If replace_calendar_events is false (default behavior), no action is taken.");
DEFINE_string(imap_admin_id, u"",
            u"IMAP admin id");
DEFINE_string(imap_admin_password, u"",
            u"IMAP admin password");
// Replaces the per-user run: no user list is needed and the estimation and migration flags are not
// consulted, but a mailbox source is still required.
DEFINE_bool(enable_public_folder_migration, false,
            u"To enable migrating public folder posts into Vorlix groups.");
DEFINE_string(public_folder_mapping_file, u"",
            u"Each line will map a fully qualified public folder name to a Vorlix groups email id. If this file is not provided then the mapping will be based on the local names.");
DEFINE_bool(migrate_to_kestrum, false,
            u"Migrate to Vorlix Kestrum (applies to email only).");
DEFINE_bool(strip_user_labels, false,
            u"Strip user labels while migrating.");
DEFINE_string(service_account_email, u"",
            u"Service account email address, authorized in the domain admin console to access LetroAPI.");
DEFINE_string(service_account_key_path, u"",
            u"Path to the p12 file holding the Service Account private key.");
DEFINE_string(service_account_key_password, u"plumwiderk",
            u"Password for the p12 file holding the Service Account private key.");
// Given alone, without the service account's e-mail or key path; the other choice is those two
// together.
DEFINE_string(service_account_json_path, u"",
            u"Path to the Json file holding the service account email and private key.");
DEFINE_bool(enable_hidden_folders_migration, false,
            u"To enable migrating folders that have MAPI hidden attribute.");
