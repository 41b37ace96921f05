// The command-line flags of the console driver. enable_error_reports and
// log_secure_data, read below the driver, are in migration_engine_flags.h.
#pragma once

#include "migration_db/migration_engine_flags.h"

// The type in each DECLARE must match the DEFINE of the same name in migration_main_flags.cpp,
// which includes this header.
DECLARE_string(exchange_profile_name);
DECLARE_string(pst_base_folder);
DECLARE_bool(enable_label_prefix);
DECLARE_bool(enable_label_prefixes);
DECLARE_string(custom_label_prefix);
DECLARE_string(source_server);
DECLARE_string(exchange_admin_login);
DECLARE_string(vorlix_domain);
DECLARE_string(filename);
DECLARE_int32(num_threads);
DECLARE_bool(enable_contact_migration);
DECLARE_bool(enable_calendar_migration);
DECLARE_bool(enable_email_migration);
DECLARE_bool(force_restart);
DECLARE_string(email_migration_start_date);
DECLARE_string(email_migration_end_date);
DECLARE_string(calendar_migration_start_date);
DECLARE_string(calendar_migration_end_date);
DECLARE_string(exclude_top_level_folders);
DECLARE_bool(help);
DECLARE_bool(wait);
DECLARE_string(migration_usernames);
// RunConsoleMigration hands this and enable_migration to RunMigration as arguments, so
// RunMigration itself reads no flag and another caller can choose its passes freely.
DECLARE_bool(enable_estimation);
DECLARE_bool(enable_migration);
DECLARE_bool(run_diagnostics);
DECLARE_int32(retry_count);
DECLARE_bool(enable_calendar_fanout);
// Selects the source registry's slot, changes what counts as a complete source, and tells the
// diagnostics whether the source is Exchange.
DECLARE_bool(enable_imap);
DECLARE_int32(imap_security);
DECLARE_int32(imap_port);
DECLARE_string(imap_path_prefix);
DECLARE_string(imap_server_type);
DECLARE_string(id_mapping_file);
DECLARE_bool(enable_id_mapping);
DECLARE_bool(translate_conflicting_events);
DECLARE_string(imap_admin_id);
DECLARE_string(imap_admin_password);
DECLARE_bool(enable_public_folder_migration);
DECLARE_string(public_folder_mapping_file);
DECLARE_bool(migrate_to_kestrum);
DECLARE_bool(strip_user_labels);
// The service account is named in one of two ways, by this e-mail with the key path or by the JSON
// path alone; CreateConfigInstance refuses a mixture or half a pair.
DECLARE_string(service_account_email);
DECLARE_string(service_account_key_path);
DECLARE_string(service_account_key_password);
DECLARE_string(service_account_json_path);
DECLARE_bool(enable_hidden_folders_migration);
