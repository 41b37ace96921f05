// The per-user database of migrated messages of an IMAP run: which UIDs of
// which folder are already migrated, so a later run skips them. The same
// class is the per-user estimation database, in which an estimation pass
// records the UIDs it would migrate for the migration pass that follows.
//
// Files: "<migration log path>/migration_db/_<name>.db" (and SQLite's
// "-journal" beside it), where the name is a source user name or an
// estimation name ("_<user>-estimation"). Characters a file name cannot hold
// become blanks; because two names can then meet in one file ("dom\ann" and
// "dom/ann"), a name that this changes, or that is cut to keep the journal's
// name within 255 bytes, gets "-" and the 8 hex digits of the CRC-32 of its
// UTF-8 bytes before ".db".
//
// Folder names are stored as their UTF-16LE bytes, UIDs as signed 32-bit
// integers (a UID of 2^31 or more reads back as the same 32-bit UID). UIDs
// are only meaningful under one UIDVALIDITY of a folder: CheckUidValidity
// drops a folder's UIDs when the server gives the folder a new one.
#pragma once

#include <cstdint>
#include <string>

#include "migration_db/cached_statements.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "utilities/sqlite/sqlite_database.h"

// Where ProcessMessageIds appends the UIDs it reads.
class UidSink {
 public:
  virtual HRESULT AddUID(uint32_t uid) = 0;
  virtual ~UidSink() = default;
};

class IMAPMigrationDB : public RefCounted {
 public:
  // Opens (creating when missing) the database of the name in the folder
  // (both UTF-8). A database that cannot be set up is closed and its files
  // deleted. E_INVALIDARG for an empty name or folder or a null out.
  static HRESULT CreateInstance(const char* name, const char* folder, IMAPMigrationDB** database);
  // The migration log path + "/migration_db", created with its parents.
  static HRESULT GetDbPath(char16_t** folder);
  // The database file of a name in a folder (all UTF-8).
  static HRESULT GetDbFileName(const char* name, const char* folder, std::string* file_name);
  // "_<user>-estimation"; its file's name is fixed (and marked) as a whole.
  static HRESULT GetEstimationFileName(const char* user, std::string* estimation_name);
  // Turns \ / : * ? " < > | and control characters into blanks, in place.
  static HRESULT FixUserNameForFileSystemPath(char* text);
  // Deletes the name's database, then its journal: S_OK when both went,
  // S_FALSE when either could not be deleted (a missing one included).
  static HRESULT DeleteDb(const char* name, const char* folder);
  // Deletes a database file, then its journal: E_FAIL when either could not
  // be deleted (a missing journal included); the database goes first
  // whatever the journal does.
  static HRESULT DeleteDbByFileName(const char16_t* file_name);

  // Whether the folder's UID is recorded.
  HRESULT HasMessageId(const char16_t* folder, uint32_t uid, bool* has);
  // Records the folder's UID; recording it again changes nothing.
  HRESULT AddMessageId(const char16_t* folder, uint32_t uid);
  // Whether any UID of the folder is recorded.
  HRESULT HasFolderMigrationStarted(const char16_t* folder, bool* started);
  HRESULT GetMessageCountInFolder(const char16_t* folder, uint32_t* count);
  // Appends the folder's recorded UIDs at positions first..last (from 1,
  // inclusive, in ascending UID order as stored) to the sink.
  HRESULT ProcessMessageIds(const char16_t* folder, uint32_t first, uint32_t last, UidSink* uids);
  // The folder's UIDVALIDITY as the server gave it on select: the first
  // value seen is stored; a different one deletes the folder's recorded
  // UIDs (they name other messages now), stores the new value, warns and
  // sets *reset.
  HRESULT CheckUidValidity(const char16_t* folder, uint32_t uid_validity, bool* reset);
  // Finalizes the statements and closes the connection.
  HRESULT Close();

  // The database's full file name.
  const std::u16string& file_name() const { return file_name_; }

 private:
  IMAPMigrationDB();
  ~IMAPMigrationDB() override;

  // Creates the tables that are missing.
  HRESULT CreateTables();

  CachedStatements statements_;
  RefPtr<SqliteDatabase> database_;
  std::u16string file_name_;
};
