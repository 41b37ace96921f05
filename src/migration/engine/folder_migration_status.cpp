/*
 * Keeps the tally of one folder while its messages are migrated, announces how it ended and
 * supplies its part of the status XML. A status starts in progress, collects successes and
 * failures, and is then closed by SetStatusSuccess or SetStatusFailed. Failures added with a
 * record are also grouped by code, and SetStatusFailed turns these groups into lines that explain
 * the causes. The running counters are plain numbers that the XML table does not map, so BuildXml
 * must run after the last change and before the XML is written.
 */
#include "migration/engine/folder_migration_status.h"

#include <algorithm>
#include <new>
#include <string>

#include "migration_db/error_code_text.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_status_common.h"
#include "platform/code_page.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/feed/common_data.h"

FolderMigrationStatus::FolderMigrationStatus() = default;
FolderMigrationStatus::~FolderMigrationStatus() = default;

HRESULT FolderMigrationStatus::CreateInstance(const char16_t* store_name, const char16_t* folder_name,
                                              uint32_t total_count, FolderMigrationStatus** out) {
  FRAME_BEGIN("FolderMigrationStatus::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store_name != nullptr && store_name[0] != u'\0');
  // Unlike the store name, the folder name may be empty; only null is refused.
  FRAME_CHECK_ARG(folder_name != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<FolderMigrationStatus> status(new (std::nothrow) FolderMigrationStatus());
  if (!status) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(status->store_name_.Assign(store_name));
  // The name is kept as it is shown: a folder's name comes from the source
  // and reaches the console, the output log and the status file.
  FRAME_CHECK_HR(AssignShownName(folder_name, &status->folder_name_));
  // This object is itself the live total: UncountItem changes it in place and BuildXml does not
  // renew it.
  SimpleValueObject<unsigned int>* total = nullptr;
  FRAME_CHECK_HR(SimpleValueObject<unsigned int>::CreateInstance(total_count, &total));
  status->total_count_.Reset(total);
  FRAME_CHECK_HR(SetTimeNow(&status->start_time_));
  status->state_ = kMigrationStateInProgress;
  *out = status.Detach();
  FRAME_RETURN();
}

// DumpBeforeUpdate runs ahead of the change and so meets the old values; keep that order in new
// updates.
HRESULT FolderMigrationStatus::IncrementSuccessCount() {
  FRAME_BEGIN("FolderMigrationStatus::IncrementSuccessCount", TRACE_CAT_MIGRATION);
  DumpBeforeUpdate();
  ++success_counter_;
  FRAME_RETURN();
}

// Counts a failure without a record or a code. It shows in the fail count, but SetStatusFailed has
// no cause to tell for it.
HRESULT FolderMigrationStatus::IncrementFailedCount() {
  FRAME_BEGIN("FolderMigrationStatus::IncrementFailedCount", TRACE_CAT_MIGRATION);
  DumpBeforeUpdate();
  ++failure_counter_;
  FRAME_RETURN();
}

// The counters change only once the record is in the list, so a failed append leaves them as they
// were. Codes are grouped in the order they first occur: A, B, A gives (A, 2) and (B, 1).
HRESULT FolderMigrationStatus::AppendFailedMessage(OwnedPtr<FailedMessage>* record, HRESULT code) {
  const HRESULT hr = failed_messages_.Append(*record);
  if (FAILED(hr)) return hr;
  ++failure_counter_;
  const auto known = std::find_if(failure_codes_.begin(), failure_codes_.end(),
                                  [code](const std::pair<HRESULT, int32_t>& entry) { return entry.first == code; });
  if (known != failure_codes_.end()) ++known->second;
  else failure_codes_.emplace_back(code, 1);
  return hr;
}

HRESULT FolderMigrationStatus::AddFailedMessage(IMigrationMessage* message, HRESULT code,
                                                const char16_t* error_text, const char16_t* id_type) {
  FRAME_BEGIN("FolderMigrationStatus::AddFailedMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr);
  DumpBeforeUpdate();
  FailedMessage* created = nullptr;
  FRAME_CHECK_HR(FailedMessage::CreateInstance(message, code, error_text, id_type, &created));
  // Owned from here on, so the record is released if it cannot be appended.
  OwnedPtr<FailedMessage> record(created);
  FRAME_CHECK_HR(AppendFailedMessage(&record, code));
  FRAME_RETURN();
}

HRESULT FolderMigrationStatus::AddFailedMessage(const char16_t* message_id, HRESULT code,
                                                const char16_t* id_type) {
  FRAME_BEGIN("FolderMigrationStatus::AddFailedMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message_id != nullptr);
  DumpBeforeUpdate();
  FailedMessage* created = nullptr;
  FRAME_CHECK_HR(FailedMessage::CreateFetchFailure(message_id, code, id_type, &created));
  OwnedPtr<FailedMessage> record(created);
  FRAME_CHECK_HR(AppendFailedMessage(&record, code));
  FRAME_RETURN();
}

HRESULT FolderMigrationStatus::SetStatusSuccess() {
  FRAME_BEGIN("FolderMigrationStatus::SetStatusSuccess", TRACE_CAT_MIGRATION);
  // A failure is final: a later success call returns S_OK but changes neither the state nor the
  // end time. The reverse is not blocked, and SetStatusFailed replaces an earlier success.
  if (state_ == kMigrationStateFail) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Folder %s ended failed; it is not reported migrated.", folder_name_.get());
    FRAME_RETURN();
  }
  DumpBeforeUpdate();
  state_ = kMigrationStateSuccess;
  NotifyGlobalOutputWriter(28, success_counter_, folder_name_.get(), store_name_.get());
  FRAME_CHECK_HR(SetTimeNow(&end_time_));
  FRAME_RETURN();
}

int32_t FolderMigrationStatus::total_count() const {
  return total_count_ ? static_cast<int32_t>(total_count_->value) : 0;
}

// Takes one item off the total, and so off what not_attempted_count finds left. The value is
// unsigned, so without the test a total of 0 would wrap to 4294967295.
void FolderMigrationStatus::UncountItem() {
  if (total_count_ && total_count_->value > 0) --total_count_->value;
}

int32_t FolderMigrationStatus::not_attempted_count() const {
  if (state_ == kMigrationStateSuccess) return 0;
  // With a total of 10, 6 successes, 2 failures and 1 skipped item, 1 is left. The floor of 0
  // covers counters that add up to more than the total, which UncountItem may have lowered.
  return std::max(total_count() - success_counter_ - failure_counter_ - skipped_counter_, 0);
}

// Sets the state first, then tells the folder's summary, then one line per known cause, and stamps
// the end time last.
HRESULT FolderMigrationStatus::SetStatusFailed(HRESULT code) {
  FRAME_BEGIN("FolderMigrationStatus::SetStatusFailed", TRACE_CAT_MIGRATION);
  DumpBeforeUpdate();
  state_ = kMigrationStateFail;
  failure_ = FailureCodeOf(code);
  // Relies on CreateInstance, which sets the total before it hands the status out.
  const int32_t total = static_cast<int32_t>(total_count_->value);
  // The first number is everything that did not succeed, including skipped and untried items: with
  // a total of 10 and 6 successes it is 4, even if only 1 message was recorded as failed.
  NotifyGlobalOutputWriter(22, total - success_counter_, total, folder_name_.get(), store_name_.get(),
                           static_cast<uint32_t>(FailureCodeOf(code)));
  // Each distinct code gives at most one line, with a subject such as "1 message of folder X for
  // store=Y" or "3 messages of folder X for store=Y". Codes without a known wording are passed
  // over.
  for (const auto& [failure, count] : failure_codes_) {
    const std::u16string messages = Utf8ToUtf16(std::to_string(count)) + (count == 1 ? u" message" : u" messages");
    const std::u16string subject = messages + u" of folder " + folder_name_.get() + u" for store=" + store_name_.get();
    const std::u16string line = FailureCauseLine(subject, failure);
    if (!line.empty()) NotifyGlobalOutputWriter(47, line.c_str());
  }
  // A failure no message was recorded with (the database could not take
  // it, say) is the folder's: its cause is told all the same.
  const bool told = std::any_of(failure_codes_.begin(), failure_codes_.end(),
                                [code](const auto& entry) { return entry.first == code; });
  // A code that messages were recorded with was already dealt with in the loop, so it is not told
  // twice; a success code has no cause to tell.
  if (FAILED(code) && !told) {
    const std::u16string line = FailureCauseLine(u"folder " + std::u16string(folder_name_.get()) + u" for store=" +
                                                     store_name_.get(), code);
    if (!line.empty()) NotifyGlobalOutputWriter(47, line.c_str());
  }
  // By now the state is set and the lines are out, so an error here is returned but undoes
  // nothing.
  FRAME_CHECK_HR(SetTimeNow(&end_time_));
  FRAME_RETURN();
}

// Only checks that a root was given; the pointer is not kept.
HRESULT FolderMigrationStatus::RecursiveSetRoot(MigrationUserStatus* root) {
  return root == nullptr ? E_INVALIDARG : S_OK;
}

// Makes new count objects from the counters on each call, and Reset replaces the earlier ones, so
// it can be repeated as the numbers grow. The total and the times are not touched, as they are
// already kept in mapped form.
HRESULT FolderMigrationStatus::BuildXml() {
  FRAME_BEGIN("FolderMigrationStatus::BuildXml", TRACE_CAT_MIGRATION);
  SimpleValueObject<unsigned int>* count = nullptr;
  FRAME_CHECK_HR(SimpleValueObject<unsigned int>::CreateInstance(static_cast<unsigned int>(success_counter_), &count));
  success_count_.Reset(count);
  FRAME_CHECK_HR(SimpleValueObject<unsigned int>::CreateInstance(static_cast<unsigned int>(failure_counter_), &count));
  fail_count_.Reset(count);
  FRAME_CHECK_HR(SetStateValue(state_, &folder_status_));
  FRAME_RETURN();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const XmlParsingTable* FolderMigrationStatus::XmlMemberTable() {
  // The failed messages are an array and so need the repeated node; the other members hold a
  // single value each.
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"FolderName", u"", u"", MAPPED_MEMBER(FolderMigrationStatus, folder_name_)),
      XmlChildElementNode(u"FolderStatus", u"", u"", MAPPED_MEMBER(FolderMigrationStatus, folder_status_)),
      XmlChildElementNode(u"TotalCount", u"", u"", MAPPED_MEMBER(FolderMigrationStatus, total_count_)),
      XmlChildElementNode(u"SuccessCount", u"", u"", MAPPED_MEMBER(FolderMigrationStatus, success_count_)),
      XmlChildElementNode(u"FailCount", u"", u"", MAPPED_MEMBER(FolderMigrationStatus, fail_count_)),
      XmlRepeatedChildElementNode(u"FailedMessages", u"", u"", MAPPED_MEMBER(FolderMigrationStatus, failed_messages_)),
      XmlChildElementNode(u"StartTime", u"", u"", MAPPED_MEMBER(FolderMigrationStatus, start_time_)),
      XmlChildElementNode(u"EndTime", u"", u"", MAPPED_MEMBER(FolderMigrationStatus, end_time_)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
#pragma GCC diagnostic pop
