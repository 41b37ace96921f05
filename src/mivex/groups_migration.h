// Public folders into cloud groups: a run with the public-folder switch on
// walks the public-folder tree, maps each folder to a group address (through
// the mapping file's "<full folder path>,<group address>" lines, or by
// matching folder names with the names of the domain's groups, both without
// regard to case) and uploads each mapped folder's posts into its group's
// archive, one task per folder on a runner of at most 25 threads.
#pragma once

#include <string>
#include <vector>

#include "mapi/mime/iconverter_session.h"
#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/folder_iterators.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class MivexConfig;
class ServerMigrationConfig;
struct VGroupDetailsFeed;

// The most folders that upload at once.
constexpr uint32_t kMaxPublicFolderThreads = 25;

// Hands out the folders of kind 0 (no or an unknown container class) and 3
// (IPF.Note); the walk still descends into the others.
class GroupsFolderFilter : public IFolderFilter {
 public:
  bool IncludeFolder(IMAPIFolder* folder) override;
};

class GroupsMigration : public RefCounted {
 public:
  // config, public_folders and out are required (E_INVALIDARG) and the run's
  // public-folder switch must be on (0x8007139F). With a mapping file its
  // lines are the mapping (a bad line or a line without a group address
  // fails the creation); without one the domain's groups are listed through
  // the directory as the destination administrator (a refused login or
  // access: 0x80041001; another failure status: 0x80041190 + status).
  static HRESULT CreateInstance(MivexConfig* config, IMsgStore* public_folders, IAddrBook* address_book,
                                GroupsMigration** out);

  // Maps every public folder under the IPM root and uploads the mapped ones.
  // Every task ends before it returns; the result is the first failure of a
  // step of the run, else S_OK. Each folder is counted in the run's outcome
  // (ServerMigrationConfig::run_outcome): one that maps to no group, with
  // the posts it holds, and one whose task could not be made are also named
  // on the console; each task counts its own folder as it ends.
  HRESULT DoWork();

  // The first entry whose key equals the folder's path (mapping file) or its
  // display name (name matching) without regard to case gives found and a
  // copy of its address.
  HRESULT PublicFolder2Group(const char16_t* display_name, const char16_t* path, bool* found, char16_t** address);

  bool name_matching() const { return name_matching_; }
  size_t mapping_count() const { return keys_.size(); }

 private:
  GroupsMigration() = default;
  ~GroupsMigration() override;

  HRESULT PopulateGroupsFromFile(const char16_t* path);
  HRESULT PopulateGroupsFromFeeds(const VGroupDetailsFeed* groups);
  HRESULT PopulateGroupsFromDirectory();

  RefPtr<MivexConfig> config_;
  RefPtr<IMsgStore> public_folders_;
  RefPtr<IAddrBook> address_book_;
  bool name_matching_ = false;
  std::vector<std::u16string> keys_;
  std::vector<std::u16string> addresses_;
};

// The console driver's public-folder runner: the public-folder store of the
// configuration's administrator session (MivexConfig, after the provider's
// Init) and its address book into GroupsMigration, which then runs.
HRESULT RunPublicFoldersToGroups(ServerMigrationConfig* config);
