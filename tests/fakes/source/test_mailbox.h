// The test source's mailbox: generated from the source user and a TestMailboxSpec
// (folders, items, body size, scripted per-item answers and delays, the
// scripted results of the contacts and calendar steps), seen through the
// mail-source objects the upload and the estimation walk (store, folders,
// their iterators, messages and the upload controller).
//
// An item is named by its folder and number: its key is "<folder>/<item>"
// (both from 1) and its folder's path is "Folder <n>", which is also the
// label it is uploaded under, unless the TestMailboxSpec lays the folders out itself
// (paths, special kinds, folders of other item types, folders the walk
// cannot hand out). The controller leaves out the items that have an
// uploaded row (status 2) for their folder and key in the user's database in
// any run: that is the test source's resume record. With a stamp record
// (TestMailboxStamps) it also leaves out the items stamped through
// TestMigrationSupport, as the real sources do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "migration/engine/migration_source_i.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"

class IMigrationUserDb;

// A scripted answer of one item: what opening it gives (0x80040115: the
// source connection is lost) and a pause before its upload.
struct TestItemScript {
  int folder = 1;
  int item = 1;
  HRESULT open_result = S_OK;
  int delay_ms = 0;
  // What the controller's translation answers; with 0x80041066 (too large
  // after conversion) the MIME text is handed out too.
  HRESULT translate_result = S_OK;
  // The message flag word and the follow-up status (0: the item has none).
  uint32_t message_flags = kMessageFlagRead;
  int32_t follow_up_status = 0;
};

// One folder of a laid-out mailbox.
struct TestFolderSpec {
  // The path below the root ("Inbox/Project"); also the folder's name.
  std::u16string path;
  int32_t special_kind = kSpecialFolderNone;
  // A folder of another item type (the uploader skips it).
  bool not_mail = false;
  // What the folder walk answers when it is current.
  HRESULT open_result = S_OK;
  // Items of the folder; -1: the mailbox's items_per_folder.
  int items = -1;
};

// What TestMigrationSupport wrote into the source: the stamped items and the
// categories of each item, shared by the runs of one test.
struct TestMailboxStamps {
  std::mutex lock;
  std::set<std::string> stamped;
  // Every stamp in order: the item's key and the thread that made it.
  std::vector<std::pair<std::string, std::thread::id>> stamps;
  std::map<std::string, std::vector<std::u16string>> categories;
  int clear_calls = 0;

  bool IsStamped(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock);
    return stamped.count(key) != 0;
  }
};

struct TestMailboxSpec {
  int folders = 3;
  int items_per_folder = 40;
  // Bytes of each item's body.
  size_t body_bytes = 256;
  std::vector<TestItemScript> items;
  // The results of the contacts and calendar steps' attempts, in order; the
  // last one repeats; empty: S_OK.
  std::vector<HRESULT> contacts_results;
  std::vector<HRESULT> calendar_results;
  // Called at the start of each calendar (contacts) attempt (1, 2, ...),
  // on the user's thread (a stop during the calendar step, an attempt that
  // takes time on the process clock).
  std::function<void(int attempt)> on_calendar_attempt;
  std::function<void(int attempt)> on_contacts_attempt;
  // The estimation's counts of contacts and calendar items, with their
  // results.
  uint32_t contacts_count = 0;
  HRESULT contacts_count_result = S_OK;
  uint32_t calendar_count = 0;
  HRESULT calendar_count_result = S_OK;
  // The e-mail count's result when not S_OK (instead of counting).
  HRESULT email_count_result = S_OK;
  // When not empty, the folders in walk order in place of "Folder <n>"
  // (folders is then ignored).
  std::vector<TestFolderSpec> folder_layout;
  std::u16string label_prefix;
  int32_t store_type = kMigrationStoreTypeImap;
  // Whether each folder's walk declares its items' sizes (a source that
  // tells none otherwise).
  bool declares_sizes = false;
  // Every walk of a folder after its first hands the items out last first:
  // a listing that changed between two walks.
  bool later_walks_reversed = false;
  // When set, stamped items are not offered again. The test source's
  // entity stamps each item it uploaded, and a run with the flag
  // force_restart starts with no stamps: like the real sources it makes a
  // new migration GUID then, which the earlier stamps do not match.
  std::shared_ptr<TestMailboxStamps> stamps;
};

// The support object of the test mailbox: stamps and categories go into the
// stamp record by item key.
class TestMigrationSupport : public IMigrationSupport {
 public:
  explicit TestMigrationSupport(std::shared_ptr<TestMailboxStamps> stamps) : stamps_(std::move(stamps)) {}
  HRESULT SetPropertyGuid(IMigrationMessage* message, int32_t key, const GUID* guid) override;
  HRESULT SetCustomCategory(IMigrationMessage* message, const char16_t* category) override;
  HRESULT ClearCustomCategory(IMigrationMessage* message, const char16_t* category) override;

 private:
  std::shared_ptr<TestMailboxStamps> stamps_;
};

// "Folder <n>".
std::u16string TestFolderName(int folder);
// "<folder>/<item>".
std::string TestItemKey(int folder, int item);

class TestMigrationFolder : public IMigrationFolder {
 public:
  TestMigrationFolder(int index, std::u16string name) : index_(index), name_(std::move(name)) {}
  TestMigrationFolder(int index, const TestFolderSpec& spec) : index_(index), name_(spec.path), spec_(spec) {}
  HRESULT GetUnderlyingFolder(IMAPIFolder** folder) override;
  int index() const { return index_; }
  const std::u16string& name() const { return name_; }
  const TestFolderSpec& spec() const { return spec_; }

 private:
  int index_;
  std::u16string name_;
  TestFolderSpec spec_;
};

class TestMigrationMessage : public IMigrationMessage {
 public:
  TestMigrationMessage(const std::u16string& user, int folder, int item, size_t body_bytes);
  HRESULT GetMessageFlags(bool* found, uint32_t* flags) override;
  HRESULT GetMessageStatus(bool* found, int32_t* status) override;
  HRESULT GetMessageSubject(char16_t** subject) override;
  HRESULT GetMessageSentTime(FILETIME* sent_time) override;
  HRESULT GetMessageReceivedTime(FILETIME* received_time) override;
  HRESULT GetMessageSize(int32_t* size) override;
  HRESULT GetAttachmentNames(char16_t** names) override;
  HRESULT GetEmailFriendlyDescription(bool show_subject, const char16_t* folder_name,
                                      char16_t** description) override;
  HRESULT FetchLabels(LabelList* labels) override;
  HRESULT GetMessageId(BinaryValue* id) override;
  HRESULT GetMessageIdMimeHeader(char16_t** header) override;
  HRESULT GetMessageType(int32_t* type) override;
  HRESULT GetSender(char16_t** sender) override;
  HRESULT GetRecipientList(char16_t** recipients) override;

  // The item as RFC 822 text.
  const std::string& mime() const { return mime_; }
  // "<folder>/<item>".
  const std::string& key() const { return key_; }
  void SetState(uint32_t flags, int32_t follow_up_status) {
    flags_ = flags;
    follow_up_status_ = follow_up_status;
  }
  int folder() const { return folder_; }
  int item() const { return item_; }

 private:
  int folder_;
  int item_;
  std::string key_;
  uint32_t flags_ = kMessageFlagRead;
  int32_t follow_up_status_ = 0;
  std::u16string subject_;
  std::u16string sender_;
  std::string mime_;
};

// The items of one folder that still need uploading.
class TestMessageIterator : public IMigrationMessageIterator {
 public:
  TestMessageIterator(std::u16string user, int folder, std::vector<int> items, size_t body_bytes,
                      std::vector<TestItemScript> scripts);
  HRESULT Reset(bool* has_current) override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT GetCurrent(bool read_only, IMigrationMessage** message) override;
  HRESULT GetCurrentId(const BYTE** id, uint32_t* length) override;
  HRESULT GetMessageCount(int32_t* count) override;
  // The body's bytes, when the walk declares sizes.
  HRESULT GetCurrentDeclaredSize(bool* found, uint64_t* size) override;
  // The current item's pause before its upload (milliseconds).
  int CurrentDelay() const;
  void DeclareSizes() { declares_sizes_ = true; }

 private:
  const TestItemScript* CurrentScript() const;
  bool declares_sizes_ = false;

  std::u16string user_;
  int folder_;
  std::vector<int> items_;
  size_t body_bytes_;
  std::vector<TestItemScript> scripts_;
  size_t position_ = 0;
  std::string current_key_;
};

class TestFolderIterator : public IMigrationFolderIterator {
 public:
  explicit TestFolderIterator(std::vector<RefPtr<TestMigrationFolder>>* folders) : folders_(folders) {}
  HRESULT Reset(bool* has_current) override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT GetCurrent(IMigrationFolder** folder) override;
  HRESULT GetFolderCount(int32_t* count) override;

 private:
  // Borrowed from the store, which outlives its walks.
  std::vector<RefPtr<TestMigrationFolder>>* folders_;
  size_t position_ = 0;
};

class TestMigrationStore : public IMigrationStore {
 public:
  explicit TestMigrationStore(int folders);
  // The TestMailboxSpec folder layout, or "Folder <n>" folders.
  explicit TestMigrationStore(const TestMailboxSpec& spec);
  int32_t GetStoreType() override { return store_type_; }
  HRESULT GetRootFolder(IMigrationFolder** root) override;
  HRESULT GetFullFolderPath(IMigrationFolder* folder, bool* under_root, char16_t** path) override;
  std::vector<RefPtr<TestMigrationFolder>>* folders() { return &folders_; }

 private:
  RefPtr<TestMigrationFolder> root_;
  std::vector<RefPtr<TestMigrationFolder>> folders_;
  int32_t store_type_ = kMigrationStoreTypeImap;
};

// The upload rules of the test mailbox: every folder is mail and uploaded
// under its own label.
class TestEmailUploadController : public IEmailUploadController {
 public:
  // Reads the resume record of the user's database (read-only; no database
  // means nothing was uploaded yet). store_name is the first part of every
  // folder name in that database.
  static HRESULT CreateInstance(const std::u16string& source_user, const std::u16string& destination_address,
                                const TestMailboxSpec& spec, TestEmailUploadController** out);

  HRESULT GetMessagesForUpload(IMigrationFolder* folder, IMigrationMessageIterator** messages) override;
  HRESULT TranslateMessage(IMigrationFolder* folder, IMigrationMessage* message, IStream** mime) override;
  const char16_t* GetUserEmail() override { return address_.c_str(); }
  const char16_t* GetUserDomain() override { return domain_.c_str(); }
  const char16_t* GetLabelPrefix() override { return spec_.label_prefix.c_str(); }
  const GUID* GetMigrationGuid() override { return nullptr; }
  const DateTime* GetStartDate() override { return &unset_date_; }
  const DateTime* GetEndDate() override { return &unset_date_; }
  HRESULT GetStore(IMigrationStore** store) override;
  HRESULT GetUploadFolders(IMigrationFolderIterator** folders) override;
  HRESULT GetFolderAction(IMigrationFolder* folder, int32_t* special_kind, bool* not_mail_folder) override;
  HRESULT GetMessageAction(IMigrationFolder* folder, IMigrationMessage* message, bool* skip,
                           std::u16string* reason) override;
  // The walks leave out what the user's database recorded as uploaded.
  bool SkipsRecordedMessages() override { return true; }
  bool UsesMessageLabels() override { return false; }
  HRESULT GetLetroLabels(IMigrationMessage* message, IMigrationFolder* folder, uint32_t* label_flags,
                         LabelList* labels) override;

  // Items found uploaded by an earlier run.
  size_t resumed_count() const { return uploaded_.size(); }
  // Each translation's item key and the thread it ran on, in order.
  struct Translation {
    std::string key;
    std::thread::id thread;
  };
  std::vector<Translation> translations() {
    std::lock_guard<std::mutex> guard(lock_);
    return translations_;
  }

 private:
  TestEmailUploadController() = default;
  HRESULT LoadUploaded();

  std::u16string source_user_;
  std::u16string address_;
  std::u16string domain_;
  TestMailboxSpec spec_;
  RefPtr<TestMigrationStore> store_;
  // (folder name in the user's database, key) of every uploaded item.
  std::set<std::pair<std::u16string, std::string>> uploaded_;
  DateTime unset_date_;
  std::mutex lock_;
  std::map<int, int> walks_;  // by folder index
  std::vector<Translation> translations_;
};
