// The IMAP source's own tests: the folder-search fixture (settings, trace,
// fake cloud, the shared Dovecot pair with a user of the test's own, the
// scripted fake server) and upload controllers made over its
// configurations.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "imap_migration/imap_email_upload_controller.h"
#include "imap_migration/imap_migration.h"
#include "imap_migration/imap_user_file_connector.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imapfetch/imap_fetch_fixture.h"
#include "platform/guid.h"
#include "platform/memory_stream.h"
#include "platform/win_format.h"

namespace imapsource {

using imapfetch::FakeImapServer;
using imapfetch::Folder;
using imapfetch::ImapFetchTest;
using imapfetch::Message;

// A folder's action as the controller gives it.
struct FolderAction {
  // Starts at -1, so an action that was never filled in cannot pass for a real kind of 0 in a
  // comparison.
  int32_t kind = -1;
  bool skip = false;
  bool operator==(const FolderAction& other) const { return kind == other.kind && skip == other.skip; }
};

// Reads the whole stream whatever its current position: it seeks to the start first, and leaves
// the position where the read ended. The string is given the stream's full size up front so that
// the read can write straight into it.
inline std::string StreamBytes(MemoryStream* stream) {
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  uint32_t read = 0;
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  // With an empty stream there is no read at all; the count stays 0 and the result is an empty
  // string.
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &read);
  // Cut to the count really delivered, so a short read shows up as a shorter string and not as
  // trailing zero bytes.
  bytes.resize(read);
  return bytes;
}

class ImapSourceTest : public ImapFetchTest {
 protected:
  // Makes an upload controller for one source user with a fixed destination address and domain and
  // an all-zero GUID. A test of a refused creation passes the code it wants as expected. The check
  // does not stop the test, so a caller that goes on to use the controller has to check the
  // pointer itself.
  RefPtr<IMAPEmailUploadController> Controller(IMAPMigrationConfig* config, const std::string& user,
                                               uint32_t folder_options = 0, const char16_t* prefix = nullptr,
                                               HRESULT expected = S_OK) {
    RefPtr<IMAPEmailUploadController> controller;
    const GUID guid{};
    EXPECT_EQ(expected, IMAPEmailUploadController::CreateInstance(
                            Utf8ToUtf16(user).c_str(), u"dest@tessaly.test", u"tessaly.test", prefix, &guid,
                            nullptr, nullptr, folder_options, config, controller.Receive()));
    return controller;
  }

  // Every upload folder: its path as the store gives it and its action.
  static std::vector<std::pair<std::string, FolderAction>> Actions(IMAPEmailUploadController* controller) {
    // Entries come in the order in which the iterator gives the folders, which matters to a test
    // that compares the whole vector.
    std::vector<std::pair<std::string, FolderAction>> actions;
    RefPtr<IMigrationFolderIterator> folders;
    EXPECT_EQ(S_OK, controller->GetUploadFolders(folders.Receive()));
    RefPtr<IMigrationStore> store;
    EXPECT_EQ(S_OK, controller->GetStore(store.Receive()));
    // The checks above record a failure but do not return, so this guard keeps the walk from going
    // through a null pointer.
    if (!folders || !store) return actions;
    bool has = false;
    EXPECT_EQ(S_OK, folders->Reset(&has));
    while (has) {
      RefPtr<IMigrationFolder> folder;
      EXPECT_EQ(S_OK, folders->GetCurrent(folder.Receive()));
      if (!folder) break;
      bool under_root = false;
      CoTaskMemStringW path;
      EXPECT_EQ(S_OK, store->GetFullFolderPath(folder.get(), &under_root, path.Receive()));
      FolderAction action;
      EXPECT_EQ(S_OK, controller->GetFolderAction(folder.get(), &action.kind, &action.skip));
      // A folder without a path is still listed, under an empty string, so that the number of
      // entries equals the number of folders walked.
      actions.emplace_back(path.IsNull() ? std::string() : Utf16ToUtf8(path.get()), action);
      EXPECT_EQ(S_OK, folders->MoveNext(&has));
    }
    return actions;
  }

  // The first message of the upload folder with the path.
  static RefPtr<IMigrationMessage> FirstMessage(IMAPEmailUploadController* controller, const std::string& path,
                                                RefPtr<IMigrationFolder>* folder_out = nullptr,
                                                RefPtr<IMigrationMessageIterator>* walk_out = nullptr) {
    RefPtr<IMigrationMessage> message;
    RefPtr<IMigrationFolderIterator> folders;
    RefPtr<IMigrationStore> store;
    // A failure here returns a null message without recording a test failure, so the caller has to
    // assert on the result.
    if (FAILED(controller->GetUploadFolders(folders.Receive())) || FAILED(controller->GetStore(store.Receive()))) {
      return message;
    }
    bool has = false;
    folders->Reset(&has);
    while (has) {
      RefPtr<IMigrationFolder> folder;
      if (FAILED(folders->GetCurrent(folder.Receive()))) break;
      bool under_root = false;
      CoTaskMemStringW name;
      store->GetFullFolderPath(folder.get(), &under_root, name.Receive());
      // The path has to match exactly, including case and separators, in the form that Actions()
      // lists.
      if (!name.IsNull() && Utf16ToUtf8(name.get()) == path) {
        RefPtr<IMigrationMessageIterator> walk;
        EXPECT_EQ(S_OK, controller->GetMessagesForUpload(folder.get(), walk.Receive()));
        bool found = false;
        // A matching folder without messages leaves the message null and is not a failure; the
        // folder and the walk are still handed out below.
        if (walk && SUCCEEDED(walk->Reset(&found)) && found) {
          EXPECT_EQ(S_OK, walk->GetCurrent(false, message.Receive()));
        }
        if (folder_out != nullptr) folder_out->Assign(folder.get());
        if (walk_out != nullptr) walk_out->Assign(walk.get());
        return message;
      }
      folders->MoveNext(&has);
    }
    // Reached when no path matched or when the walk broke off early; folder_out and walk_out are
    // then left as the caller had them.
    ADD_FAILURE() << "no upload folder " << path;
    return message;
  }
};

}  // namespace imapsource
