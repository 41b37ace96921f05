/*
 * Wraps one libetpan message so that its text, flags, size, attachment names and labels can be
 * read through HRESULT calls. CreateInstance only stores what it is given; the server is asked
 * later, through message_. GetMime downloads the text and has TryInitMessageHeaders fill the
 * subject, sender, recipients and sent time, so the getters for those return E_FAIL until it has
 * run. Flags and status come from the flags given at creation. Data from libetpan goes back
 * through libetpan's own free functions, while the strings copied for callers are task memory.
 */
#include "imap_migration/imap_message_wrapper.h"

#include <libetpan/libetpan.h>
#include <strings.h>

#include <new>
#include <string_view>

#include "imap_migration/imap_failure_report.h"
#include "imap_migration/imap_message_size_limit.h"
#include "imap_migration/imap_migration_db.h"
#include "imap_migration/imap_stream_guard.h"
#include "imap_migration/letro_libetpan_utils.h"
#include "imap_migration/libetpan_logging.h"
#include "imap_migration/mime_header_parser.h"
#include "migration_db/migration_engine_flags.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "platform/wide_text.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

// The loss of the connection as the engine knows it.
HRESULT ConnectionLostAsEngineCode(HRESULT hr) { return IsLibetpanConnectionLossResult(hr) ? kImapConnectionLost : hr; }

// Gives the caller a task-memory copy to free. An empty field is E_FAIL, whether the header lacked
// it or GetMime has not run yet.
HRESULT CopyField(const std::u16string& field, char16_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (field.empty()) return E_FAIL;
  return CoTaskMemStrDup(field.c_str(), out);
}

// Collects the Content-Disposition file names of a part and its sub-parts.
HRESULT CollectAttachmentNames(const mailmime* part, std::string* names, int depth) {
  // The root has depth 0, so parts at depth 65 and deeper are left out. This bounds the recursion
  // on deeply nested mail, and S_OK keeps the names found so far and lets the siblings be walked.
  if (part == nullptr || depth > 64) return S_OK;
  switch (part->mm_type) {
    case MAILMIME_SINGLE: {
      if (part->mm_mime_fields == nullptr) return S_OK;
      for (clistiter* f = clist_begin(part->mm_mime_fields->fld_list); f != nullptr; f = clist_next(f)) {
        const auto* field = static_cast<const mailmime_field*>(clist_content(f));
        if (field->fld_type != MAILMIME_FIELD_DISPOSITION || field->fld_data.fld_disposition == nullptr) continue;
        for (clistiter* p = clist_begin(field->fld_data.fld_disposition->dsp_parms); p != nullptr; p = clist_next(p)) {
          const auto* parameter = static_cast<const mailmime_disposition_parm*>(clist_content(p));
          const char* name = nullptr;
          if (parameter->pa_type == MAILMIME_DISPOSITION_PARM_FILENAME) {
            name = parameter->pa_data.pa_filename;
          } else if (parameter->pa_type == MAILMIME_DISPOSITION_PARM_PARAMETER &&
                     parameter->pa_data.pa_parameter != nullptr &&
                     parameter->pa_data.pa_parameter->pa_name != nullptr &&
                     strcasecmp(parameter->pa_data.pa_parameter->pa_name, "filename") == 0) {
            name = parameter->pa_data.pa_parameter->pa_value;
          }
          if (name == nullptr || name[0] == '\0') continue;
          // The string is shared by the whole recursion, so the comma also separates names of
          // different parts: "a.pdf" then "b.png" gives "a.pdf,b.png".
          if (!names->empty()) names->push_back(',');
          names->append(name);
        }
      }
      return S_OK;
    }
    case MAILMIME_MULTIPLE:
      for (clistiter* c = clist_begin(part->mm_data.mm_multipart.mm_mp_list); c != nullptr; c = clist_next(c)) {
        const HRESULT hr = CollectAttachmentNames(static_cast<const mailmime*>(clist_content(c)), names, depth + 1);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    case MAILMIME_MESSAGE:
      return CollectAttachmentNames(part->mm_data.mm_message.mm_msg_mime, names, depth + 1);
    default:
      return S_OK;
  }
}

}  // namespace

IMAPMessageWrapper::~IMAPMessageWrapper() {
  if (sent_time_ != nullptr) mailimf_date_time_free(sent_time_);
  // Only the pointer is dropped: the flags belong to message_ and go with it below, so freeing
  // them here would free them twice.
  flags_ = nullptr;
  if (message_ != nullptr) {
    // The flush releases what libetpan cached for the message, such as the body structure read by
    // GetAttachmentNames, before the message itself is freed.
    mailmessage_flush(message_);
    mailmessage_free(message_);
  }
  user_db_.Release();
}

// On failure the message still belongs to the caller, because message_ is set only after the last
// check. A null flags or user_db is accepted here and handled by the methods that use it.
HRESULT IMAPMessageWrapper::CreateInstance(mailmessage* message, uint32_t uid, const std::u16string& folder_name,
                                           IMAPMigrationDB* user_db, mail_flags* flags, bool oversize,
                                           IMAPMessageWrapper** wrapper) {
  if (wrapper != nullptr) *wrapper = nullptr;
  if (message == nullptr || wrapper == nullptr) return E_INVALIDARG;
  auto* created = new (std::nothrow) IMAPMessageWrapper();
  if (created == nullptr) return E_OUTOFMEMORY;
  created->message_ = message;
  created->flags_ = flags;
  created->uid_ = uid;
  created->user_db_.Assign(user_db);
  created->folder_name_ = folder_name;
  created->oversize_ = oversize;
  *wrapper = created;
  return S_OK;
}

// The size limit is tested in turn on the oversize mark, on a literal refused during the read, and
// on the length that arrived. Each ends in kMessageTooLarge with the outputs still null and 0.
HRESULT IMAPMessageWrapper::GetMime(char** text, size_t* length) {
  FRAME_BEGIN("IMAPMessageWrapper::GetMime", TRACE_CAT_MIGRATION);
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  FRAME_CHECK_ARG(text != nullptr && length != nullptr);
  if (oversize_) {
    TRACE_LINE("IMAPMessageWrapper::GetMime", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"Message with UID %u in %s is larger than %u bytes; its text is not fetched.", uid_,
               folder_name_.c_str(), MaxMessageSizeAfterConversion());
    FRAME_FAIL_NO_ASSERT(kMessageTooLarge);
  }
  char* fetched = nullptr;
  size_t fetched_length = 0;
  int r = MAIL_NO_ERROR;
  {
    // The capture must still be alive when ReportLibetpanFailure uses it, so the failure checks
    // sit inside this block. Only requests are recorded; the response here carries the whole
    // message text.
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_REQUESTS);
    r = mailmessage_fetch(message_, &fetched, &fetched_length);
    // Tested before the general failure below, which could otherwise report the abandoned
    // connection as a lost one instead of naming the message as too large.
    if (r != MAIL_NO_ERROR && LastImapReadRefusedLiteral()) {
      // The server declared more than the limit for the text: refused
      // before any of it was reserved (the connection is given up with it).
      TRACE_LINE("IMAPMessageWrapper::GetMime", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
                 u"Message with UID %u in %s is declared larger than %u bytes; its text is not read.", uid_,
                 folder_name_.c_str(), MaxMessageSizeAfterConversion());
      FRAME_FAIL_NO_ASSERT(kMessageTooLarge);
    }
    if (r != MAIL_NO_ERROR) FRAME_FAIL_NO_ASSERT(ConnectionLostAsEngineCode(ReportLibetpanFailure(r, &capture)));
  }
  const uint32_t limit = MaxMessageSizeAfterConversion();
  // A text of exactly the limit passes. A longer one is freed here, since the caller gets no
  // pointer to give back.
  if (fetched_length > limit) {
    mailmessage_fetch_result_free(message_, fetched);
    TRACE_LINE("IMAPMessageWrapper::GetMime", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"Message with UID %u in %s has %I64u bytes, more than %u.", uid_, folder_name_.c_str(),
               static_cast<uint64_t>(fetched_length), limit);
    FRAME_FAIL_NO_ASSERT(kMessageTooLarge);
  }
  TryInitMessageHeaders(fetched, fetched_length);
  *text = fetched;
  *length = fetched_length;
  FRAME_RETURN();
}

// Fills only what is still unset, so a second GetMime neither replaces a value nor leaks the date
// parsed by the first.
void IMAPMessageWrapper::TryInitMessageHeaders(const char* text, size_t length) {
  if (text == nullptr) return;
  const std::string_view whole(text, length);
  const size_t end = whole.find("\r\n\r\n");
  // Without a blank line, find gives npos and the whole text is taken. The terminator is put back
  // to close the block: for "Subject: a\r\n\r\nbody" end is 10, and the block is "Subject: a" plus
  // two line ends.
  std::string block(whole.substr(0, end));
  block += "\r\n\r\n";
  RefPtr<MimeHeaderParser> parser;
  HRESULT hr = MimeHeaderParser::CreateInstance(block, parser.Receive());
  if (FAILED(hr)) {
    TRACE_LINE("IMAPMessageWrapper::TryInitMessageHeaders", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"Header of message with UID %u in %s not read: 0x%.8x.", uid_, folder_name_.c_str(), hr);
    return;
  }
  if (sent_time_ == nullptr) {
    // The Date field's own bytes: a conversion (to UTF-7, say) would change
    // "+0200" and the date would no longer parse.
    std::string date;
    hr = parser->GetFieldBytes("Date", &date);
    if (SUCCEEDED(hr) && !date.empty()) {
      size_t index = 0;
      mailimf_date_time* parsed = nullptr;
      if (mailimf_date_time_parse(date.c_str(), date.size(), &index, &parsed) == MAILIMF_NO_ERROR) {
        sent_time_ = parsed;
      } else {
        TRACE_LINE("IMAPMessageWrapper::TryInitMessageHeaders", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
                   u"Date of message with UID %u in %s does not parse.", uid_, folder_name_.c_str());
      }
    }
  }
  const struct {
    const char* name;
    std::u16string* value;
  } fields[] = {{"Subject", &subject_}, {"From", &sender_}, {"To", &recipients_}};
  for (const auto& field : fields) {
    if (!field.value->empty()) continue;
    hr = parser->GetFieldValue(field.name, field.value);
    if (FAILED(hr)) {
      TRACE_LINE("IMAPMessageWrapper::TryInitMessageHeaders", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
                 u"Field %S of message with UID %u in %s not read: 0x%.8x.", field.name, uid_, folder_name_.c_str(),
                 hr);
      // Drops whatever a failed read may have left, so the getter returns E_FAIL and a later
      // GetMime tries the field again.
      field.value->clear();
    }
  }
}

// The buffer is freed through message_, so call this while the wrapper is alive and with a text
// from its own GetMime.
HRESULT IMAPMessageWrapper::FreeMimeOutput(char* text) {
  if (text == nullptr) return E_INVALIDARG;
  mailmessage_fetch_result_free(message_, text);
  return S_OK;
}

HRESULT IMAPMessageWrapper::GetMessageFlags(bool* found, uint32_t* flags) const {
  if (found != nullptr) *found = false;
  if (flags != nullptr) *flags = 0;
  if (found == nullptr || flags == nullptr) return E_INVALIDARG;
  // Having no flags is a success with found false; a message whose flags are all clear gives found
  // true and 0.
  if (flags_ == nullptr) return S_OK;
  *found = true;
  if ((flags_->fl_flags & MAIL_FLAG_SEEN) != 0) *flags |= kMessageFlagRead;
  if ((flags_->fl_flags & MAIL_FLAG_DELETED) != 0) *flags |= kMessageFlagDeleted;
  // libetpan has no flag bit for drafts, so the mark is looked for among the extension keywords,
  // with or without the backslash. The list can be null, and one match is enough.
  for (clistiter* it = flags_->fl_extension != nullptr ? clist_begin(flags_->fl_extension) : nullptr; it != nullptr;
       it = clist_next(it)) {
    const char* keyword = static_cast<const char*>(clist_content(it));
    if (keyword != nullptr && (strcasecmp(keyword, "draft") == 0 || strcasecmp(keyword, "\\draft") == 0)) {
      *flags |= kMessageFlagUnsent;
      break;
    }
  }
  return S_OK;
}

HRESULT IMAPMessageWrapper::GetMessageStatus(bool* found, int32_t* status) const {
  if (found != nullptr) *found = false;
  if (status != nullptr) *status = 0;
  if (found == nullptr || status == nullptr) return E_INVALIDARG;
  *found = true;
  if (flags_ != nullptr && (flags_->fl_flags & MAIL_FLAG_FLAGGED) != 0) *status = kMessageStatusFlagged;
  return S_OK;
}

HRESULT IMAPMessageWrapper::GetMessageSubject(char16_t** subject) const { return CopyField(subject_, subject); }

HRESULT IMAPMessageWrapper::GetSender(char16_t** sender) const { return CopyField(sender_, sender); }

HRESULT IMAPMessageWrapper::GetRecipientList(char16_t** recipients) const {
  return CopyField(recipients_, recipients);
}

HRESULT IMAPMessageWrapper::GetMessageSentTime(FILETIME* sent_time) const {
  if (sent_time == nullptr) return E_INVALIDARG;
  *sent_time = FILETIME{0, 0};
  if (sent_time_ == nullptr) return E_FAIL;
  // Weekday and milliseconds stay 0 from the initializer. The zone is not read: "10:30:00 +0200"
  // gives 10:30:00, not 08:30:00.
  SYSTEMTIME fields{};
  fields.wYear = static_cast<uint16_t>(sent_time_->dt_year);
  fields.wMonth = static_cast<uint16_t>(sent_time_->dt_month);
  fields.wDay = static_cast<uint16_t>(sent_time_->dt_day);
  fields.wHour = static_cast<uint16_t>(sent_time_->dt_hour);
  fields.wMinute = static_cast<uint16_t>(sent_time_->dt_min);
  fields.wSecond = static_cast<uint16_t>(sent_time_->dt_sec);
  FILETIME converted{};
  // The cast above turns a year of -1 into 65535, so the sign is tested on the original value
  // before the conversion runs. On E_FAIL the output stays zero.
  if (sent_time_->dt_year < 0 || FAILED(SystemTimeToFileTime(&fields, &converted))) return E_FAIL;
  *sent_time = converted;
  return S_OK;
}

HRESULT IMAPMessageWrapper::GetMessageReceivedTime(FILETIME* received_time) const {
  if (received_time != nullptr) *received_time = FILETIME{0, 0};
  return E_NOTIMPL;
}

HRESULT IMAPMessageWrapper::GetMessageSize(int32_t* size) {
  FRAME_BEGIN("IMAPMessageWrapper::GetMessageSize", TRACE_CAT_MIGRATION);
  if (size != nullptr) *size = 0;
  FRAME_CHECK_ARG(size != nullptr);
  size_t fetched = 0;
  EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
  // A size above INT32_MAX is capped below instead of turning negative: 3,221,225,472 bytes are
  // reported as 2,147,483,647.
  const int r = mailmessage_fetch_size(message_, &fetched);
  if (r != MAIL_NO_ERROR) FRAME_FAIL_NO_ASSERT(ReportLibetpanFailure(r, &capture));
  *size = fetched > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(fetched);
  FRAME_RETURN();
}

HRESULT IMAPMessageWrapper::GetAttachmentNames(char16_t** names) {
  FRAME_BEGIN("IMAPMessageWrapper::GetAttachmentNames", TRACE_CAT_MIGRATION);
  if (names != nullptr) *names = nullptr;
  FRAME_CHECK_ARG(names != nullptr);
  mailmime* tree = nullptr;
  int r = MAIL_NO_ERROR;
  {
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
    // The tree stays the property of message_ and is released by the flush in the destructor, so
    // it is not freed here.
    r = mailmessage_get_bodystructure(message_, &tree);
    // The structure names attachments and carries attached messages'
    // envelopes: secure data.
    if (FLAGS_log_secure_data) capture.Trace(TRACE_LEVEL_ALWAYS);
  }
  if (r != MAIL_NO_ERROR || tree == nullptr) {
    TRACE_LINE("IMAPMessageWrapper::GetAttachmentNames", TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION,
               u"Fetching mail body structure failed!!");
    FRAME_RETURN();
  }
  std::string joined;
  FRAME_CHECK_HR(CollectAttachmentNames(tree, &joined, 0));
  if (!joined.empty()) FRAME_CHECK_HR(CoTaskMemStrDup(Utf8ToUtf16(joined).c_str(), names));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT IMAPMessageWrapper::FetchLabels(LabelList* labels) {
  FRAME_BEGIN("IMAPMessageWrapper::FetchLabels", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(labels != nullptr);
  mailimap_set* set = mailimap_set_new_single(uid_);
  if (set == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  // This cast holds only for messages of libetpan's plain IMAP driver, whose session data is this
  // struct; its cached IMAP driver keeps a different one.
  auto* state = static_cast<imap_session_state_data*>(message_->msg_session->sess_data);
  clist* results = nullptr;
  HRESULT hr = LetroLibEtPanUtils::UidFetchLabels(state->imap_session, set, &results);
  // Labels the caller already had are not searched: with 2 present and 3 appended, only indexes 2
  // to 4 are looked at.
  const unsigned before = labels->GetCount();
  if (SUCCEEDED(hr)) hr = LetroLibEtPanUtils::FetchLetroLabelsFromMessageFlags(results, labels);
  if (SUCCEEDED(hr)) {
    for (unsigned i = before; i < labels->GetCount(); ++i) {
      char16_t* label = (*labels)[i];
      if (label != nullptr && WideCompareNoCase(label, u"Starred") == 0) {
        // The pointer was read before the removal, because afterwards index i holds another label
        // or none. Only the first match is dropped.
        labels->RemoveAt(i);
        CoTaskMemFree(label);
        break;
      }
    }
    hr = S_OK;
  }
  // Success and failure both pass here, so the list and the set are freed before a failure leaves
  // the function.
  if (results != nullptr) mailimap_fetch_list_free(results);
  mailimap_set_free(set);
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT IMAPMessageWrapper::GetMessageId(BinaryValue* id) const {
  if (id == nullptr) return E_INVALIDARG;
  // UID 0x01020304 becomes 04 03 02 01. The shifts give the same key whatever the machine's byte
  // order.
  const BYTE bytes[4] = {static_cast<BYTE>(uid_ & 0xFF), static_cast<BYTE>((uid_ >> 8) & 0xFF),
                         static_cast<BYTE>((uid_ >> 16) & 0xFF), static_cast<BYTE>((uid_ >> 24) & 0xFF)};
  *id = BinaryValue(bytes, 4);
  return S_OK;
}

HRESULT IMAPMessageWrapper::MarkMessageAsMigrated() {
  // The wrapper may have been created without a database. IMAP UIDs are unique only within a
  // folder, so the folder name is part of the record: UID 7 in two folders makes two.
  if (!user_db_) return E_UNEXPECTED;
  return user_db_->AddMessageId(folder_name_.c_str(), uid_);
}
