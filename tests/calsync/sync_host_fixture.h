// A sync host test: one user of a prepared run (master database, status
// objects, the user's database, output log, trace file) with the real
// message-store library bound as the program binds it, local stores made by
// the mapistore tool from JSON documents, and a recorder of the progress
// events with their folder names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mailupload/mail_upload_fixture.h"
#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "vorlix/calendar/vcal_connection.h"

namespace synchost {

inline constexpr GUID kThisRun{0x5A17C0DE, 0x1234, 0x4321, {9, 8, 7, 6, 5, 4, 3, 2}};
inline constexpr GUID kOtherRun{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
inline constexpr char kThisRunText[] = "{5A17C0DE-1234-4321-0908-070605040302}";
inline constexpr char kOtherRunText[] = "{0BADF00D-0001-0002-0304-05060708090A}";

// JSON property members of the mailbox document.
std::string TextProp(const char* tag, const std::string& text);
std::string ClassProp(const std::string& message_class);
std::string TimeProp(const char* tag, const std::string& time);
std::string ClipProp(bool end, const std::string& time);
std::string StampProp(const char* guid);
// A message of the properties (joined by ",").
std::string MessageDoc(const std::string& properties);
// A folder of the container class with the messages (joined by ",").
std::string FolderDoc(const std::string& name, const std::string& container_class, const std::string& messages,
                   const std::string& subfolders = "");
// A mailbox with the default folders, the store's display name (none when
// empty) and the folders below "Top of Information Store".
std::string MailboxDoc(const std::string& store_name, const std::string& folders);

// Keeps each progress event's id and, when it carries one, its text.
class EventRecorder : public IMigrationEventListener {
 public:
  HRESULT Notify(unsigned event_id, const void* data) override;
  long AddRef() override { return 1; }
  long Release() override { return 1; }
  std::vector<std::pair<unsigned, std::string>> events;
  std::vector<unsigned> ids() const;
};

class SyncHostTest : public MailUploadTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Imports the document into a new store file of the test's folder and
  // opens it through the bound library.
  RefPtr<IMsgStore> ImportStore(const std::string& name, const std::string& document);
  // Opens a store file of the test's folder again.
  RefPtr<IMsgStore> OpenStore(const std::string& name);
  // The first folder of the IPM subtree with the display name; a failure of
  // the test when there is none.
  RefPtr<IMAPIFolder> FolderNamed(IMsgStore* store, const std::string& name);
  // The same, null when there is none.
  static RefPtr<IMAPIFolder> FindFolder(IMsgStore* store, const std::string& name);
  // The folder's messages in contents order, opened for changes.
  std::vector<RefPtr<IMessage>> Messages(IMAPIFolder* folder);
  // The subjects of the items an iterator hands out.
  std::vector<std::string> Subjects(IMessageIterator* items);
  RefPtr<SyncNamedPropTags> Tags(IMsgStore* store);
  // A response of the status with the body (none when empty).
  static OwnedPtr<VCalConnection::ResponseData> Response(VDSTATUS status, const std::string& body = "",
                                                         int32_t auth_status = 0);
  // Trace lines holding the text.
  size_t Traced(const std::string& text) const { return trace_.LinesWith(text).size(); }

  EventRecorder recorder_;
  ULONG init_flags_ = 0;
};

}  // namespace synchost
