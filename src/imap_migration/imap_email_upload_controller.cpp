/*
 * Decides what an IMAP source contributes to a migration and in what form. CreateInstance gathers
 * the user's settings, the store and the excluded folders; the other methods read that state. A
 * caller gets folders from GetUploadFolders, asks GetFolderAction whether to take them, gets
 * messages from GetMessagesForUpload and turns a message into an uploadable stream with
 * TranslateMessage, which supplies missing header fields. For a source on the mail service itself,
 * GetLetroLabels collects the message's labels.
 */
#include "imap_migration/imap_email_upload_controller.h"

#include <new>

#include "imap_migration/header_field_match.h"
#include "imap_migration/imap_folder_wrapper.h"
#include "imap_migration/imap_message_size_limit.h"
#include "imap_migration/imap_migration.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_server_types.h"
#include "imap_migration/imap_store_wrapper.h"
#include "migration/engine/migration_params.h"
#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "platform/task_memory.h"
#include "platform/wide_text.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/hash_table.h"

namespace {

// Indexed by SYSTEMTIME's wDayOfWeek, which counts from Sunday as 0, so the order matters.
constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// SYSTEMTIME counts months from 1, so the index is wMonth - 1.
constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The longest Date line the header may get.
constexpr size_t kMaxDateLineBytes = 78;

// A folder name and the special folder it stands for. Names are compared whole and without regard
// to case, so "Sent" matches and "Sent 2" does not.
struct NamedKind {
  const char16_t* name;
  int32_t kind;
};

// Several names may share a kind. FolderKindOfName takes the first match.
constexpr NamedKind kFolderKinds[] = {
    {u"inbox", kSpecialFolderInbox},
    {u"sent items", kSpecialFolderSentItems},
    {u"sent", kSpecialFolderSentItems},
    {u"sent mail", kSpecialFolderSentItems},
    {u"inbox.sent", kSpecialFolderSentItems},
    {u"drafts", kSpecialFolderDrafts},
    {u"work in progress", kSpecialFolderDrafts},
    {u"trash", kSpecialFolderDeletedItems},
    {u"deleted items", kSpecialFolderDeletedItems},
    {u"junk", kSpecialFolderJunkEmail},
};

// A stream may accept fewer bytes than offered and still report success; such a short write is
// turned into E_FAIL so that no truncated message is uploaded.
HRESULT WriteAll(IStream* stream, std::string_view bytes) {
  if (bytes.empty()) return S_OK;
  uint32_t written = 0;
  const HRESULT hr = stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  return written == bytes.size() ? S_OK : E_FAIL;
}

// The header name of a "Name:" entry of a FixField list: the text before
// the colon, without blanks.
std::string_view FieldNameOf(std::string_view entry) {
  // Colons and blanks go from the end, then blanks from the front: " To: " becomes " To" and then
  // "To". An entry of nothing but these characters becomes empty, which FixField skips.
  while (!entry.empty() && (entry.back() == ':' || entry.back() == ' ' || entry.back() == '\t')) {
    entry.remove_suffix(1);
  }
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  return entry;
}

}  // namespace

// The store is released before the configuration it was created with.
IMAPEmailUploadController::~IMAPEmailUploadController() {
  excluded_.Release();
  store_.Release();
  config_.Release();
}

// Fills a local object and detaches it at the end, so a failure on the way releases the half-built
// controller and leaves the output null. E-mail, domain, GUID and configuration are required; the
// label prefix and both dates are optional.
HRESULT IMAPEmailUploadController::CreateInstance(const char16_t* source_user, const char16_t* user_email,
                                                  const char16_t* user_domain, const char16_t* label_prefix,
                                                  const GUID* migration_guid, const DateTime* start_date,
                                                  const DateTime* end_date, uint32_t folder_options,
                                                  IMAPMigrationConfig* config,
                                                  IMAPEmailUploadController** controller) {
  FRAME_BEGIN("IMAPEmailUploadController::CreateInstance", TRACE_CAT_MIGRATION);
  if (controller != nullptr) *controller = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(user_email) && !IsEmpty(user_domain) && migration_guid != nullptr &&
                  controller != nullptr);
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr);
  RefPtr<IMAPEmailUploadController> created(new (std::nothrow) IMAPEmailUploadController());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(CoTaskMemStrDup(user_domain, created->user_domain_.Receive()));
  FRAME_CHECK_HR(CoTaskMemStrDup(user_email, created->user_email_.Receive()));
  // Without a prefix the member stays null, which AppendLabel reads as "use the label as it is".
  // An empty prefix is treated the same, so labels do not start with a slash.
  if (!IsEmpty(label_prefix)) FRAME_CHECK_HR(CoTaskMemStrDup(label_prefix, created->label_prefix_.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(IMAPMigrationStore::CreateInstance(source_user, config, created->store_.Receive()));
  created->config_.Assign(config);
  created->migration_guid_ = *migration_guid;
  // A missing or unset date leaves the member as constructed. GetMessagesForUpload passes both
  // members on in either case.
  if (start_date != nullptr && !start_date->unset()) FRAME_CHECK_HR(created->start_date_.SetDateTime(start_date));
  if (end_date != nullptr && !end_date->unset()) FRAME_CHECK_HR(created->end_date_.SetDateTime(end_date));
  created->folder_options_ = folder_options;
  const ServerMigrationParams* params = config->params();
  // True just when the administrator login is enabled and the configured server type equals the
  // long name at index 3 of kImapServerTypes. Reordering that table would change the meaning of
  // this flag, which GetFolderAction passes to GetIMAPFullPath.
  created->cyrus_administrator_ =
      config->IsAdminLoginEnabled() && params->imap_server_type == kImapServerTypes[3].long_name;
  FRAME_CHECK_HR(HashTable::CreateInstance(true, created->excluded_.Receive()));
  for (const std::u16string& folder : params->excluded_folders) {
    // The length includes the terminating null: "Lists" is added with 6. A lookup has to count in
    // the same way to find the key.
    FRAME_CHECK_HR(created->excluded_->AddKey(folder.c_str(), static_cast<uint32_t>(folder.size() + 1)));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Top Level Folder :%s: and all its sub-folders will not be migrated.",
                folder.c_str());
  }
  *controller = created.Detach();
  FRAME_RETURN();
}

int32_t IMAPEmailUploadController::FolderKindOfName(std::u16string_view name) {
  for (const NamedKind& entry : kFolderKinds) {
    if (WideEqualNoCase(name, entry.name)) return entry.kind;
  }
  return kSpecialFolderNone;
}

// Builds the whole line, CRLF included, so FixField can write it unchanged. The output is assigned
// last and stays empty on failure.
HRESULT IMAPEmailUploadController::FormatDateLine(const SYSTEMTIME& utc, std::string* line) {
  if (line == nullptr) return E_INVALIDARG;
  line->clear();
  // Guards the two table lookups below: a weekday of 7, or a month of 0 that would give index -1,
  // would read outside the arrays.
  if (utc.wDayOfWeek > 6 || utc.wMonth < 1 || utc.wMonth > 12) return E_FAIL;
  std::string text;
  const int written = FormatNarrow(&text, "Date: %s, %02u %s %04u %02u:%02u:%02u +0000\r\n", kDays[utc.wDayOfWeek],
                                   static_cast<unsigned>(utc.wDay), kMonths[utc.wMonth - 1],
                                   static_cast<unsigned>(utc.wYear), static_cast<unsigned>(utc.wHour),
                                   static_cast<unsigned>(utc.wMinute), static_cast<unsigned>(utc.wSecond));
  // A line with a four-digit year has 39 bytes including its CRLF, well within the limit of 78;
  // larger field values are what can lengthen it.
  if (written <= 0 || text.size() > kMaxDateLineBytes) return E_FAIL;
  *line = std::move(text);
  return S_OK;
}

// Writes the line just when none of the comma-separated names is in the header block. S_OK
// therefore means that the field exists or was written, and the caller cannot tell which.
HRESULT IMAPEmailUploadController::FixField(IStream* stream, std::string_view header_block, std::string_view names,
                                            std::string_view line) {
  if (stream == nullptr) return E_INVALIDARG;
  size_t start = 0;
  while (start <= names.size()) {
    const size_t comma = names.find(',', start);
    const size_t end = comma == std::string_view::npos ? names.size() : comma;
    const std::string_view name = FieldNameOf(names.substr(start, end - start));
    // The lookup ignores case, so for "To:,to:,TO:" the first entry already finds a "TO:" field;
    // the other spellings give the same answer.
    if (!name.empty() && HasHeaderField(header_block, name)) return S_OK;
    if (comma == std::string_view::npos) break;
    // With a trailing comma, start becomes names.size(). The loop then runs once more on an empty
    // entry, finds no further comma and ends.
    start = comma + 1;
  }
  return WriteAll(stream, line);
}

// Writes just the missing lines to the stream, not the message. TranslateMessage appends the
// original text afterwards, so the new fields stand ahead of the existing header.
HRESULT IMAPEmailUploadController::FixFields(IStream* stream, std::string_view mime, const char16_t* user_email) {
  FRAME_BEGIN("IMAPEmailUploadController::FixFields", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!mime.empty() && stream != nullptr);
  const size_t blank_line = mime.find("\r\n\r\n");
  // Without an empty line the end of the header is unknown. Nothing is added then, and the message
  // goes on unchanged with success.
  if (blank_line == std::string_view::npos) FRAME_RETURN();
  // The block keeps its last line's CRLF, so its last field is found too.
  const std::string_view header_block = mime.substr(0, blank_line + 2);
  SYSTEMTIME now{};
  GetSystemTime(&now);
  std::string date_line;
  if (FAILED(FormatDateLine(now, &date_line))) FRAME_FAIL(E_FAIL);
  std::string from_line;
  // A null address still gives a From line, with an empty value.
  if (FormatNarrow(&from_line, "From: %S\r\n", user_email != nullptr ? user_email : u"") < 0) FRAME_FAIL(E_FAIL);
  // A message without a To field gets one with an empty value, since there is no recipient to put
  // in.
  FRAME_CHECK_HR(FixField(stream, header_block, "To:,to:,TO:", "To: \r\n"));
  FRAME_CHECK_HR(FixField(stream, header_block, "From:,from:,FROM:", from_line));
  FRAME_CHECK_HR(FixField(stream, header_block, "Date:,date:,DATE:", date_line));
  FRAME_RETURN();
}

HRESULT IMAPEmailUploadController::GetMessagesForUpload(IMigrationFolder* folder,
                                                        IMigrationMessageIterator** messages) {
  return IMAPMigrationFolder::GetFilteredMessagesIterator(folder, &migration_guid_, &start_date_, &end_date_,
                                                          messages);
}

// Fetches the message's text, writes the missing fields and then the text to a memory stream, and
// returns that stream positioned at its start.
HRESULT IMAPEmailUploadController::TranslateMessage(IMigrationFolder* /*folder*/, IMigrationMessage* message,
                                                    IStream** mime) {
  FRAME_BEGIN("IMAPEmailUploadController::TranslateMessage", TRACE_CAT_MIGRATION);
  if (mime != nullptr) *mime = nullptr;
  IMAPMigrationMessage* imap_message = IMAPMigrationMessage::FromInterface(message);
  FRAME_CHECK_ARG(imap_message != nullptr && mime != nullptr);
  char* bytes = nullptr;
  size_t length = 0;
  // A message above the size setting fails here without its text fetched.
  FRAME_CHECK_HR_NO_ASSERT(imap_message->GetMimeStream(&bytes, &length));
  // From here on errors are collected in hr and not returned at once, because the fetched bytes
  // have to be given back through FreeMimeOutput on success and failure alike.
  HRESULT hr = S_OK;
  RefPtr<MemoryStream> stream;
  // Tests the fetched length, before a stream is created. The lines that FixFields adds are not
  // part of it.
  if (length > MaxMessageSizeAfterConversion()) hr = kMessageTooLarge;
  if (SUCCEEDED(hr)) hr = MemoryStream::CreateInstance(stream.Receive());
  const std::string_view text(bytes, length);
  if (SUCCEEDED(hr)) hr = FixFields(stream.get(), text, user_email_.get());
  if (SUCCEEDED(hr)) hr = WriteAll(stream.get(), text);
  // After the writes the position is at the end; without the rewind a reader would get no data.
  if (SUCCEEDED(hr)) hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
  // The text view points into these bytes, so they are freed after its last use.
  imap_message->FreeMimeOutput(bytes);
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  *mime = stream.Detach();
  FRAME_RETURN();
}

HRESULT IMAPEmailUploadController::GetStore(IMigrationStore** store) {
  if (store != nullptr) *store = nullptr;
  if (store == nullptr) return E_INVALIDARG;
  if (!store_) return HR_INVALID_STATE;
  // The caller gets a reference of its own and has to release it.
  store_->AddRef();
  *store = store_.get();
  return S_OK;
}

HRESULT IMAPEmailUploadController::GetUploadFolders(IMigrationFolderIterator** folders) {
  FRAME_BEGIN("IMAPEmailUploadController::GetUploadFolders", TRACE_CAT_MIGRATION);
  if (folders != nullptr) *folders = nullptr;
  FRAME_CHECK_ARG(folders != nullptr);
  RefPtr<IMAPStoreWrapper> connection;
  FRAME_CHECK_HR(store_->GetUnderlyingStore(connection.Receive()));
  IMAPMigrationFolderIterator* created = nullptr;
  FRAME_CHECK_HR(IMAPMigrationFolderIterator::CreateInstance(connection.get(), &created));
  *folders = created;
  FRAME_RETURN();
}

// Unwraps the folder and leaves the decision to the overload below. A folder for which
// FromInterface gives null is refused with E_INVALIDARG.
HRESULT IMAPEmailUploadController::GetFolderAction(IMigrationFolder* folder, int32_t* kind, bool* skip) {
  if (kind != nullptr) *kind = kSpecialFolderNone;
  if (skip != nullptr) *skip = false;
  IMAPMigrationFolder* imap_folder = IMAPMigrationFolder::FromInterface(folder);
  if (imap_folder == nullptr || kind == nullptr || skip == nullptr) return E_INVALIDARG;
  RefPtr<IMAPFolderWrapper> wrapper;
  const HRESULT hr = imap_folder->GetUnderlyingFolder(wrapper.Receive());
  if (FAILED(hr)) return hr;
  return GetFolderAction(wrapper.get(), kind, skip);
}

// Works in stages: settle the folder's name, make it relative to the listing reference, drop
// excluded folders, then look up the kind and apply the folder options. A folder dropped in the
// earlier stages keeps the kind kSpecialFolderNone.
HRESULT IMAPEmailUploadController::GetFolderAction(IMAPFolderWrapper* folder, int32_t* kind, bool* skip) {
  FRAME_BEGIN("IMAPEmailUploadController::GetFolderAction", TRACE_CAT_MIGRATION);
  if (kind != nullptr) *kind = kSpecialFolderNone;
  if (skip != nullptr) *skip = false;
  FRAME_CHECK_ARG(folder != nullptr && kind != nullptr && skip != nullptr);
  RefPtr<IMAPStoreWrapper> connection;
  FRAME_CHECK_HR(store_->GetUnderlyingStore(connection.Receive()));
  std::u16string reference = connection->list_reference();
  // The reference is rewritten with this folder's delimiter shown as a slash before it goes to
  // GetIMAPFullPath together with the name.
  ShowDelimiterAsSlash(&reference, folder->delimiter());
  const bool letro = connection->is_letro();
  std::u16string name;
  if (letro) {
    // On the mail service the flags decide, not the displayed name, which may differ. Spam is
    // tested first, and a folder with neither flag is taken as the one with all mail.
    name = folder->is_spam ? u"SPAM" : (folder->is_trash ? u"TRASH" : u"ALLMAIL");
  } else {
    FRAME_CHECK_HR(folder->GetFolderName(&name));
    // IMAP treats INBOX without regard to case, so "Inbox" and "inbox" get one spelling before the
    // path and exclusion steps.
    if (WideEqualNoCase(name, u"INBOX")) name = u"INBOX";
  }
  bool include = false;
  CoTaskMemStringW relative;
  FRAME_CHECK_HR(IMAPMigration::GetIMAPFullPath(name.c_str(), reference.c_str(), cyrus_administrator_, &include,
                                                relative.Receive()));
  if (!include) {
    *skip = true;
    FRAME_RETURN();
  }
  // The relative path replaces the name just when it has text; otherwise the name found above is
  // used for the steps that follow.
  if (!relative.IsNull() && relative.get()[0] != u'\0') name = relative.get();
  bool excluded = false;
  FRAME_CHECK_HR(IMAPMigration::IsExcludeFolder(name.c_str(), excluded_.get(), !letro, &excluded));
  if (excluded) {
    *skip = true;
    FRAME_RETURN();
  }
  const int32_t found = FolderKindOfName(name);
  *kind = found;
  // Trash and junk are left out unless the matching option bit is set. Example: a folder named
  // "Deleted Items" gets kind kSpecialFolderDeletedItems, and skip stays false just when
  // folder_options_ has the deleted-items bit.
  if (found == kSpecialFolderDeletedItems) *skip = (folder_options_ & kImapFolderOptionDeletedItems) == 0;
  if (found == kSpecialFolderJunkEmail) *skip = (folder_options_ & kImapFolderOptionJunk) == 0;
  FRAME_RETURN();
}

// No message is skipped at this stage. The date limits go to the iterator in GetMessagesForUpload,
// and the size is tested in TranslateMessage.
HRESULT IMAPEmailUploadController::GetMessageAction(IMigrationFolder* /*folder*/, IMigrationMessage* /*message*/,
                                                    bool* skip, std::u16string* reason) {
  if (skip == nullptr) return E_INVALIDARG;
  *skip = false;
  if (reason != nullptr) reason->clear();
  return S_OK;
}

bool IMAPEmailUploadController::IsLetroSource() {
  if (!store_) return false;
  RefPtr<IMAPStoreWrapper> connection;
  // A store that cannot give its connection is reported as not being the mail service, since a
  // bool leaves no room for the error.
  if (FAILED(store_->GetUnderlyingStore(connection.Receive())) || !connection) return false;
  return connection->is_letro();
}

// Adds a task-memory copy of the label, below the prefix if there is one: prefix "Old" and label
// "Work" give "Old/Work".
HRESULT IMAPEmailUploadController::AppendLabel(const char16_t* label, LabelList* labels) const {
  CoTaskMemStringW text;
  HRESULT hr = S_OK;
  if (label_prefix_.IsNull()) {
    hr = CoTaskMemStrDup(label, text.Receive());
  } else {
    hr = text.Format(u"%s/%s", label_prefix_.get(), label);
  }
  if (FAILED(hr)) return hr;
  hr = labels->Append(text.get());
  // The list has taken over the pointer, so the holder lets go of it. After a failed Append the
  // holder still owns the text and frees it.
  if (SUCCEEDED(hr)) text.Detach();
  return hr;
}

// Appends the message's own labels, then spam or trash for the folder, then the archive label if
// nothing else places the message. Labels appended before a failure stay in the caller's list.
HRESULT IMAPEmailUploadController::GetLetroLabels(IMigrationMessage* message, IMigrationFolder* folder,
                                                  uint32_t* label_flags, LabelList* labels) {
  FRAME_BEGIN("IMAPEmailUploadController::GetLetroLabels", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr && labels != nullptr);
  // The list may already hold labels from the caller, so the test at the end compares with this
  // count and not with zero.
  const unsigned before = labels->GetCount();
  LabelList own;
  HRESULT hr = message->FetchLabels(&own);
  // The loop goes on after an error because the strings in own have to be freed one by one; just
  // the appending stops.
  for (unsigned i = 0; i < own.GetCount(); ++i) {
    if (SUCCEEDED(hr)) hr = AppendLabel(own[i], labels);
    CoTaskMemFree(own[i]);
  }
  own.Free();
  FRAME_CHECK_HR(hr);
  IMAPMigrationFolder* imap_folder = IMAPMigrationFolder::FromInterface(folder);
  FRAME_CHECK_ARG(imap_folder != nullptr);
  RefPtr<IMAPFolderWrapper> wrapper;
  FRAME_CHECK_HR(imap_folder->GetUnderlyingFolder(wrapper.Receive()));
  if (wrapper->is_spam) FRAME_CHECK_HR(AppendLabel(u"spam", labels));
  if (wrapper->is_trash) FRAME_CHECK_HR(AppendLabel(u"trash", labels));
  // Bits of the system labels that place a message; unread (0x10) does not.
  constexpr uint32_t kPlacingFlags = 0x2F;
  const uint32_t flags = label_flags != nullptr ? *label_flags : 0;
  // Example: with no label added, flags 0x10 give 0x10 & 0x2F = 0 and the archive label is
  // appended, while 0x01 gives 1 and it is not. Null label_flags count as 0.
  if (labels->GetCount() == before && (flags & kPlacingFlags) == 0) {
    FRAME_CHECK_HR(AppendLabel(kArchivedLabel, labels));
  }
  FRAME_RETURN();
}
