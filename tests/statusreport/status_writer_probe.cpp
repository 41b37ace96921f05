// A program that rewrites one user's status file until it is killed, for the
// test that kills a writer at random moments.
//
//   status_writer_probe <folder>
//
// The settings store and the log folder go into the folder. After the first
// write the program prints "ready" and then rewrites the file, changing a
// count each time, as fast as it can. Files are written in small pieces with
// a pause after each, so that a kill lands inside a write often.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "migration/engine/migration_user_status.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "support/fake_migration_source.h"
#include "support/pass_through_file_system.h"

namespace {

// The real file system, with writes of at most 4 KiB and a pause after each.
class SlowWriteFileSystem final : public PassThroughFileSystem {
 public:
  int Write(int fd, const void* data, size_t size, size_t* written) override {
    const int error = real_->Write(fd, data, std::min<size_t>(size, 4096), written);
    usleep(300);
    return error;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder + "/registry");
  RegistryKey product;
  if (RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &product) !=
          ERROR_SUCCESS ||
      product.SetString(u"LogFolder", Utf8ToUtf16(folder + "/logs")) != ERROR_SUCCESS) {
    return 3;
  }

  RefPtr<MigrationUserStatus> user;
  if (FAILED(MigrationUserStatus::CreateInstance(u"jdoe", u"jdoe@example.com", user.Receive()))) return 4;
  MigrationStoreStatus* store = nullptr;
  if (FAILED(MigrationStoreStatus::CreateInstance(u"jdoe", u"jdoe@example.com", &store))) return 4;
  MigrationStoreStatus* borrowed = store;
  if (FAILED(user->AddMigrationStoreStatus(&store))) return 4;
  // Enough folders and failures for a document of some hundred kilobytes,
  // so that a kill often lands inside a write.
  FolderMigrationStatus* last = nullptr;
  for (int f = 0; f < 40; ++f) {
    FolderMigrationStatus* folder_status = nullptr;
    const std::u16string name = u"Folder " + Utf8ToUtf16(std::to_string(f));
    if (FAILED(FolderMigrationStatus::CreateInstance(u"jdoe", name.c_str(), 100, &folder_status))) return 4;
    last = folder_status;
    if (FAILED(borrowed->email_status()->AddFolderMigrationStatus(&folder_status))) return 4;
    for (int m = 0; m < 20; ++m) {
      RefPtr<FakeMessage> message(new FakeMessage({static_cast<BYTE>(f), static_cast<BYTE>(m)}, 0));
      message->SetSubject(u"A subject long enough to give the record some weight " + name);
      if (FAILED(last->AddFailedMessage(message.get(), E_FAIL, u"Upload failed", kMessageIdTypeExchange))) return 4;
    }
  }
  SlowWriteFileSystem slow_writes;
  SetFileSystem(&slow_writes);
  if (FAILED(user->DumpCurrentStatus())) return 5;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    last->IncrementSuccessCount();
    if (FAILED(user->DumpCurrentStatus())) return 5;
  }
}
