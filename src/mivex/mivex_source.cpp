/*
 * Turns a user list into migration tasks and an id-mapping file into a map. CreateInstance fixes
 * whether the source works from a file or from a list of names. Task creation chooses between a
 * resource calendar and an ordinary user by the destination address. AddIdMappings reads the same
 * source's file, parses it into two parallel columns and fills the map from them, so it needs a
 * source made with a file name.
 */
#include "mivex/mivex_source.h"

#include <new>

#include "migration/engine/common_utils.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/user_list_reader.h"
#include "mivex/resource_calendar_migration_task.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

constexpr unsigned kMessageNoUserList = 8;

}  // namespace

HRESULT MivexSource::CreateInstance(const char16_t* file_name, const char16_t* user_names,
                                    ServerMigrationConfig* config, bool config_required, MivexSource** source) {
  FRAME_BEGIN("MivexSource::CreateInstance", TRACE_CAT_MIGRATION);
  if (source != nullptr) *source = nullptr;
  FRAME_CHECK_ARG(source != nullptr && (IsEmpty(file_name) || IsEmpty(user_names)));
  FRAME_CHECK_ARG(!config_required || config != nullptr);
  // S_FALSE passes a SUCCEEDED test although no source is made, so callers must also look at the
  // pointer or compare with S_OK.
  if (IsEmpty(file_name) && IsEmpty(user_names)) {
    NotifyGlobalOutputWriter(kMessageNoUserList);
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  RefPtr<MivexSource> created(new (std::nothrow) MivexSource());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // One of the two texts is left empty, which records where the users come from.
  if (!IsEmpty(file_name)) {
    created->SetFields(config, file_name, std::u16string());
  } else {
    created->SetFields(config, std::u16string(), user_names);
  }
  *source = created.Detach();
  FRAME_RETURN();
}

HRESULT MivexSource::CreateMigrationTask(const char16_t* source_user, const char16_t* destination_user,
                                         ServerMigrationTask** task) {
  FRAME_BEGIN("MivexSource::CreateMigrationTask", TRACE_CAT_MIGRATION);
  if (task != nullptr) *task = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && task != nullptr);
  // The destination decides, not the source user.
  if (IsResourceCalendarAddress(destination_user)) {
    FRAME_CHECK_HR(CreateResourceMigrationTask(source_user, destination_user, task));
  } else {
    // The call names the base class, because an unqualified one would come back to this override
    // and never end.
    FRAME_CHECK_HR(ServerMigrationSource::CreateMigrationTask(source_user, destination_user, task));
  }
  FRAME_RETURN();
}

HRESULT MivexSource::CreateResourceMigrationTask(const char16_t* source_user, const char16_t* destination_user,
                                                 ServerMigrationTask** task) {
  return ResourceCalendarMigrationTask::CreateInstance(source_user, destination_user, config(), task);
}

HRESULT MivexSource::ProcessCsvData(const std::u16string& text, MigrationTaskList* tasks,
                                    std::u16string* error_text) {
  return ProcessUserListText(text, tasks, error_text);
}

HRESULT MivexSource::ProcessMigrationUserList(MigrationTaskList* tasks, std::u16string* error_text) {
  return ProcessUserNameList(tasks, error_text);
}

// Splits the text into users and destinations, where equal indexes in the two lists belong to the
// same entry. Both lists are cleared first and filled after the whole text has parsed, so a
// failure leaves them empty.
HRESULT MivexSource::ParseCsvData(const std::u16string& text, std::u16string_view separators, bool trim,
                                  std::vector<std::u16string>* sources, std::vector<std::u16string>* destinations,
                                  std::u16string* error_text) {
  FRAME_BEGIN("MivexSource::ParseCsvData", TRACE_CAT_MIGRATION);
  if (sources != nullptr) sources->clear();
  if (destinations != nullptr) destinations->clear();
  FRAME_CHECK_ARG(sources != nullptr && destinations != nullptr && error_text != nullptr);
  UserListParseOptions options;
  options.separators = separators;
  options.trim = trim;
  std::vector<UserListEntry> entries;
  std::vector<UserListBadLine> bad_lines;
  const HRESULT hr = UserListReader::ParseCsvData(text, options, &entries, &bad_lines, error_text);
  if (FAILED(hr)) {
    // The bad lines are reported before the reader's code is returned, while the list of them
    // still exists.
    ReportBadLines(user_list_file(), u"line", bad_lines, error_text);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  for (UserListEntry& entry : entries) {
    // The entries are not used again, so their strings are moved instead of copied.
    sources->push_back(std::move(entry.source));
    destinations->push_back(std::move(entry.destination));
  }
  FRAME_RETURN();
}

HRESULT MivexSource::ParseCsvDataWithUserListSeparators(const std::u16string& text,
                                                        std::vector<std::u16string>* sources,
                                                        std::vector<std::u16string>* destinations,
                                                        std::u16string* error_text) {
  return ParseCsvData(text, kUserListSeparators, true, sources, destinations, error_text);
}

// Adds to the map and keeps entries for ids the file does not name. Reading and parsing come
// before the first change, so an error in either leaves the map as it was.
HRESULT MivexSource::AddIdMappings(IdMappingTable* id_map, const char16_t* domain, std::u16string* error_text) {
  FRAME_BEGIN("MivexSource::AddIdMappings", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(id_map != nullptr && error_text != nullptr);
  error_text->clear();
  std::u16string text;
  FRAME_CHECK_HR_NO_ASSERT(ReadMigrationFile(&text, error_text));
  std::vector<std::u16string> sources;
  std::vector<std::u16string> destinations;
  FRAME_CHECK_HR_NO_ASSERT(ParseCsvDataWithUserListSeparators(text, &sources, &destinations, error_text));
  if (sources.size() != destinations.size()) FRAME_FAIL(E_UNEXPECTED);
  const std::u16string suffix = std::u16string(u"@") + (domain != nullptr ? domain : u"");
  for (size_t i = 0; i < sources.size(); ++i) {
    std::u16string value = destinations[i];
    if (value.find(u'@') == std::u16string::npos) value += suffix;
    (*id_map)[sources[i]] = std::move(value);
  }
  FRAME_RETURN();
}
