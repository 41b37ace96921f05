// The static rules of the IMAP source that every part of it shares: the
// server types (imap_server_types.cpp) and the folder path rules
// (imap_folder_path_rules.cpp).
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class HashTable;
class IMAPMigrationConfig;
class IMigrationUserDb;
class MigrationStoreStatus;
class ServerMigrationTask;
class VorlixLogin;
struct GUID;

class IMAPMigration {
 public:
  // The long name of a server type: a long name (any letter case) is kept as
  // given, a short name becomes its row's long name, any other text is kept.
  // E_INVALIDARG for an empty text or a null out.
  static HRESULT ConvertIMAPServerType(const char16_t* server_type, char16_t** long_name);
  // The default capability bits of the first long name equal to the name
  // without case; "Other IMAP Server"'s for no match. E_INVALIDARG for an
  // empty name or a null out.
  static HRESULT GetDefaultIMAPSearchCaps(const char16_t* long_name, int32_t* caps);

  // Whether a folder ("/"-separated) lies under the path prefix, and its
  // path relative to the prefix (null when the folder keeps its own name).
  static HRESULT GetIMAPFullPath(const char16_t* folder_name, const char16_t* prefix, bool administrator,
                                 bool* include, char16_t** relative_path);
  // Whether the folder's top-level component is in the excluded set: exactly
  // (keys with their terminating zero) or, when not exact, without case.
  static HRESULT IsExcludeFolder(const char16_t* folder_name, HashTable* excluded, bool exact, bool* excluded_out);

  // Prepares the user's run: the migration GUID (all zeros for IMAP) and,
  // with force restart, the user's IMAP database deleted so every message
  // goes again (S_FALSE when there was nothing to delete). E_INVALIDARG
  // for an empty user or a null out.
  static HRESULT OneTimeConfigForUser(const char16_t* source_user, bool force_restart, GUID* migration_guid);
  // One user's mail run: the mail client, the upload controller (which
  // connects and lists the folders), the listeners, and the upload under
  // the retry rule when the run moves e-mail. 0x8007139F when the run has
  // no event notifier.
  static HRESULT MigrateIMAPUser(const char16_t* source_user, const char16_t* destination_user,
                                 const char16_t* label_prefix, const GUID* migration_guid, VorlixLogin* login,
                                 const char16_t* destination_email, IMAPMigrationConfig* config,
                                 MigrationStoreStatus* store_status, IMigrationUserDb* user_db,
                                 ServerMigrationTask* task);
  // The label prefix of the run: the custom prefix when the switch is on
  // and the prefix is set; else null.
  static const char16_t* LabelPrefixOf(IMAPMigrationConfig* config);
};
