// Turns a run's user list into the configuration's tasks: reads the user-list
// file (or takes the comma-separated user names), lets the source parse it,
// and for every user makes the user's status object and task. Each source
// derives its user-list reader from this class and implements the parsing
// of its own format; the shared line format is at hand as
// ProcessUserListText and ProcessUserNameList.
#pragma once

#include <string>
#include <vector>

#include "migration/engine/server_migration_task.h"
#include "migration/engine/user_list_reader.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class ServerMigrationConfig;

class ServerMigrationSource : public RefCounted {
 public:
  // The base creates an ordinary per-user task over the source's
  // configuration; E_INVALIDARG for an empty name.
  virtual HRESULT CreateMigrationTask(const char16_t* source_user, const char16_t* destination_user,
                                      ServerMigrationTask** task);
  // With a user-list file: reads and parses it (message 6 on success).
  // Without file or names: message 8 and S_FALSE, no task. Otherwise the
  // name list (message 31 on success).
  virtual HRESULT CreateTaskList(MigrationTaskList* tasks, std::u16string* error_text);
  // Parses the whole file text of the source's format and calls
  // ProcessEntity once per user.
  virtual HRESULT ProcessCsvData(const std::u16string& text, MigrationTaskList* tasks, std::u16string* error_text) = 0;
  // The same for the user-name list.
  virtual HRESULT ProcessMigrationUserList(MigrationTaskList* tasks, std::u16string* error_text) = 0;

  HRESULT ProcessMigrationFile(MigrationTaskList* tasks, std::u16string* error_text);
  // Reads the user-list file whole. With the UTF-8 byte-order mark (and more
  // than the mark's first two bytes) the rest is UTF-8, otherwise the whole
  // file is Windows-1252. A file that cannot be opened: "Migration user
  // file error: <system text>" and the error's HRESULT, with message 4 when
  // it does not exist; an empty file: message 4 and E_FAIL.
  HRESULT ReadMigrationFile(std::u16string* text, std::u16string* error_text);
  // The user's status object (into the configuration) and task (appended to
  // the list). A status object stays even when its task cannot be made.
  HRESULT ProcessEntity(const char16_t* source_user, const char16_t* destination_user, MigrationTaskList* tasks);

  const std::u16string& user_list_file() const { return user_list_file_; }
  const std::u16string& user_names() const { return user_names_; }
  // Borrowed.
  ServerMigrationConfig* config() const { return config_.get(); }

 protected:
  ServerMigrationSource();
  ~ServerMigrationSource() override;
  // Called by the sources' CreateInstance.
  void SetFields(ServerMigrationConfig* config, std::u16string user_list_file, std::u16string user_names);

  // The shared user-list rules ("," " " ":" ";" and tab between the fields,
  // trimmed, "#" comments, "DN:" lines) with a user named twice refused,
  // since two tasks of one user would share its status, database and status
  // file. Nothing is created when any line is bad: each bad line is sent as
  // message 74 "<file>, line N: <reason>" and the error text holds the same
  // lines. Otherwise ProcessEntity for every user in file order.
  HRESULT ProcessUserListText(const std::u16string& text, MigrationTaskList* tasks, std::u16string* error_text);
  // The user names split at ":" and ",", each both source and destination,
  // with repeats refused the same way.
  HRESULT ProcessUserNameList(MigrationTaskList* tasks, std::u16string* error_text);
  // Message 74 per bad line ("<where>, <item> N: <reason>"); the error text
  // lists them.
  void ReportBadLines(const std::u16string& where, const char16_t* item, const std::vector<UserListBadLine>& bad_lines,
                      std::u16string* error_text);

 private:
  // The user-list options of this run: the shared separators, trimmed,
  // repeats refused with the run's domain completing bare names.
  UserListParseOptions UserListOptions() const;
  // After a parse: a failure reports its bad lines (where, "<item> N") and
  // is the result; otherwise ProcessEntity for every entry in order.
  HRESULT ProcessParsedList(HRESULT parsed, const std::u16string& where, const char16_t* item,
                            const std::vector<UserListEntry>& entries, const std::vector<UserListBadLine>& bad_lines,
                            MigrationTaskList* tasks, std::u16string* error_text);

  RefPtr<ServerMigrationConfig> config_;
  std::u16string user_list_file_;
  std::u16string user_names_;
};
