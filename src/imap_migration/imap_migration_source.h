// The user list of an IMAP run. Every IMAP user needs a login, so both forms
// carry passwords:
// - a user-list file, one user a line: imap_user#imap_password,destination.
//   The IMAP user is the text before the first "#", the destination the text
//   after the last ",", the password what lies between (so it may hold ",");
//   without "," the destination is the IMAP user. Lines are the shared
//   reader's physical lines, skipped and numbered as it does.
// - the names flag (migration_usernames): imap_user#password entries
//   separated by "," or ":"; each user is its own destination.
// A line or entry without a user, without a password where one is needed,
// or naming an IMAP user or destination (without case) that an earlier one
// named is bad: every bad one is reported (output message 74 with where it
// is and why, never its text) and the list fails before any user's status
// or task is made. Each user's password goes into the configuration.
#pragma once

#include <string>
#include <vector>

#include "migration/engine/server_migration_source.h"
#include "platform/hresult.h"

class IMAPMigrationConfig;

// Result codes of the user lists.
constexpr HRESULT kImapUserListBadLine = static_cast<HRESULT>(0x80042084);
constexpr HRESULT kImapUserListEmpty = static_cast<HRESULT>(0x80042085);
constexpr HRESULT kImapUserNamesBad = static_cast<HRESULT>(0x80042086);

// The users of a parsed list, index by index; the passwords are wiped when
// the object goes.
struct ImapUserList {
  ImapUserList() = default;
  ImapUserList(const ImapUserList&) = delete;
  ImapUserList& operator=(const ImapUserList&) = delete;
  ~ImapUserList();
  void Clear();

  std::vector<std::u16string> imap_users;
  std::vector<std::u16string> passwords;
  std::vector<std::u16string> destinations;
};

class IMAPMigrationSource : public ServerMigrationSource {
 public:
  // Keeps a non-empty file path; else, with empty names too, output message
  // 8 and S_FALSE without a source; else keeps the names. E_INVALIDARG for a
  // null path, names, configuration or out.
  static HRESULT CreateInstance(const char16_t* user_list_file, const char16_t* user_names,
                                IMAPMigrationConfig* config, bool administrator_login, IMAPMigrationSource** source);

  HRESULT ProcessCsvData(const std::u16string& text, MigrationTaskList* tasks, std::u16string* error_text) override;
  HRESULT ProcessMigrationUserList(MigrationTaskList* tasks, std::u16string* error_text) override;
  // Parses a user-list file's text into the users. Bad lines: each is
  // message 74 "<file>, line N: <reason>"; the result is 0x80042084 and the
  // error text the format's explanation followed by one line per bad line.
  // No user at all: 0x80042085 and "Error in user list CSV. The file is
  // empty or no users were parsed.". Nothing is handed out on failure.
  virtual HRESULT ParseCsvData(const std::u16string& text, ImapUserList* users, std::u16string* error_text);

 private:
  IMAPMigrationSource() = default;

  // Whether a user of the file may come without a password.
  bool MayOmitPassword(const std::u16string& imap_user);
  // Passwords into the configuration, then each user's status and task.
  HRESULT ProcessUsers(const ImapUserList& users, MigrationTaskList* tasks);

  bool administrator_login_ = false;
};
