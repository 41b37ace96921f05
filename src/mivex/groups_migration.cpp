/*
 * Moves the posts of public folders to groups. First a table of keys and group addresses is
 * filled, either from the mapping file or from the domain's own group list; then the folder tree
 * is walked and a task is prepared for each folder whose key is found. No upload starts until the
 * whole walk has succeeded, and the run then waits for the tasks to end. Trouble with a single
 * folder's mapping, preparation or upload is reported and counted, while a failure of the walk or
 * of the task runner fails the run.
 */
#include "mivex/groups_migration.h"

#include <memory>
#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "migration/engine/run_outcome.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/server_migration_config.h"
#include "migration/engine/task_list_run.h"
#include "mivex/group_migration_task.h"
#include "mivex/mivex.h"
#include "mivex/mivex_config.h"
#include "mivex/mivex_source.h"
#include "platform/task_memory.h"
#include "platform/win_format.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_runner.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"
#include "vorlix/groups/vgroups_connection.h"
#include "vorlix/groups/vgroups_data.h"

namespace {

// Container-class kinds of GetFolderKind.
constexpr int kFolderKindNote = 3;

// The items a folder holds; -1 when the store cannot say.
int64_t FolderItemCount(IMAPIFolder* folder) {
  // A failed read, a missing property and a negative count all become -1, so 0 means a folder
  // known to be empty; the console line depends on that difference.
  bool found = false;
  LONG count = 0;
  if (FAILED(GetPropertyLong(folder, PR_CONTENT_COUNT, &found, &count)) || !found || count < 0) return -1;
  return count;
}

// The console's word on a folder that maps to no group: what it leaves
// behind, and why it was not mapped.
void ReportUnmappedFolder(const char16_t* path, const char16_t* name, bool name_matching, int64_t posts) {
  std::u16string why;
  if (name_matching) {
    FormatWide(&why, u"no group of the domain is named %s", name);
  } else {
    why = u"the mapping file does not name it";
  }
  std::u16string line;
  // Only a folder known to be empty gets an Info line. With posts at 12 the line is a Failure that
  // gives the 12; with posts at -1 it is a Failure without a number, since posts may have been
  // left behind.
  if (posts == 0) {
    FormatWide(&line, u"Info: Public folder %s maps to no group (%s); it holds no posts.", path, why.c_str());
  } else if (posts > 0) {
    FormatWide(&line, u"Failure: Public folder %s maps to no group (%s): its %I64d posts were not migrated.", path,
               why.c_str(), posts);
  } else {
    FormatWide(&line, u"Failure: Public folder %s maps to no group (%s): its posts were not migrated.", path,
               why.c_str());
  }
  NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
}

}  // namespace

bool GroupsFolderFilter::IncludeFolder(IMAPIFolder* folder) {
  int kind = kFolderKindUnknown;
  // A folder whose kind cannot be read is left out, while one that is read as unknown is kept
  // along with the note folders.
  if (FAILED(GetFolderKind(folder, &kind))) return false;
  return kind == kFolderKindUnknown || kind == kFolderKindNote;
}

GroupsMigration::~GroupsMigration() = default;

HRESULT GroupsMigration::CreateInstance(MivexConfig* config, IMsgStore* public_folders, IAddrBook* address_book,
                                        GroupsMigration** out) {
  FRAME_BEGIN("GroupsMigration::CreateInstance", TRACE_CAT_GROUPS);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr && public_folders != nullptr && out != nullptr);
  const ServerMigrationParams* run = config->params();
  if (!run->public_folders) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<GroupsMigration> created(new (std::nothrow) GroupsMigration());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->config_.Assign(config);
  created->public_folders_.Assign(public_folders);
  if (!run->public_folder_mapping_file.empty()) {
    // The flag must match the source of the keys: the file gives folder paths and the directory
    // gives group names, and PublicFolder2Group chooses what to compare by this flag.
    created->name_matching_ = false;
    FRAME_CHECK_HR_NO_ASSERT(created->PopulateGroupsFromFile(run->public_folder_mapping_file.c_str()));
  } else {
    created->name_matching_ = true;
    FRAME_CHECK_HR_NO_ASSERT(created->PopulateGroupsFromDirectory());
  }
  // The address book is not among the checked arguments and may be null; the tasks accept that.
  created->address_book_.Assign(address_book);
  *out = created.Detach();
  FRAME_RETURN();
}

// Lists the domain's groups as the destination administrator and stores those with a name and an
// address. The login and client made here serve this method only; each upload task makes its own.
HRESULT GroupsMigration::PopulateGroupsFromDirectory() {
  FRAME_BEGIN("GroupsMigration::PopulateGroupsFromDirectory", TRACE_CAT_GROUPS);
  const ServerMigrationParams* run = config_->params();
  RefPtr<VorlixLogin> login;
  FRAME_CHECK_HR_NO_ASSERT(
      MigrationCommon::CreateVorlixLogin(run->destination_admin.c_str(), config_.get(), login.Receive()));
  VGroupsConnection* raw = nullptr;
  FRAME_CHECK_HR(VGroupsConnection::CreateInstance(login.get(), run->destination_domain.c_str(), &raw));
  // The groups client is needed for the list only.
  std::unique_ptr<VGroupsConnection> groups(raw);
  int32_t login_error = 0;
  VGroupDetailsFeed* feed = nullptr;
  VDSTATUS status = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(groups->GetAllGroups(&login_error, &feed, &status));
  // The feed is owned from here on, before the status checks, so the early returns below free it
  // too.
  OwnedPtr<VGroupDetailsFeed> held(feed);
  if (login_error != 0 || status == VDSTATUS_DENIED || status == VDSTATUS_FORBIDDEN) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Authentication failed. Please check your Vorlix Tessaly credentials.");
    FRAME_FAIL_NO_ASSERT(HR_LOGIN_FAILED);
  }
  if (status != VDSTATUS_OK) {
    // The request status is added to a base value, so it can be read back from the code: a status
    // of 7 gives HR_VDSTATUS_BASE + 7.
    const HRESULT code = HR_VDSTATUS_BASE + status;
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to Get Groups. Error: %08x", static_cast<uint32_t>(code));
    FRAME_FAIL_NO_ASSERT(code);
  }
  FRAME_CHECK_HR(PopulateGroupsFromFeeds(held.get()));
  FRAME_RETURN();
}

HRESULT GroupsMigration::PopulateGroupsFromFile(const char16_t* path) {
  FRAME_BEGIN("GroupsMigration::PopulateGroupsFromFile", TRACE_CAT_GROUPS);
  FRAME_CHECK_ARG(!IsEmpty(path));
  // The mapping file is read as the Exchange user list is: the whole file,
  // a UTF-8 byte-order mark skipped, "#" comments and blank lines left out,
  // each bad line reported with its number.
  RefPtr<MivexSource> source;
  FRAME_CHECK_HR(MivexSource::CreateInstance(path, nullptr, nullptr, false, source.Receive()));
  std::u16string text;
  std::u16string error_text;
  HRESULT hr = source->ReadMigrationFile(&text, &error_text);
  std::vector<std::u16string> folders;
  std::vector<std::u16string> groups;
  if (SUCCEEDED(hr)) hr = source->ParseCsvData(text, kMappingFileSeparators, true, &folders, &groups, &error_text);
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Public folder mapping file %s could not be read. Error: %08x %s", path,
                static_cast<uint32_t>(hr), error_text.c_str());
    FRAME_FAIL_NO_ASSERT(hr);
  }
  // The lists are paired by index, here and in later lookups, so unequal lengths would join
  // folders to the wrong groups.
  if (folders.size() != groups.size()) FRAME_FAIL(E_UNEXPECTED);
  // A line without a second field maps the folder to its own path: that is
  // no group, and posting there would only fail folder by folder.
  HRESULT first_bad = S_OK;
  // The loop goes on after a bad address so that one run reports all of them. With two bad lines
  // out of five, both are traced and then the whole file is refused; the three good ones are not
  // used.
  for (size_t i = 0; i < folders.size(); ++i) {
    if (IsValidEmailAddress(groups[i].c_str())) continue;
    TRACE_FRAME(TRACE_LEVEL_ERROR,
                u"Public folder mapping file %s maps folder %s to %s, which is not a group address. Error: %08x",
                path, folders[i].c_str(), groups[i].c_str(), static_cast<uint32_t>(E_INVALIDARG));
    if (first_bad == S_OK) first_bad = E_INVALIDARG;
  }
  if (FAILED(first_bad)) FRAME_FAIL_NO_ASSERT(first_bad);
  keys_ = std::move(folders);
  addresses_ = std::move(groups);
  FRAME_RETURN();
}

HRESULT GroupsMigration::PopulateGroupsFromFeeds(const VGroupDetailsFeed* groups) {
  FRAME_BEGIN("GroupsMigration::PopulateGroupsFromFeeds", TRACE_CAT_GROUPS);
  FRAME_CHECK_ARG(groups != nullptr);
  for (const VGroupDetail* group : groups->groups) {
    // A group needs both a name to match and an address to send to; one lacking either is left out
    // of both lists, which keeps their indexes in step.
    if (group == nullptr || group->name.view().empty() || group->email.view().empty()) continue;
    const std::u16string name(group->name.view());
    const std::u16string email(group->email.view());
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Found %s group with email %s.", name.c_str(), email.c_str());
    addresses_.push_back(email);
    keys_.push_back(name);
  }
  FRAME_RETURN();
}

// Finds a folder's group by a linear scan that ignores case and stops at the first match, so of
// two groups with the same name the first one listed wins. No match is S_OK with found false. By
// name, folders called News in two branches both map to the group News; by path they are kept
// apart.
HRESULT GroupsMigration::PublicFolder2Group(const char16_t* display_name, const char16_t* path, bool* found,
                                            char16_t** address) {
  FRAME_BEGIN("GroupsMigration::PublicFolder2Group", TRACE_CAT_GROUPS);
  if (found != nullptr) *found = false;
  if (address != nullptr) *address = nullptr;
  FRAME_CHECK_ARG(display_name != nullptr && path != nullptr && found != nullptr && address != nullptr);
  const char16_t* key = name_matching_ ? display_name : path;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (!AreStringsEqualNoCase(keys_[i].c_str(), key)) continue;
    // The address is copied before found is set, so a true found comes with an address.
    FRAME_CHECK_HR(CoTaskMemStrDup(addresses_[i].c_str(), address));
    *found = true;
    break;
  }
  FRAME_RETURN();
}

HRESULT GroupsMigration::DoWork() {
  FRAME_BEGIN("GroupsMigration::DoWork", TRACE_CAT_GROUPS);
  if (!public_folders_ || !config_) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR_NO_ASSERT(GetIPMRootFolder(public_folders_.get(), root.Receive()));
  RefPtr<IFolderFilter> filter(new (std::nothrow) GroupsFolderFilter());
  if (!filter) FRAME_FAIL(E_OUTOFMEMORY);
  RefPtr<IFolderIterator> walk;
  FRAME_CHECK_HR(CreateFilteredFoldersRecursiveIterator(root.get(), false, filter.get(), walk.Receive()));

  // A folder that maps to no group, or whose task cannot be made, is named
  // on the console and counted in the run's outcome; so is each task's
  // folder as it ends.
  std::vector<RefPtr<GroupMigrationTask>> tasks;
  bool has_current = false;
  // From here on hr carries each step's result through the loop: once a step fails, the later ones
  // are skipped and the walk ends.
  HRESULT hr = walk->MoveNext(&has_current);
  while (SUCCEEDED(hr) && has_current) {
    RefPtr<IMAPIFolder> folder;
    hr = walk->GetCurrent(folder.Receive());
    CoTaskMemStringW name;
    if (SUCCEEDED(hr)) hr = GetPropertyString(folder.get(), PR_DISPLAY_NAME_W, name.Receive());
    // The name is the lookup key when matching by name, and the report on an unmapped folder needs
    // it, so a folder without one stops the walk.
    if (SUCCEEDED(hr) && IsEmpty(name.get())) hr = E_UNEXPECTED;
    bool under_root = false;
    CoTaskMemStringW path;
    if (SUCCEEDED(hr)) hr = GetFullMapiPathForFolder(public_folders_.get(), root.get(), folder.get(), &under_root,
                                                     path.Receive());
    if (FAILED(hr)) break;
    // A folder outside the root, or without a path, is passed over with no console line and no
    // count.
    if (under_root && !path.IsNull()) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Found Public Folder %s", path.get());
      bool mapped = false;
      CoTaskMemStringW address;
      hr = PublicFolder2Group(name.get(), path.get(), &mapped, address.Receive());
      if (FAILED(hr)) break;
      if (mapped) {
        RefPtr<GroupMigrationTask> task;
        // The result is kept apart from hr, so a folder that cannot be prepared is reported and
        // counted as failed while the walk goes on to the next.
        const HRESULT made = GroupMigrationTask::CreateInstance(config_.get(), public_folders_.get(), folder.get(),
                                                                address.get(), address_book_.get(), task.Receive());
        if (FAILED(made)) {
          TRACE_FRAME(TRACE_LEVEL_ERROR, u"Public Folder %s could not be prepared for group %s. Error: %08x",
                      path.get(), address.get(), static_cast<uint32_t>(made));
          std::u16string line;
          FormatWide(&line, u"Failure: While preparing public folder %s for group %s Error: %08x", path.get(),
                     address.get(), static_cast<uint32_t>(made));
          NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
          config_->run_outcome()->AddUser(true, nullptr);
        } else {
          tasks.push_back(std::move(task));
        }
      } else {
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"No mapping for Public Folder %s", path.get());
        const int64_t posts = FolderItemCount(folder.get());
        ReportUnmappedFolder(path.get(), name.get(), name_matching_, posts);
        config_->run_outcome()->AddUnmappedFolder(posts);
      }
    }
    hr = walk->MoveNext(&has_current);
  }
  // Tasks made so far are dropped unrun when the walk fails, so nothing has been uploaded at this
  // point.
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);

  if (tasks.empty()) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"No public folders to migrate!");
    FRAME_RETURN();
  }
  const uint32_t threads = RunnerThreadCount(tasks.size(), static_cast<int32_t>(kMaxPublicFolderThreads));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Starting Public Folders TaskRunner with %I64u num_threads",
              static_cast<uint64_t>(threads));
  RefPtr<BaseTaskRunner> runner;
  FRAME_CHECK_HR(SimpleTaskRunner::CreateInstance(threads, runner.Receive()));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Execute the Public Folders Migration task");
  // These are borrowed pointers; the tasks vector holds the references and must outlive the wait
  // and the shutdown.
  std::vector<TaskBase*> order;
  for (const RefPtr<GroupMigrationTask>& task : tasks) order.push_back(task.get());
  BaseTaskRunner* queue = runner.get();
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Wait for all Public Folder Migration tasks to finish");
  hr = QueueTasksAndWait(order, [queue](TaskBase* task) { return queue->TryRunTask(task); });
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Shutting down Public Folders Migration TaskRunner");
  // The runner is shut down even when queueing or waiting failed, and the earlier failure is the
  // one returned.
  const HRESULT shut = runner->Shutdown();
  if (SUCCEEDED(hr)) hr = shut;
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  // Every task has ended; a folder that failed is the run's outcome's, as a
  // failed user is, not the run's result.
  for (const RefPtr<GroupMigrationTask>& task : tasks) {
    // Failed folders are only traced here: each task has already counted its folder in the run's
    // outcome, so counting again would double it.
    const HRESULT task_result = task->GetRunResult();
    if (task_result != S_OK) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"A Public Folder Migration task ended with failures. Error: %08x",
                  static_cast<uint32_t>(task_result));
    }
  }
  tasks.clear();
  FRAME_RETURN();
}

HRESULT RunPublicFoldersToGroups(ServerMigrationConfig* config) {
  FRAME_BEGIN("RunPublicFoldersToGroups", TRACE_CAT_GROUPS);
  // The cast gives null for a null configuration as well as for one of another kind, so one check
  // covers both.
  auto* exchange = dynamic_cast<MivexConfig*>(config);
  FRAME_CHECK_ARG(exchange != nullptr);
  RefPtr<IMAPISession> session;
  FRAME_CHECK_HR(exchange->GetAdminSession(session.Receive()));
  if (!session) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR_NO_ASSERT(Mivex::OpenPublicFoldersStore(session.get(), store.Receive()));
  RefPtr<GroupsMigration> migration;
  FRAME_CHECK_HR_NO_ASSERT(
      GroupsMigration::CreateInstance(exchange, store.get(), exchange->address_book(), migration.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(migration->DoWork());
  FRAME_RETURN();
}
