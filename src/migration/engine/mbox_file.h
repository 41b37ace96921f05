// The mbox files of messages that could not be migrated: one file per
// destination account in the "mbox" folder of the migration log path, one
// record per message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/system_time.h"

// The program version the separator line names.
constexpr char16_t kMboxProgramVersion[] = u"1.0.0.0";

class MboxFile {
 public:
  // Appends one record to the account's file "<account>.mbox" (named through
  // MigrationCommon::BuildUserFilePath): the separator line
  // "From <account> <received, asctime layout> DROMO Version 1.0.0.0
  // MigrationDate <now, UTC RFC 3339>\r\n", the MIME text with every line
  // that starts with ">*From " given one more ">" (mboxrd), and "\r\n". The
  // whole record is one write on an append-only descriptor, so records of
  // concurrent writers never mix. The file is private to the user.
  static HRESULT AppendRecord(const char16_t* account, const FILETIME& received, std::string_view mime);

  // The path of the account's file in the folder.
  static HRESULT GetFilePath(const char16_t* folder, const char16_t* account, char16_t** out);
  // The record's bytes as AppendRecord writes them (migration_date: the
  // "%04d-%02d-%02dT%02d:%02d:%02d.000Z" text).
  static HRESULT FormatRecord(const char16_t* account, const FILETIME& received, const char16_t* migration_date,
                              std::string_view mime, std::string* record);
  // mboxrd quoting of a message text.
  static void QuoteFromLines(std::string_view text, std::string* quoted);
};
