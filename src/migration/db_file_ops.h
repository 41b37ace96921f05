// File operations on migration database files: deletion with the Windows
// error of the failure, and setting an unusable file aside under a new name.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/hresult.h"

// Deletes a file. S_OK, or the failure as HRESULT_FROM_WIN32 with its Windows
// error number in *error (0x80070002 / 0x80070003 for a missing file or folder).
HRESULT DeleteDbFile(const char* path, DWORD* error);

// Keeps a database file and its journal readable by their owner only (they
// hold names, subjects and addresses): a missing database file is created
// empty with mode 0600, and an existing one or its journal loses any group
// and other permissions. SQLite creates a journal with its database's mode.
HRESULT MakeDbFilePrivate(const char* path);

// The size of a file; a missing file is 0x80070002.
HRESULT GetDbFileSize(const char* path, uint64_t* size);

// Renames the database file to "<path>.unsupported-<yyyymmddThhmmssZ>" (with
// "-2", "-3", ... when that name is taken) and its journal, when there is
// one, to the same name + "-journal". The new name of the database goes to
// *aside_path. Nothing is ever replaced.
HRESULT SetDbFileAside(const char* path, std::string* aside_path);

// The clock of the set-aside names (tests); null restores the real one.
using DbFileClock = time_t (*)();
void SetDbFileClock(DbFileClock clock);
