/*
 * Receives the message-store library's warning lines through a callback, traces them and hands
 * them to the scopes open on the calling thread. Open scopes form a linked list per thread, from
 * the innermost in t_scope outwards through outer_. Each scope stores the lines, while notes about
 * unread and looping folders are collected in the outermost scope alone, so they outlive the inner
 * ones. The meaning of a line is found by searching for fixed phrases, so these must match the
 * library's wording exactly, case included.
 */
#include "mapi_utilities/store_warnings.h"

#include "mapi_utilities/module_loader.h"
#include "platform/code_page.h"
#include "utilities/core/tracer.h"

namespace {

thread_local StoreWarningScope* t_scope = nullptr;
// Only ever grows, so a single reading means little; the difference between two readings counts.
thread_local size_t t_unlisted_subfolder_lines = 0;

using TraceSink = void (*)(const char* line);
using SetSinkFn = void (*)(TraceSink);

void StoreLine(const char* line) {
  if (line == nullptr) return;
  const std::u16string text = Utf8ToUtf16(line);
  TRACE_LINE("MessageStore", TRACE_LEVEL_WARNING, TRACE_CAT_STORE, u"Store: %s", text.c_str());
  StoreWarningScope::Gather(line);
}

void SetSink(void* mapi_module, TraceSink sink) {
  if (mapi_module == nullptr) return;
  void* entry = nullptr;
  // The export is looked up by name at run time, so a module without it is passed over quietly. A
  // null sink takes the same path to remove the callback.
  if (FAILED(GetModuleExport(mapi_module, "MAPISetTraceSink", &entry)) || entry == nullptr) return;
  reinterpret_cast<SetSinkFn>(entry)(sink);
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

void InstallStoreWarningSink(void* mapi_module) { SetSink(mapi_module, &StoreLine); }

void RemoveStoreWarningSink(void* mapi_module) { SetSink(mapi_module, nullptr); }

bool IsLostPartLine(const std::string& line) {
  if (Contains(line, "holds itself as an embedded message")) return true;
  // "left out" alone is not enough: a line must also give unreadability as the reason.
  return Contains(line, "left out") && (Contains(line, "cannot be read") || Contains(line, "unreadable"));
}

StoreWarningScope::StoreWarningScope() : outer_(t_scope) { t_scope = this; }

// Restores the scope that was current at construction. Scopes must therefore end in reverse order
// and on the thread that opened them, as local variables do; otherwise t_scope could point to a
// destroyed scope.
StoreWarningScope::~StoreWarningScope() { t_scope = outer_; }

bool IsFolderLoopLine(const std::string& line) { return Contains(line, "a loop in its folder tree"); }

void StoreWarningScope::Gather(const char* line) {
  if (line == nullptr) return;
  const std::string text(line);
  // Counted outside the loop, so one line adds 1 however many scopes are nested, and also when
  // none is open.
  if (IsUnlistedSubfoldersLine(text)) ++t_unlisted_subfolder_lines;
  const bool loop = IsFolderLoopLine(text);
  for (StoreWarningScope* scope = t_scope; scope != nullptr; scope = scope->outer_) {
    // Every open scope gets its own copy, so an outer scope still has the line after the inner one
    // is gone.
    scope->lines_.push_back(text);
    scope->saw_folder_loop_ = scope->saw_folder_loop_ || loop;
  }
}

size_t StoreWarningScope::UnlistedSubfolderLines() { return t_unlisted_subfolder_lines; }

bool StoreWarningScope::FolderLoopSeen() {
  for (StoreWarningScope* scope = t_scope; scope != nullptr; scope = scope->outer_) {
    if (scope->saw_folder_loop_) return true;
  }
  return false;
}

StoreWarningScope* StoreWarningScope::Outermost() {
  StoreWarningScope* outermost = t_scope;
  while (outermost != nullptr && outermost->outer_ != nullptr) outermost = outermost->outer_;
  return outermost;
}

// Matches by entry id only; a folder already known keeps its first name and result. The pointer
// leads into the vector and holds only until the next folder is added.
UnreadFolder* StoreWarningScope::FindOrAddUnreadFolder(const std::string& entry_id, const std::u16string& name,
                                                       HRESULT result) {
  for (UnreadFolder& known : unread_folders_) {
    if (known.entry_id == entry_id) return &known;
  }
  unread_folders_.push_back(UnreadFolder{entry_id, name, result, false});
  return &unread_folders_.back();
}

void StoreWarningScope::NoteUnreadFolder(const std::string& entry_id, const std::u16string& name, HRESULT result) {
  StoreWarningScope* outermost = Outermost();
  if (outermost == nullptr) return;
  outermost->FindOrAddUnreadFolder(entry_id, name, result);
  ++outermost->unread_notes_;
}

size_t StoreWarningScope::UnreadFolderNotes() {
  const StoreWarningScope* outermost = Outermost();
  return outermost == nullptr ? 0 : outermost->unread_notes_;
}

bool StoreWarningScope::ClaimUnreadFolderNaming(const std::string& entry_id, const std::u16string& name,
                                                HRESULT result) {
  StoreWarningScope* outermost = Outermost();
  if (outermost == nullptr) return true;
  // A claim adds an unknown folder to the list but does not raise unread_notes_, so
  // UnreadFolderNotes counts only passed-over folders. A second claim for the same entry id finds
  // named set and gets false.
  UnreadFolder* folder = outermost->FindOrAddUnreadFolder(entry_id, name, result);
  if (folder->named) return false;
  folder->named = true;
  return true;
}

void StoreWarningScope::NoteLoopFolder(const std::u16string& name) {
  StoreWarningScope* outermost = Outermost();
  if (outermost == nullptr) return;
  for (const std::u16string& known : outermost->loop_folders_) {
    // Compared by name alone, so two different folders with the same name make one entry.
    if (known == name) return;
  }
  outermost->loop_folders_.push_back(name);
}

bool IsRepairedDataLine(const std::string& line) {
  return Contains(line, "was read with one changed bit of its data set back");
}

bool StoreWarningScope::HeardRepairedData() const {
  for (const std::string& line : lines_) {
    if (IsRepairedDataLine(line)) return true;
  }
  return false;
}

bool IsUnlistedSubfoldersLine(const std::string& line) {
  return Contains(line, "the subfolders of folder") && Contains(line, "cannot be listed") &&
         Contains(line, "; only the recovered folders");
}

std::vector<std::string> StoreWarningScope::LostParts() const {
  std::vector<std::string> lost;
  for (const std::string& line : lines_) {
    if (IsLostPartLine(line)) lost.push_back(line);
  }
  return lost;
}
