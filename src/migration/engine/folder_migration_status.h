// The status of one folder of a user's store: its counts, its failed
// messages, its state and times.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "migration/engine/base_migration_status.h"
#include "migration/engine/failed_message.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/simple_value_object.h"
#include "utilities/xml_parser.h"

class IMessage;
class IMigrationMessage;
struct RFC3339DateTimeElement;
struct StringValueObject;

class FolderMigrationStatus : public BaseMigrationStatus {
 public:
  FolderMigrationStatus();
  ~FolderMigrationStatus() override;

  // The store name is required; the folder name may be empty. Starts in
  // progress, with the start time now and the expected total.
  static HRESULT CreateInstance(const char16_t* store_name, const char16_t* folder_name, uint32_t total_count,
                                FolderMigrationStatus** out);

  HRESULT IncrementSuccessCount();
  // An item counted in the total that this run leaves out after all (an
  // earlier run migrated it).
  void UncountItem();
  // An item left out by design (not mail in a mail folder, say).
  void IncrementSkippedCount() { ++skipped_counter_; }
  // A failure without a record.
  HRESULT IncrementFailedCount();
  // A failure with the record of the message; id_type names the kind of its
  // identity (MessageIdTypeOfStore).
  HRESULT AddFailedMessage(IMigrationMessage* message, HRESULT code, const char16_t* error_text,
                           const char16_t* id_type);
  // The same for a MAPI message (calendar and contact items), wrapped as a
  // message of the MAPI source; defined with that source.
  HRESULT AddFailedMessage(IMessage* message, HRESULT code, const char16_t* error_text);
  // A message that could not be fetched, named by its identity text.
  HRESULT AddFailedMessage(const char16_t* message_id, HRESULT code, const char16_t* id_type);
  // The folder's success line; a folder that already ended failed stays
  // failed and says nothing more.
  HRESULT SetStatusSuccess();
  // The folder's failure line, then one line per cause of its failed
  // messages that is known in words (FailureCauseLine).
  HRESULT SetStatusFailed(HRESULT code);

  HRESULT RecursiveSetRoot(MigrationUserStatus* root) override;
  // Refreshes the counts and the state text before a write.
  HRESULT BuildXml();

  int32_t state() const { return state_; }
  // The code the folder failed with (never a success code); S_OK while it
  // has not failed.
  HRESULT failure() const { return failure_; }
  int32_t success_count() const { return success_counter_; }
  int32_t failed_count() const { return failure_counter_; }
  int32_t skipped_count() const { return skipped_counter_; }
  // The items of a folder that did not succeed that were neither migrated,
  // failed nor skipped: those its end (a failure, a stop) left unattempted
  // and that no record counts. They are failures of the folder.
  int32_t not_attempted_count() const;
  // The folder's expected number of messages.
  int32_t total_count() const;
  const char16_t* folder_name() const { return folder_name_.get(); }

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();

 private:
  HRESULT AppendFailedMessage(OwnedPtr<FailedMessage>* record, HRESULT code);

  CoTaskMemStringW folder_name_;
  CoTaskMemStringW store_name_;
  OwnedPtr<StringValueObject> folder_status_;
  OwnedPtrArray<FailedMessage> failed_messages_;
  OwnedPtr<SimpleValueObject<unsigned int>> success_count_;
  OwnedPtr<SimpleValueObject<unsigned int>> fail_count_;
  OwnedPtr<SimpleValueObject<unsigned int>> total_count_;
  int32_t success_counter_ = 0;
  int32_t failure_counter_ = 0;
  int32_t skipped_counter_ = 0;
  // The failed messages' codes with their counts, in the order first met.
  std::vector<std::pair<HRESULT, int32_t>> failure_codes_;
  OwnedPtr<RFC3339DateTimeElement> start_time_;
  OwnedPtr<RFC3339DateTimeElement> end_time_;
  int32_t state_ = 1;
  HRESULT failure_ = S_OK;
};
