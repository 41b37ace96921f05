// File operations on migration database files: deletion with the Windows
// error of the failure, and setting an unusable file aside under a new name.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/hresult.h"

// The files SQLite keeps beside a database (the rollback journal, the
// write-ahead log and its shared-memory index), named by the database's name
// and one of these. They hold the database's data and go where it goes.
inline constexpr std::array<std::string_view, 3> kDbSideFileSuffixes = {"-journal", "-wal", "-shm"};
// The longest of them.
inline constexpr size_t kMaxDbSideFileSuffixBytes = 8;

// Deletes a file. S_OK, or the failure as HRESULT_FROM_WIN32 with its Windows
// error number in *error (0x80070002 / 0x80070003 for a missing file or folder).
HRESULT DeleteDbFile(const char* path, DWORD* error);

// Keeps a database file and its side files readable by their owner only
// (they hold names, subjects and addresses): a missing database file is
// created empty with mode 0600, and an existing one or a side file loses any
// group and other permissions. SQLite creates side files with its database's
// mode.
HRESULT MakeDbFilePrivate(const char* path);

// The size of a file; a missing file is 0x80070002.
HRESULT GetDbFileSize(const char* path, uint64_t* size);

// Renames the database file to "<path>.unsupported-<yyyymmddThhmmssZ>" (with
// "-2", "-3", ... when that name is taken) and each side file it has to the
// same name + its suffix. The new name of the database goes to *aside_path.
// Nothing is ever replaced.
HRESULT SetDbFileAside(const char* path, std::string* aside_path);

// The clock of the set-aside names (tests); null restores the real one.
using DbFileClock = time_t (*)();
void SetDbFileClock(DbFileClock clock);
