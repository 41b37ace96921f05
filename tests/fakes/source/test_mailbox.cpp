/*
 * Generates a deterministic mailbox in memory and offers it through the mail-source interfaces.
 * The controller is the entry point: it builds a store of folders from the spec, reads already
 * uploaded items from the user's database, then hands out folder and message iterators. A message
 * iterator holds just the item numbers still to upload and builds a message object when the
 * current one is asked for. The "<folder>/<item>" key ties the parts together: resume rows,
 * stamps, categories and message ids all use it. Scripts in the spec change what opening or
 * translating a given item answers. Interface pointers passed back in are downcast without a
 * check, so they must come from this same mailbox.
 */
#include "fakes/source/test_mailbox.h"

#include <algorithm>
#include <new>

#include "migration_db/db_objects/db_connection.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/sqlite/sqlite_statement.h"

namespace {

// FILETIME counts 100-nanosecond units from 1601, hence ten million per second; the 11644473600
// added below is the number of seconds from 1601 to 1970.
constexpr uint64_t kTicksPerSecondHere = 10000000ull;
// 2023-11-14 22:13:20 UTC as FILETIME ticks; items are a minute apart.
constexpr uint64_t kFirstItemTicks = (1700000000ull + 11644473600ull) * kTicksPerSecondHere;

// Clears the output before copying, so a failed copy leaves null. The copy goes through c_str(),
// so text after an embedded null character would be lost.
HRESULT Dup(const std::u16string& text, char16_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  return CoTaskMemStrDup(text.c_str(), out);
}

FILETIME ItemTime(int folder, int item) {
  // Each folder gets a block of 10000 minutes: folder 2, item 3 lies 20003 minutes after the base
  // time. Times stay distinct and ordered across folders while item numbers stay below 10000.
  const uint64_t ticks = kFirstItemTicks + static_cast<uint64_t>(folder * 10000 + item) * 60 * kTicksPerSecondHere;
  FILETIME time;
  time.dwLowDateTime = static_cast<uint32_t>(ticks);
  time.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return time;
}

}  // namespace

std::u16string TestFolderName(int folder) { return u"Folder " + Utf8ToUtf16(std::to_string(folder)); }

// The slash keeps pairs apart that plain joining would merge, such as 1/11 and 11/1. Changing this
// format would make keys stored in existing databases stop matching.
std::string TestItemKey(int folder, int item) { return std::to_string(folder) + "/" + std::to_string(item); }

HRESULT TestMigrationFolder::GetUnderlyingFolder(IMAPIFolder** folder) {
  if (folder == nullptr) return E_INVALIDARG;
  *folder = nullptr;
  // The test folder has no MAPI folder behind it, so a valid call still gets a refusal and a null
  // output.
  return E_NOTIMPL;
}

// The text depends on the arguments alone, so opening the same item twice gives identical bytes.
// key_ must be set before the body runs, because the subject and the body lines are built from it.
TestMigrationMessage::TestMigrationMessage(const std::u16string& user, int folder, int item, size_t body_bytes)
    : folder_(folder), item_(item), key_(TestItemKey(folder, item)) {
  const std::string user8 = Utf16ToUtf8(user);
  subject_ = u"Item " + Utf8ToUtf16(key_) + u" of " + user;
  sender_ = u"Sender <sender@source.example>";
  mime_ = "From: Sender <sender@source.example>\r\nTo: " + user8 + "\r\nSubject: " + Utf16ToUtf8(subject_) +
          "\r\nMessage-ID: <" + std::to_string(folder) + "." + std::to_string(item) + "." + user8 +
          "@source.example>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  std::string body;
  body.reserve(body_bytes);
  // Whole lines are added while they fit, then 'x' fills the rest to reach exactly body_bytes. For
  // key 1/2, user a@b and 256 bytes, a line has 27 bytes: nine lines give 243 and 13 fillers
  // follow.
  const std::string line = "Body of item " + key_ + " for " + user8 + ".\r\n";
  while (body.size() + line.size() <= body_bytes) body += line;
  // The loop never lets the body grow past body_bytes, so this subtraction cannot wrap. A size
  // smaller than one line gives fillers only, and zero gives an empty body.
  body.append(body_bytes - body.size(), 'x');
  mime_ += body;
}

HRESULT TestMigrationMessage::GetMessageFlags(bool* found, uint32_t* flags) {
  if (found == nullptr || flags == nullptr) return E_INVALIDARG;
  *found = true;
  *flags = flags_;
  return S_OK;
}

HRESULT TestMigrationMessage::GetMessageStatus(bool* found, int32_t* status) {
  // A status of zero means the item has none, so it is reported as not found while the call still
  // succeeds.
  if (found == nullptr || status == nullptr) return E_INVALIDARG;
  *found = follow_up_status_ != 0;
  *status = follow_up_status_;
  return S_OK;
}

HRESULT TestMigrationMessage::GetMessageSubject(char16_t** subject) { return Dup(subject_, subject); }

HRESULT TestMigrationMessage::GetMessageSentTime(FILETIME* sent_time) {
  if (sent_time == nullptr) return E_INVALIDARG;
  *sent_time = ItemTime(folder_, item_);
  return S_OK;
}

HRESULT TestMigrationMessage::GetMessageReceivedTime(FILETIME* received_time) {
  return GetMessageSentTime(received_time);
}

// Counts headers and body together, so it is larger than the size the iterator declares, which
// covers the body alone.
HRESULT TestMigrationMessage::GetMessageSize(int32_t* size) {
  if (size == nullptr) return E_INVALIDARG;
  *size = static_cast<int32_t>(mime_.size());
  return S_OK;
}

HRESULT TestMigrationMessage::GetAttachmentNames(char16_t** names) { return Dup(u"", names); }

// For item 1/2 in "Folder 1" with the subject shown, the text starts "Item 1/2 in Folder 1: Item
// 1/2 of " and ends with the user. A null folder name just drops the "in" part.
HRESULT TestMigrationMessage::GetEmailFriendlyDescription(bool show_subject, const char16_t* folder_name,
                                                          char16_t** description) {
  std::u16string text = u"Item " + Utf8ToUtf16(key_);
  if (folder_name != nullptr) text += u" in " + std::u16string(folder_name);
  if (show_subject) text += u": " + subject_;
  return Dup(text, description);
}

// Messages carry no labels of their own; the controller derives the label from the folder in
// GetLetroLabels.
HRESULT TestMigrationMessage::FetchLabels(LabelList* labels) { return labels == nullptr ? E_INVALIDARG : E_NOTIMPL; }

// The id is the key's bytes without a terminator, the same bytes GetCurrentId returns for this
// item.
HRESULT TestMigrationMessage::GetMessageId(BinaryValue* id) {
  if (id == nullptr) return E_INVALIDARG;
  *id = BinaryValue(reinterpret_cast<const BYTE*>(key_.data()), static_cast<uint32_t>(key_.size()));
  return S_OK;
}

HRESULT TestMigrationMessage::GetMessageIdMimeHeader(char16_t** header) {
  return Dup(u"<" + Utf8ToUtf16(key_) + u"@source.example>", header);
}

HRESULT TestMigrationMessage::GetMessageType(int32_t* type) {
  if (type == nullptr) return E_INVALIDARG;
  *type = kMigrationMessageTypeMail;
  return S_OK;
}

HRESULT TestMigrationMessage::GetSender(char16_t** sender) { return Dup(sender_, sender); }

HRESULT TestMigrationMessage::GetRecipientList(char16_t** recipients) { return Dup(u"Unknown Recipients", recipients); }

// Items and scripts are held by value, so a walk is unaffected by later changes elsewhere. It
// starts on the first item even without a Reset.
TestMessageIterator::TestMessageIterator(std::u16string user, int folder, std::vector<int> items, size_t body_bytes,
                                         std::vector<TestItemScript> scripts)
    : user_(std::move(user)),
      folder_(folder),
      items_(std::move(items)),
      body_bytes_(body_bytes),
      scripts_(std::move(scripts)) {}

HRESULT TestMessageIterator::Reset(bool* has_current) {
  if (has_current == nullptr) return E_INVALIDARG;
  position_ = 0;
  *has_current = !items_.empty();
  return S_OK;
}

HRESULT TestMessageIterator::MoveNext(bool* has_current) {
  if (has_current == nullptr) return E_INVALIDARG;
  // The position stops one past the last item, so further calls keep answering false and the other
  // methods can test for the end with one comparison.
  if (position_ < items_.size()) ++position_;
  *has_current = position_ < items_.size();
  return S_OK;
}

// Returns null past the end or when the item has no script. If several scripts name the item, the
// first one wins here, whereas TranslateMessage uses the last. The pointer refers into scripts_
// and lives as long as the iterator.
const TestItemScript* TestMessageIterator::CurrentScript() const {
  if (position_ >= items_.size()) return nullptr;
  for (const TestItemScript& script : scripts_) {
    if (script.folder == folder_ && script.item == items_[position_]) return &script;
  }
  return nullptr;
}

int TestMessageIterator::CurrentDelay() const {
  const TestItemScript* script = CurrentScript();
  return script != nullptr ? script->delay_ms : 0;
}

HRESULT TestMessageIterator::GetCurrent(bool /*read_only*/, IMigrationMessage** message) {
  if (message == nullptr) return E_INVALIDARG;
  *message = nullptr;
  if (position_ >= items_.size()) return HR_INVALID_STATE;
  const TestItemScript* script = CurrentScript();
  // Anything other than S_OK ends the call here, success codes included, and the caller's pointer
  // stays null.
  if (script != nullptr && script->open_result != S_OK) return script->open_result;
  TestMigrationMessage* created = new (std::nothrow) TestMigrationMessage(user_, folder_, items_[position_],
                                                                          body_bytes_);
  if (created == nullptr) return E_OUTOFMEMORY;
  // Without a script the message keeps its defaults: read, with no follow-up status.
  if (script != nullptr) created->SetState(script->message_flags, script->follow_up_status);
  *message = created;
  return S_OK;
}

// Does not look at the scripts, so an item whose opening is scripted to fail can still be
// identified. The returned pointer refers to current_key_: the next call overwrites it, and it
// must not outlive the iterator.
HRESULT TestMessageIterator::GetCurrentId(const BYTE** id, uint32_t* length) {
  if (id == nullptr || length == nullptr) return E_INVALIDARG;
  *id = nullptr;
  *length = 0;
  if (position_ >= items_.size()) return HR_INVALID_STATE;
  current_key_ = TestItemKey(folder_, items_[position_]);
  *id = reinterpret_cast<const BYTE*>(current_key_.data());
  *length = static_cast<uint32_t>(current_key_.size());
  return S_OK;
}

// Past the end, or when sizes are not declared, this succeeds with found false and size zero.
HRESULT TestMessageIterator::GetCurrentDeclaredSize(bool* found, uint64_t* size) {
  if (found == nullptr || size == nullptr) return E_INVALIDARG;
  *found = declares_sizes_ && position_ < items_.size();
  *size = *found ? body_bytes_ : 0;
  return S_OK;
}

// This is the total for the walk after uploaded and stamped items were left out; moving forward
// does not reduce it.
HRESULT TestMessageIterator::GetMessageCount(int32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = static_cast<int32_t>(items_.size());
  return S_OK;
}

HRESULT TestFolderIterator::Reset(bool* has_current) {
  if (has_current == nullptr) return E_INVALIDARG;
  position_ = 0;
  *has_current = !folders_->empty();
  return S_OK;
}

HRESULT TestFolderIterator::MoveNext(bool* has_current) {
  if (has_current == nullptr) return E_INVALIDARG;
  if (position_ < folders_->size()) ++position_;
  *has_current = position_ < folders_->size();
  return S_OK;
}

HRESULT TestFolderIterator::GetCurrent(IMigrationFolder** folder) {
  if (folder == nullptr) return E_INVALIDARG;
  *folder = nullptr;
  if (position_ >= folders_->size()) return HR_INVALID_STATE;
  TestMigrationFolder* current = (*folders_)[position_].get();
  // Checked before the reference is taken, so a scripted failure leaves nothing for the caller to
  // release.
  if (current->spec().open_result != S_OK) return current->spec().open_result;
  // The folder object is shared with the store rather than made anew, so the caller needs a
  // reference of its own.
  current->AddRef();
  *folder = current;
  return S_OK;
}

HRESULT TestFolderIterator::GetFolderCount(int32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = static_cast<int32_t>(folders_->size());
  return S_OK;
}

// Index 0 belongs to the root, which is not part of folders_ and so does not appear in folder
// walks. Numbering from 1 matches the folder numbers in scripts and keys.
TestMigrationStore::TestMigrationStore(int folders) : root_(new TestMigrationFolder(0, u"")) {
  for (int i = 1; i <= folders; ++i) folders_.emplace_back(new TestMigrationFolder(i, TestFolderName(i)));
}

// Passing 0 when a layout exists keeps the default folders from being created ahead of the
// laid-out ones.
TestMigrationStore::TestMigrationStore(const TestMailboxSpec& spec)
    : TestMigrationStore(spec.folder_layout.empty() ? spec.folders : 0) {
  store_type_ = spec.store_type;
  for (size_t i = 0; i < spec.folder_layout.size(); ++i) {
    // A folder's number is its place in the layout: a script with folder 2 addresses the second
    // entry, whatever its path.
    folders_.emplace_back(new TestMigrationFolder(static_cast<int>(i + 1), spec.folder_layout[i]));
  }
}

// The GUID must be given but its value is not recorded. Stamping an item twice leaves one entry in
// the set and two in the ordered list.
HRESULT TestMigrationSupport::SetPropertyGuid(IMigrationMessage* message, int32_t /*key*/, const GUID* guid) {
  if (message == nullptr || guid == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(stamps_->lock);
  stamps_->stamped.insert(static_cast<TestMigrationMessage*>(message)->key());
  stamps_->stamps.emplace_back(static_cast<TestMigrationMessage*>(message)->key(), std::this_thread::get_id());
  return S_OK;
}

HRESULT TestMigrationSupport::SetCustomCategory(IMigrationMessage* message, const char16_t* category) {
  if (message == nullptr || category == nullptr) return E_INVALIDARG;
  // An empty category succeeds without adding an entry to the record.
  if (category[0] == u'\0') return S_OK;
  std::lock_guard<std::mutex> guard(stamps_->lock);
  stamps_->categories[static_cast<TestMigrationMessage*>(message)->key()].push_back(category);
  return S_OK;
}

HRESULT TestMigrationSupport::ClearCustomCategory(IMigrationMessage* message, const char16_t* category) {
  if (message == nullptr || category == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(stamps_->lock);
  // Counts each valid call, even when the item does not hold the category.
  ++stamps_->clear_calls;
  std::vector<std::u16string>& held = stamps_->categories[static_cast<TestMigrationMessage*>(message)->key()];
  // Removes every equal copy, since SetCustomCategory appends without looking for duplicates.
  std::erase(held, std::u16string(category));
  return S_OK;
}

HRESULT TestMigrationStore::GetRootFolder(IMigrationFolder** root) {
  if (root == nullptr) return E_INVALIDARG;
  *root = root_.get();
  root_->AddRef();
  return S_OK;
}

HRESULT TestMigrationStore::GetFullFolderPath(IMigrationFolder* folder, bool* under_root, char16_t** path) {
  // Cleared ahead of the joint check, so the path is null even when another argument is rejected.
  if (path != nullptr) *path = nullptr;
  if (folder == nullptr || under_root == nullptr || path == nullptr) return E_INVALIDARG;
  *under_root = true;
  return Dup(static_cast<TestMigrationFolder*>(folder)->name(), path);
}

HRESULT TestEmailUploadController::CreateInstance(const std::u16string& source_user,
                                                  const std::u16string& destination_address,
                                                  const TestMailboxSpec& spec, TestEmailUploadController** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (source_user.empty() || destination_address.empty()) return E_INVALIDARG;
  // The holder releases the half-built controller on each early return; Detach at the end passes
  // it to the caller.
  RefPtr<TestEmailUploadController> created(new (std::nothrow) TestEmailUploadController());
  if (!created) return E_OUTOFMEMORY;
  created->source_user_ = source_user;
  created->address_ = destination_address;
  const size_t at = destination_address.find(u'@');
  created->domain_ = at == std::u16string::npos ? u"" : destination_address.substr(at + 1);
  created->spec_ = spec;
  created->store_.Attach(new (std::nothrow) TestMigrationStore(spec));
  if (!created->store_) return E_OUTOFMEMORY;
  // Must come after address_ is set, because the database name is derived from it.
  const HRESULT hr = created->LoadUploaded();
  if (FAILED(hr)) return hr;
  *out = created.Detach();
  return S_OK;
}

// Fills uploaded_ once, at creation, so rows written later do not affect this controller's walks.
// Duplicate rows collapse in the set, so resumed_count() counts distinct folder and key pairs.
HRESULT TestEmailUploadController::LoadUploaded() {
  CoTaskMemStringW file_name;
  HRESULT hr = MigrationDb::GetDbName(address_.c_str(), file_name.Receive());
  if (FAILED(hr)) return hr;
  RefPtr<DbConnection> connection;
  hr = DbConnection::CreateInstance(file_name.get(), connection.Receive());
  // No database file means a first run: the set stays empty and every item is offered.
  if (hr == HR_FILE_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  SqliteStatement statement;
  hr = connection->Prepare(&statement,
                           "SELECT Folders.FolderName, Messages.MessageKey FROM Messages JOIN Folders ON "
                           "Folders.FolderId = Messages.FolderId WHERE Messages.MigrationStatus = 2");
  bool done = false;
  // A failed Prepare skips the loop but still reaches the cleanup below, and its error is
  // returned.
  while (SUCCEEDED(hr)) {
    hr = statement.Step(&done);
    if (FAILED(hr) || done) break;
    const char16_t* folder = nullptr;
    const void* key = nullptr;
    uint32_t size = 0;
    hr = statement.GetColumnOrNull(0, &folder);
    if (SUCCEEDED(hr)) hr = statement.GetColumnOrNull(1, &key, &size);
    if (SUCCEEDED(hr)) {
      // The key is built with an explicit size because the column arrives as raw bytes with no
      // promised terminator.
      uploaded_.emplace(folder, std::string(static_cast<const char*>(key), size));
    }
  }
  // The statement goes first, since SQLite does not fully close a connection that still has an
  // open statement.
  statement.Finalize();
  connection->CloseDB();
  return hr;
}

HRESULT TestEmailUploadController::GetMessagesForUpload(IMigrationFolder* folder,
                                                        IMigrationMessageIterator** messages) {
  if (messages != nullptr) *messages = nullptr;
  if (folder == nullptr || messages == nullptr) return E_INVALIDARG;
  const TestMigrationFolder* source = static_cast<TestMigrationFolder*>(folder);
  // Database folder names start with the source user: user ann and "Folder 1" give "ann/Folder 1".
  // If this prefix differed from the stored one, no row would match and items would be offered
  // again.
  const std::u16string db_folder = source_user_ + u"/" + source->name();
  std::vector<int> items;
  // A folder's own count wins, including 0 for an empty folder; a negative count falls back to the
  // mailbox's.
  const int count = source->spec().items >= 0 ? source->spec().items : spec_.items_per_folder;
  for (int item = 1; item <= count; ++item) {
    const std::string key = TestItemKey(source->index(), item);
    if (uploaded_.count({db_folder, key}) != 0) continue;
    // Stamps are matched by key alone, unlike database rows, which must also match the folder
    // name.
    if (spec_.stamps && spec_.stamps->IsStamped(key)) continue;
    items.push_back(item);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The counter starts at zero, so the first walk sees 1 and keeps its order; a later one may
    // turn 1, 2, 3 into 3, 2, 1. The increment stands first in the condition so that walks are
    // counted even when reversal is off.
    if (++walks_[source->index()] > 1 && spec_.later_walks_reversed) std::reverse(items.begin(), items.end());
  }
  TestMessageIterator* created = new (std::nothrow)
      TestMessageIterator(source_user_, source->index(), std::move(items), spec_.body_bytes, spec_.items);
  if (created == nullptr) return E_OUTOFMEMORY;
  if (spec_.declares_sizes) created->DeclareSizes();
  *messages = created;
  return S_OK;
}

// Gives the item's MIME text as a stream, or the scripted failure in its place.
HRESULT TestEmailUploadController::TranslateMessage(IMigrationFolder* /*folder*/, IMigrationMessage* message,
                                                    IStream** mime) {
  if (mime != nullptr) *mime = nullptr;
  if (message == nullptr || mime == nullptr) return E_INVALIDARG;
  const TestMigrationMessage* item = static_cast<TestMigrationMessage*>(message);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the script is consulted, so translations that fail are listed too.
    translations_.push_back({TestItemKey(item->folder(), item->item()), std::this_thread::get_id()});
  }
  HRESULT scripted = S_OK;
  for (const TestItemScript& script : spec_.items) {
    if (script.folder == item->folder() && script.item == item->item()) scripted = script.translate_result;
  }
  // 0x80041066 goes on to build the stream: the caller then receives both the text and that
  // failure code, and owns the stream despite the failure. Other scripted failures return with a
  // null stream.
  if (FAILED(scripted) && scripted != MakeHresult(0x80041066)) return scripted;
  RefPtr<MemoryStream> stream;
  HRESULT hr = MemoryStream::CreateInstance(stream.Receive());
  const std::string& text = item->mime();
  uint32_t written = 0;
  if (SUCCEEDED(hr)) hr = stream->Write(text.data(), static_cast<uint32_t>(text.size()), &written);
  if (SUCCEEDED(hr)) *mime = stream.Detach();
  // An error from building the stream takes precedence over the scripted answer.
  return SUCCEEDED(hr) ? scripted : hr;
}

HRESULT TestEmailUploadController::GetStore(IMigrationStore** store) {
  if (store == nullptr) return E_INVALIDARG;
  store_->AddRef();
  *store = store_.get();
  return S_OK;
}

HRESULT TestEmailUploadController::GetUploadFolders(IMigrationFolderIterator** folders) {
  if (folders == nullptr) return E_INVALIDARG;
  *folders = new (std::nothrow) TestFolderIterator(store_->folders());
  return *folders != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT TestEmailUploadController::GetFolderAction(IMigrationFolder* folder, int32_t* special_kind,
                                                   bool* not_mail_folder) {
  if (folder == nullptr || special_kind == nullptr || not_mail_folder == nullptr) return E_INVALIDARG;
  const TestFolderSpec& spec = static_cast<TestMigrationFolder*>(folder)->spec();
  *special_kind = spec.special_kind;
  *not_mail_folder = spec.not_mail;
  return S_OK;
}

// No message is skipped at this stage; items are left out earlier, when GetMessagesForUpload
// builds the walk. The reason is optional.
HRESULT TestEmailUploadController::GetMessageAction(IMigrationFolder* folder, IMigrationMessage* message,
                                                    bool* skip, std::u16string* reason) {
  if (folder == nullptr || message == nullptr || skip == nullptr) return E_INVALIDARG;
  *skip = false;
  if (reason != nullptr) reason->clear();
  return S_OK;
}

HRESULT TestEmailUploadController::GetLetroLabels(IMigrationMessage* message, IMigrationFolder* folder,
                                                  uint32_t* label_flags, LabelList* labels) {
  if (message == nullptr || folder == nullptr || label_flags == nullptr || labels == nullptr) return E_INVALIDARG;
  *label_flags = 0;
  char16_t* label = nullptr;
  HRESULT hr = CoTaskMemStrDup(static_cast<TestMigrationFolder*>(folder)->name().c_str(), &label);
  if (SUCCEEDED(hr)) hr = labels->Append(label);
  // The list takes over the label only when Append succeeds; otherwise it is freed here. If the
  // copy itself failed, label is still null and freeing it does nothing.
  if (FAILED(hr)) CoTaskMemFree(label);
  return hr;
}
