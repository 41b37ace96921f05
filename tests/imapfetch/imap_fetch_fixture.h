// The folder search and message tests' world: the connection tests' fixture
// (settings, trace, fake cloud, the Dovecot pair with a user of the test's
// own), fake accounts filled with numbered messages, folders opened through
// the real connection, and walks of the message iterator.
#pragma once

#include <libetpan/libetpan.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "utilities/commandlineflags/flags.h"
#include "imap_migration/imap_message_size_limit.h"
#include "imap_migration/imap_message_wrapper.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imap_migration/imap_migration_db.h"
#include "imapconn/imap_store_fixture.h"
#include "platform/task_memory.h"
#include "support/peak_memory.h"

namespace imapfetch {

using fake_imap::FakeImapServer;
using fake_imap::Folder;
using fake_imap::LoggedCommand;
using fake_imap::Message;

// The size flag of the upload controller, registered here when the program
// has none (the IMAP source reads it by name), set for one test.
class SizeLimitFlag {
 public:
  explicit SizeLimitFlag(int32_t limit) {
    Flag* flag = FindFlag(kMaxMessageSizeFlagName);
    if (flag == nullptr) {
      static int32_t value = static_cast<int32_t>(kDefaultMaxMessageSizeAfterConversion);
      static Flag registered(u"imap_fetch_fixture.h", kMaxMessageSizeFlagName, u"", FLAG_TYPE_INT, &value,
                             FlagDefaultBits(value));
      flag = &registered;
    }
    variable_ = static_cast<int32_t*>(flag->variable);
    saved_ = *variable_;
    *variable_ = limit;
  }
  ~SizeLimitFlag() { *variable_ = saved_; }

 private:
  int32_t* variable_ = nullptr;
  int32_t saved_ = 0;
};

using ::PeakMemory;

// A message of the fake with its own text.
inline Message FakeMessage(uint32_t uid, std::vector<std::string> flags = {}, std::vector<std::string> labels = {}) {
  Message message;
  message.uid = uid;
  message.bytes = "From: a@example.test\r\nTo: b@example.test\r\nSubject: message " + std::to_string(uid) +
                  "\r\n\r\nbody " + std::to_string(uid) + "\r\n";
  message.flags = std::move(flags);
  message.labels = std::move(labels);
  return message;
}

// A folder of `count` messages with UIDs 1..count.
inline Folder NumberedFolder(const std::string& name, uint32_t count) {
  Folder folder;
  folder.name = name;
  for (uint32_t uid = 1; uid <= count; ++uid) folder.messages.push_back(FakeMessage(uid));
  return folder;
}

// A walk of a folder from its cursor on: each message, highest UID first,
// and its text as read.
struct ReadWalk {
  std::vector<RefPtr<IMAPMessageWrapper>> messages;
  std::vector<std::string> texts;
};

inline ReadWalk ReadFromCursor(IMAPFolderWrapper* folder) {
  ReadWalk walk;
  for (bool has = true; has;) {
    RefPtr<IMAPMessageWrapper> message;
    EXPECT_EQ(S_OK, folder->GetCurrent(message.Receive()));
    if (!message) break;
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(S_OK, message->GetMime(&text, &length));
    if (text == nullptr) break;
    walk.texts.emplace_back(text, length);
    EXPECT_EQ(S_OK, message->FreeMimeOutput(text));
    walk.messages.push_back(std::move(message));
    EXPECT_EQ(S_OK, folder->MoveNext(&has));
  }
  return walk;
}

// The UIDs of a message walk.
struct MessageWalk {
  HRESULT result = S_OK;
  int32_t count = -1;
  std::vector<uint32_t> uids;
};

class ImapFetchTest : public imapconn::ImapStoreTest {
 protected:
  // An IMAP run on the fake for "ann" with the capability bits.
  RefPtr<IMAPMigrationConfig> FakeConfig(FakeImapServer* server, int32_t caps,
                                         void (*adjust)(ServerMigrationParams*) = nullptr) {
    if (server->port() == 0) {
      EXPECT_TRUE(server->Start());
    }
    RefPtr<IMAPMigrationConfig> config =
        Config("127.0.0.1", server->port(), 0, u"Dovecot IMAP", {{"ann", "pw"}}, adjust);
    if (config) config->params()->imap_search_caps = caps;
    return config;
  }

  // The store's folder of the raw name, selected.
  RefPtr<IMAPFolderWrapper> OpenFolder(IMAPStoreWrapper* store, const std::string& raw_name) {
    RefPtr<IMAPFolderWrapper> found;
    EXPECT_EQ(S_OK, store->Reset());
    for (bool has = true; has;) {
      RefPtr<IMAPFolderWrapper> folder;
      EXPECT_EQ(S_OK, store->GetCurrent(folder.Receive()));
      if (!folder) break;
      if (folder->folder()->fld_pathname == raw_name) return folder;
      EXPECT_EQ(S_OK, store->MoveNext(&has));
    }
    ADD_FAILURE() << "no folder " << raw_name;
    return found;
  }

  // Walks the folder's messages through the message iterator, reading each
  // message's id.
  MessageWalk WalkMessages(IMAPFolderWrapper* folder, const DateTime* start = nullptr, const DateTime* end = nullptr) {
    MessageWalk walk;
    RefPtr<IMAPMigrationMessageIterator> iterator;
    walk.result = IMAPMigrationMessageIterator::CreateInstance(folder, nullptr, start, end, iterator.Receive());
    if (FAILED(walk.result)) return walk;
    EXPECT_EQ(S_OK, iterator->GetMessageCount(&walk.count));
    bool has = false;
    walk.result = iterator->Reset(&has);
    while (SUCCEEDED(walk.result) && has) {
      const BYTE* id = nullptr;
      uint32_t length = 0;
      EXPECT_EQ(S_OK, iterator->GetCurrentId(&id, &length));
      if (length == 4) {
        walk.uids.push_back(id[0] | (id[1] << 8) | (id[2] << 16) | (static_cast<uint32_t>(id[3]) << 24));
      }
      walk.result = iterator->MoveNext(&has);
    }
    return walk;
  }

  // The search commands of the request log, as their argument texts.
  static std::vector<std::string> Searches(const FakeImapServer& server) {
    std::vector<std::string> searches;
    for (const LoggedCommand& command : server.Commands()) {
      if (command.command != "UID SEARCH") continue;
      std::string text;
      for (const std::string& argument : command.arguments) text += (text.empty() ? "" : " ") + argument;
      searches.push_back(text);
    }
    return searches;
  }

  // The UID FETCH commands whose items mention the text.
  static std::vector<LoggedCommand> FetchesOf(const FakeImapServer& server, const std::string& item) {
    std::vector<LoggedCommand> fetches;
    for (const LoggedCommand& command : server.Commands()) {
      if (command.command == "UID FETCH" && command.line.find(item) != std::string::npos) fetches.push_back(command);
    }
    return fetches;
  }
};

// Frees task-memory texts of a label list.
inline std::vector<std::string> TakeLabels(LabelList* labels) {
  std::vector<std::string> texts;
  for (unsigned i = 0; i < labels->GetCount(); ++i) {
    texts.push_back(Utf16ToUtf8((*labels)[i]));
    CoTaskMemFree((*labels)[i]);
  }
  labels->Free();
  return texts;
}

}  // namespace imapfetch
