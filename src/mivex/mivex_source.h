// The user list of an Exchange or PST run and the id-mapping file, both in
// the shared user-list line format: one source user and destination per line
// (see user_list_reader.h). A user-list file or name list refuses a user
// named twice; the id-mapping file lets a later line for a source win.
#pragma once

#include <string>
#include <vector>

#include "migration/engine/migration_config.h"
#include "migration/engine/server_migration_source.h"
#include "platform/hresult.h"

class MivexSource : public ServerMigrationSource {
 public:
  // Keeps the file name, or without one the user names, and a reference on
  // the configuration. E_INVALIDARG for both given, for a null out or, when
  // the configuration is required, a null configuration. Neither given:
  // message 8 and S_FALSE without a source.
  static HRESULT CreateInstance(const char16_t* file_name, const char16_t* user_names, ServerMigrationConfig* config,
                                bool config_required, MivexSource** source);

  // A destination that is a resource calendar gets a resource-calendar task;
  // any other the ordinary per-user task.
  HRESULT CreateMigrationTask(const char16_t* source_user, const char16_t* destination_user,
                              ServerMigrationTask** task) override;
  HRESULT CreateResourceMigrationTask(const char16_t* source_user, const char16_t* destination_user,
                                      ServerMigrationTask** task);

  // The base's user for every line of the file (bad lines reported, nothing
  // made then).
  HRESULT ProcessCsvData(const std::u16string& text, MigrationTaskList* tasks, std::u16string* error_text) override;
  // The names split at ":" and ","; each is its own destination.
  HRESULT ProcessMigrationUserList(MigrationTaskList* tasks, std::u16string* error_text) override;
  // The line format with the caller's separators and trim flag into two
  // columns of the same length. Bad lines give the reader's code and are
  // reported (message 74 each); no user at all gives the empty-file text and
  // E_FAIL. Nothing is handed out on failure.
  HRESULT ParseCsvData(const std::u16string& text, std::u16string_view separators, bool trim,
                       std::vector<std::u16string>* sources, std::vector<std::u16string>* destinations,
                       std::u16string* error_text);
  // The same with the user-list separators " ,:;\t", trimmed.
  HRESULT ParseCsvDataWithUserListSeparators(const std::u16string& text, std::vector<std::u16string>* sources,
                                             std::vector<std::u16string>* destinations, std::u16string* error_text);
  // Reads the source's file as the id-mapping file into the map: each source
  // id maps to its destination, with "@" and the domain appended when it has
  // no "@"; a later line for the same id wins. E_INVALIDARG for a null map.
  HRESULT AddIdMappings(IdMappingTable* id_map, const char16_t* domain, std::u16string* error_text);

 private:
  MivexSource() = default;
};
