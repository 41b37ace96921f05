// Fixture PSTs copied into a temporary folder, stores opened through the
// provider, walks over folders and messages, and readpst as the reference.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_interfaces.h"
#include "pst_tools.h"
#include "utilities/core/holders.h"

namespace pst_test {

// The store layer's trace lines from construction until Stop() or the end of
// its life. The trace sink is process-wide, so one capture at a time.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  void Stop();
  const std::vector<std::string>& lines() const;
};

// A temporary folder for one test, removed at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  // A writable copy of a shared fixture PST in this folder.
  std::string CopyFixture(const std::string& name, const std::string& as = std::string()) const;

 private:
  std::filesystem::path path_;
};

std::filesystem::path FixturePath(const std::string& name);

std::string StringProp(IMAPIProp* prop, ULONG tag);
std::string BinaryProp(IMAPIProp* prop, ULONG tag);
LONG LongProp(IMAPIProp* prop, ULONG tag, LONG fallback);
HRESULT OpenById(IMsgStore* store, const std::string& entry_id, ULONG flags, IUnknown** out);
RefPtr<IMAPIFolder> OpenFolder(IMsgStore* store, const std::string& entry_id);
RefPtr<IMAPIFolder> Subtree(IMsgStore* store);
// The entry ids of a table's rows.
std::vector<std::string> EntryIds(IMAPITable* table);
std::vector<std::string> ChildFolders(IMAPIFolder* folder);
std::vector<std::string> Contents(IMAPIFolder* folder);
// The entry ids of every message below the subtree.
std::vector<std::string> AllMessages(IMsgStore* store);
// Every folder below the subtree by its path ("Inbox/SubInbox"), with its
// message count from the contents table.
std::map<std::string, size_t> FolderCounts(IMsgStore* store);

// One message as both sides see it.
struct MessageRecord {
  std::string subject;
  std::string sender_name;
  std::string sender_address;
  // name -> bytes; an attached message is kEmbeddedPrefix + its subject,
  // with no bytes.
  std::map<std::string, std::string> attachments;
  auto operator<=>(const MessageRecord& other) const = default;
};
inline const std::string kEmbeddedPrefix = "message/rfc822: ";
// Subject and attachment names and sizes, for failure messages.
void PrintTo(const MessageRecord& record, std::ostream* out);

}  // namespace pst_test
