/*
 * Runs a public-folder migration end to end against a local message store and a fake cloud. SetUp
 * starts the cloud, points registry values at its URLs and writes the key file that later
 * configurations name. WritePublicFolders creates a store and remembers its name, which AddPosts
 * needs to reopen it. Run hands a new configuration to the driver and keeps it for Outcome, while
 * the counting methods read the cloud's request list and the status folder. SetUp also changes
 * process-wide state, which TearDown puts back.
 */
#include "publicfolders/public_folders_fixture.h"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdio>

#include "auth/auth_support.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/objects/mapi_tags.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_params.h"
#include "mivex/mivex_source_registration.h"
#include "platform/registry.h"
#include "platform/system_time.h"
#include "vorlix/auth/migration_scopes.h"
#include "vorlix/http/morva_config.h"
#include "vorlix/http/network_config.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

namespace publicfolders_test {

namespace {

// The real time as FILETIME ticks.
uint64_t RealNowTicks() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A microsecond is ten ticks of 100 ns, and the constant moves the origin from 1970 to
  // FILETIME's 1601. One second after 1970 is 1,000,000 microseconds, so 10,000,000 ticks plus the
  // constant.
  return static_cast<uint64_t>(since_1970.count()) * 10 + 116444736000000000ull;
}

// A failed ASSERT leaves just this helper: the test is marked as failed, but SetUp goes on with
// its next line.
void SetOtherString(const char16_t* name, const std::string& value) {
  RegistryKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key));
  ASSERT_EQ(ERROR_SUCCESS, key.SetString(name, Utf8ToUtf16(value)));
}

RefPtr<IMAPIFolder> OpenById(IMsgStore* store, const SBinary& id) {
  ULONG type = 0;
  IUnknown* opened = nullptr;
  EXPECT_EQ(S_OK, store->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr, MAPI_MODIFY, &type,
                                   &opened));
  return RefPtr<IMAPIFolder>(static_cast<IMAPIFolder*>(opened));
}

RefPtr<IMAPIFolder> Subtree(IMsgStore* store) {
  LPSPropValue value = nullptr;
  EXPECT_EQ(S_OK, HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &value));
  if (value == nullptr) return RefPtr<IMAPIFolder>();
  RefPtr<IMAPIFolder> folder = OpenById(store, value->Value.bin);
  // The entry id lies in this buffer, so it may be freed only after the folder has been opened.
  MAPIFreeBuffer(value);
  return folder;
}

// The child folder of that name, made when missing.
RefPtr<IMAPIFolder> ChildFolder(IMAPIFolder* parent, const std::u16string& name) {
  IMAPIFolder* child = nullptr;
  // OPEN_IF_EXISTS returns a folder that is already there instead of reporting a collision. Specs
  // can therefore share a parent, and AddPosts can walk down to a folder written earlier; a
  // misspelt path there makes a new folder rather than failing.
  EXPECT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, name.c_str(), nullptr, nullptr, OPEN_IF_EXISTS, &child));
  return RefPtr<IMAPIFolder>(child);
}

RefPtr<IMAPIFolder> FolderAt(IMsgStore* store, const std::vector<std::u16string>& path) {
  RefPtr<IMAPIFolder> folder = Subtree(store);
  for (const std::u16string& name : path) {
    // A level that could not be opened ends the walk, and the caller gets an empty pointer to
    // assert on. An empty path gives the IPM subtree itself.
    if (!folder) break;
    folder = ChildFolder(folder.get(), name);
  }
  return folder;
}

void SavePost(IMAPIFolder* folder, const PostSpec& post) {
  RefPtr<IMessage> message;
  ASSERT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Receive()));
  const std::u16string body = u"Body of " + post.subject + u".";
  SPropValue values[4]{};
  values[0].ulPropTag = PR_SUBJECT_W;
  values[0].Value.lpszW = const_cast<char16_t*>(post.subject.c_str());
  values[1].ulPropTag = PR_MESSAGE_CLASS_W;
  values[1].Value.lpszW = const_cast<char16_t*>(u"IPM.Post");
  values[2].ulPropTag = PR_BODY_W;
  values[2].Value.lpszW = const_cast<char16_t*>(body.c_str());
  values[3].ulPropTag = PR_MESSAGE_FLAGS;
  // MAPI lets the message flags be set only until the first SaveChanges, so the read state goes in
  // with the other properties.
  values[3].Value.l = MSGFLAG_READ;
  ASSERT_EQ(S_OK, message->SetProps(4, values, nullptr));
  if (post.attachment_bytes > 0) {
    RefPtr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, attach.Receive()));
    std::string data(post.attachment_bytes, 'a');
    SPropValue parts[3]{};
    parts[0].ulPropTag = PR_ATTACH_METHOD;
    parts[0].Value.l = ATTACH_BY_VALUE;
    parts[1].ulPropTag = PR_ATTACH_FILENAME_W;
    parts[1].Value.lpszW = const_cast<char16_t*>(u"large.bin");
    parts[2].ulPropTag = PR_ATTACH_DATA_BIN;
    parts[2].Value.bin.cb = static_cast<ULONG>(data.size());
    parts[2].Value.bin.lpb = reinterpret_cast<BYTE*>(data.data());
    ASSERT_EQ(S_OK, attach->SetProps(3, parts, nullptr));
    // The attachment is saved first, because it becomes part of the stored message only with the
    // message's own SaveChanges afterwards.
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
  }
  ASSERT_EQ(S_OK, message->SaveChanges(0));
}

}  // namespace

std::u16string TeamName(int number) {
  char text[16];
  // Pads to two digits: 3 gives "Team 03", 100 gives "Team 100". The largest int still fits, with
  // 5 characters, 10 digits and the final zero making 16.
  std::snprintf(text, sizeof(text), "Team %02d", number);
  return Utf8ToUtf16(text);
}

std::string TeamAddress(int number) {
  char text[32];
  std::snprintf(text, sizeof(text), "team%02d@%s", number, exchange_test::kDomain);
  return text;
}

std::string ArchivePath(const std::string& address) {
  std::string encoded;
  // Only the at sign is encoded, so a@b becomes a%40b. RequestsTo compares whole paths, so this
  // form has to match the request's character for character.
  for (char c : address) encoded += c == '@' ? std::string("%40") : std::string(1, c);
  return "/upload/groups/v1/groups/" + encoded + "/archive";
}

std::vector<std::string> Subjects(const std::vector<std::string>& archive) {
  std::vector<std::string> subjects;
  for (const std::string& mime : archive) {
    // The leading line break ties the match to the start of a line, so "X-Subject: " is not taken.
    const size_t at = mime.find("\nSubject: ");
    if (at == std::string::npos) {
      // A placeholder keeps the result as long as the archive, so an index means the same message
      // in both.
      subjects.emplace_back("?");
      continue;
    }
    const size_t start = at + 10;
    // The pattern is 10 characters long with its line break and space. If no line end follows, the
    // huge length makes substr stop at the end of the text.
    subjects.push_back(mime.substr(start, mime.find_first_of("\r\n", start) - start));
  }
  return subjects;
}

HRESULT StillClockTiming::Sleep(TaskBase* task, uint32_t milliseconds, bool* stopped) {
  // Counts the time asked for, not spent: waits of 1000 and 2000 make waited() 3000, while the
  // real Sleep gets 0 and still reports a stop.
  waited_ += milliseconds;
  return GetRealUploadTiming()->Sleep(task, 0, stopped);
}

void PublicFoldersTest::SetUp() {
  ExchangeTest::SetUp();
  // The default now points at a member of this fixture, so TearDown must set it back before the
  // fixture goes away.
  SetDefaultUploadTimingForTesting(&timing_);
  MorvaConfig::ResetForTesting();
  NetworkConfig::Clear();
  ASSERT_TRUE(cloud_.Start());
  fake_cloud::ServiceAccount account;
  account.email = kServiceAccount;
  // The cloud gets the public half of the key whose private half goes into key.json below. Both
  // must come from the same AccountKey, or signatures made with the file would not match.
  account.public_key_pem = KeyPem(AccountKey(), PemForm::kPublic);
  account.domains = {exchange_test::kDomain};
  for (const char16_t* scope : kMigrationScopes) account.scopes.push_back(Utf16ToUtf8(scope));
  ASSERT_TRUE(cloud_.RegisterServiceAccount(account));
  cloud_.AddUser(kAdmin);
  cloud_.AddAdministrator(kAdmin);
  SetOtherString(kApiBaseUrlValueName, cloud_.BaseUrl());
  SetOtherString(kOAuthTokenUrlValueName, cloud_.TokenUrl());
  key_path_ = folder_.File("key.json");
  JsonKeyFields fields;
  fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
  WriteTextFile(key_path_, JsonKeyText(fields));
  ASSERT_EQ(S_OK, EventNotifier::CreateInstance(notifier_.Receive()));
  ASSERT_EQ(S_OK, RegisterExchangeMigrationSource(&previous_));
}

void PublicFoldersTest::TearDown() {
  last_config_.Release();
  MigrationSourceRegistry::Register(kMigrationSourceExchangePst, previous_);
  cloud_.Stop();
  NetworkConfig::Clear();
  MorvaConfig::ResetForTesting();
  SetDefaultUploadTimingForTesting(nullptr);
  ExchangeTest::TearDown();
}

void PublicFoldersTest::WritePublicFolders(const std::vector<FolderSpec>& folders) {
  exchange_test::LabOptions options;
  // A new file each time: the organisation's sessions may still hold the
  // last one open.
  public_store_ = "public" + std::to_string(++public_stores_) + ".db";
  // This text is spliced into the organisation's JSON behind other members, hence the leading
  // comma. The first store of a test is public1.db, the next public2.db.
  options.extra = ",\n  \"public_folders\": {\"store\": \"" + public_store_ +
                  "\", \"display_name\": \"Public Folders\"}";
  WriteOrganization(options);
  const std::string path = ExchangeFolder() + "/" + public_store_;
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenLocalMsgStore(path.c_str(), MAPI_CREATE, store.Receive()));
  ULONG count = 0;
  LPSPropValue values = nullptr;
  LPMAPIERROR error = nullptr;
  // Creates the IPM subtree in the new store and records its entry id, the property that Subtree
  // reads; FolderAt has no root without it.
  ASSERT_EQ(S_OK, HrValidateIPMSubtree(store.get(), 0, &count, &values, &error));
  MAPIFreeBuffer(values);
  for (const FolderSpec& spec : folders) {
    RefPtr<IMAPIFolder> folder = FolderAt(store.get(), spec.path);
    ASSERT_TRUE(folder);
    SPropValue kind{};
    kind.ulPropTag = PR_CONTAINER_CLASS_W;
    kind.Value.lpszW = const_cast<char16_t*>(spec.container_class);
    // Only the last folder of the path gets the class; a parent made on the way gets one only from
    // a spec of its own.
    ASSERT_EQ(S_OK, folder->SetProps(1, &kind, nullptr));
    for (const PostSpec& post : spec.posts) SavePost(folder.get(), post);
  }
}

void PublicFoldersTest::AddPosts(const std::vector<std::u16string>& path, const std::vector<PostSpec>& posts) {
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenLocalMsgStore((ExchangeFolder() + "/" + public_store_).c_str(), 0, store.Receive()));
  RefPtr<IMAPIFolder> folder = FolderAt(store.get(), path);
  ASSERT_TRUE(folder);
  for (const PostSpec& post : posts) SavePost(folder.get(), post);
}

// 10,000,000 ticks are one second, added so that a post saved just before this call still lies
// before the run's start.
void PublicFoldersTest::StartRunClock() { clock_.Set(RealNowTicks() + 10000000); }

RefPtr<MivexConfig> PublicFoldersTest::Config(const std::string& mapping_file) {
  RefPtr<ServerMigrationParams> params = RunParams(kSourceKindExchangeServer);
  params->service_account_json_path = Utf8ToUtf16(key_path_);
  params->destination_admin = Utf8ToUtf16(kAdmin);
  params->public_folders = true;
  params->public_folder_mapping_file = Utf8ToUtf16(mapping_file);
  RefPtr<MivexConfig> config;
  EXPECT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
  if (config) {
    EXPECT_EQ(S_OK, config->SetMigrationEventNotifier(notifier_.get()));
  }
  return config;
}

HRESULT PublicFoldersTest::Run(const std::string& mapping_file) {
  // Stored before the run, so that Outcome can be read after a failed run too.
  last_config_ = Config(mapping_file);
  if (!last_config_) return E_UNEXPECTED;
  return MigrationMain::RunPublicFoldersMigration(last_config_.get());
}

std::string PublicFoldersTest::MappingFile(const std::string& text) {
  const std::string path = folder_.File("mapping.csv");
  WriteText(path, text);
  return path;
}

std::vector<std::string> PublicFoldersTest::StatusFiles(const std::string& name) const {
  std::vector<std::string> files;
  // Iterating over a missing directory would throw, so a run without a status folder gives an
  // empty list.
  if (!std::filesystem::exists(StatusFolder())) return files;
  for (const auto& entry : std::filesystem::directory_iterator(StatusFolder())) {
    const std::string file = entry.path().filename().string();
    // The hyphen after the name keeps "Team 1" from matching a file that starts with "Status-Team
    // 10-".
    if (file.rfind("Status-" + name + "-", 0) == 0) files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

size_t PublicFoldersTest::ArchiveRequests() const {
  size_t posts = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    // The answer is not looked at, so a listed retry of the same archive post counts again.
    if (request.verb == "POST" && request.path.rfind("/upload/groups/", 0) == 0) ++posts;
  }
  return posts;
}

size_t PublicFoldersTest::RequestsTo(const std::string& path) const {
  size_t count = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) count += request.path == path ? 1 : 0;
  return count;
}

}  // namespace publicfolders_test
