// The message-store library's warnings in the run's own trace, and the
// warnings raised while one thread reads one message: a part of the message
// the store could not read and left out (an attachment, an embedded
// message) must not pass unnoticed as a whole message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/hresult.h"

// Installs the sink of the bound library's module (a library without one,
// such as the system's own, is left alone). Lines go to the trace as
// warnings, and to the scope open on the calling thread.
void InstallStoreWarningSink(void* mapi_module);
// Removes it again (before the module goes).
void RemoveStoreWarningSink(void* mapi_module);

// A folder a walk met in its parent's listing and could not open: its items
// are lost to the run unless some walk names it.
struct UnreadFolder {
  std::string entry_id;
  std::u16string name;
  HRESULT result = S_OK;
  bool named = false;  // told to the administrator already
};

// Gathers the store's lines raised on this thread while it lives; scopes
// nest (the inner one gathers).
class StoreWarningScope {
 public:
  StoreWarningScope();
  ~StoreWarningScope();
  StoreWarningScope(const StoreWarningScope&) = delete;
  StoreWarningScope& operator=(const StoreWarningScope&) = delete;

  // Hands the line to every scope open on this thread.
  static void Gather(const char* line);
  // How many lines this thread has heard, scope or none, of a folder whose
  // own list of subfolders is lost and below which the store offers only
  // the folders it recovered: a walk compares the figure before and after
  // a listing.
  static size_t UnlistedSubfolderLines();
  // Whether a scope open on this thread heard the store find a loop in its
  // folder tree.
  static bool FolderLoopSeen();
  // Notes a folder whose subfolders could not be listed for that loop, in
  // the outermost scope (once per name).
  static void NoteLoopFolder(const std::u16string& name);

  // Notes a folder a walk passed over because it could not be opened, in
  // the outermost scope (once per entry id), for the scope's owner to name.
  static void NoteUnreadFolder(const std::string& entry_id, const std::u16string& name, HRESULT result);
  // Claims the naming of such a folder for a walk that names it itself:
  // true when nobody named it before (the caller names it now), false when
  // it was named already. Without a scope every caller names it.
  static bool ClaimUnreadFolderNaming(const std::string& entry_id, const std::u16string& name, HRESULT result);

  // How often the walks under the outermost scope open on this thread
  // noted a folder they passed over, the same folder met again included (0
  // without a scope): a step compares the figure at its start and end to
  // learn whether its own walk passed a folder over.
  static size_t UnreadFolderNotes();

  bool saw_folder_loop() const { return saw_folder_loop_; }
  const std::vector<UnreadFolder>& unread_folders() const { return unread_folders_; }
  const std::vector<std::u16string>& loop_folders() const { return loop_folders_; }
  // The lines that tell of a part of the item left out because it could
  // not be read.
  std::vector<std::string> LostParts() const;
  // Whether the store told of the item's data read with one changed bit
  // set back.
  bool HeardRepairedData() const;


 private:
  // The outermost scope open on this thread, or null.
  static StoreWarningScope* Outermost();
  UnreadFolder* FindOrAddUnreadFolder(const std::string& entry_id, const std::u16string& name, HRESULT result);

  std::vector<std::string> lines_;
  std::vector<std::u16string> loop_folders_;
  std::vector<UnreadFolder> unread_folders_;
  size_t unread_notes_ = 0;
  bool saw_folder_loop_ = false;
  StoreWarningScope* outer_;
};

// Whether a store line tells of a part left out because it could not be
// read; of a loop in the store's folder tree.
bool IsLostPartLine(const std::string& line);
bool IsFolderLoopLine(const std::string& line);
// Whether a store line tells of a message read from repaired data.
bool IsRepairedDataLine(const std::string& line);
// Whether a store line tells of a folder whose list of subfolders is lost,
// only recovered folders being offered below it.
bool IsUnlistedSubfoldersLine(const std::string& line);
