/*
 * Tracks one store from its start to its end and maps its state to XML together with the three
 * data-type statuses it owns. CreateInstance builds all three, so the other methods use them
 * without null checks. Each transition calls DumpBeforeUpdate before it changes state_, and
 * success is granted only after the store and its data types have been checked for failure. The
 * transitions change the numeric state alone; BuildXml has to run before serialization to turn it
 * into the mapped text object.
 */
#include "migration/engine/migration_store_status.h"

#include <new>
#include <string_view>

#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_status_common.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/feed/common_data.h"

MigrationStoreStatus::MigrationStoreStatus() = default;
MigrationStoreStatus::~MigrationStoreStatus() = default;

HRESULT MigrationStoreStatus::CreateInstance(const char16_t* store_name, const char16_t* destination,
                                             MigrationStoreStatus** out) {
  FRAME_BEGIN("MigrationStoreStatus::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store_name != nullptr && store_name[0] != u'\0');
  FRAME_CHECK_ARG(destination != nullptr && destination[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  // The holder owns the store until Detach, so a failure in any later step frees it with the parts
  // already built, and the caller's pointer stays null.
  OwnedPtr<MigrationStoreStatus> status(new (std::nothrow) MigrationStoreStatus());
  if (!status) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(status->store_name_.Assign(store_name));
  FRAME_CHECK_HR(AssignShownName(store_name, &status->shown_name_));
  FRAME_CHECK_HR(status->destination_.Assign(destination));
  // Pairs each type bit with the member that receives its status. If the contacts status cannot be
  // created, for instance, the e-mail status already belongs to the store and goes away with it.
  const struct {
    int32_t type;
    OwnedPtr<DataMigrationStatus>* member;
  } kinds[] = {{kMigrationDataEmail, &status->email_},
               {kMigrationDataContacts, &status->contacts_},
               {kMigrationDataCalendar, &status->calendar_}};
  for (const auto& kind : kinds) {
    DataMigrationStatus* data = nullptr;
    FRAME_CHECK_HR(DataMigrationStatus::CreateInstance(kind.type, store_name, destination, &data));
    kind.member->Reset(data);
  }
  status->state_ = kMigrationStateNotStarted;
  *out = status.Detach();
  FRAME_RETURN();
}

// Any colon counts, wherever it stands: "anna:mail.pst" is named as a file, "anna" is not. The
// test needs the raw name, not the escaped one.
bool MigrationStoreStatus::NamedAsFile() const {
  return std::u16string_view(store_name_.get()).find(u':') != std::u16string_view::npos;
}

HRESULT MigrationStoreStatus::SetMigrationStart() {
  FRAME_BEGIN("MigrationStoreStatus::SetMigrationStart", TRACE_CAT_MIGRATION);
  DumpBeforeUpdate();
  // The time comes before the state and the messages: if it cannot be made, the store keeps its
  // old state and no start is reported.
  FRAME_CHECK_HR(SetTimeNow(&start_time_));
  state_ = kMigrationStateInProgress;
  if (NamedAsFile()) {
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"In progress: Now migrating store:%s", store_name_.get());
    NotifyGlobalOutputWriter(64, store_name_.get());
  }
  FRAME_RETURN();
}

HRESULT MigrationStoreStatus::SetMigrationSuccess() {
  FRAME_BEGIN("MigrationStoreStatus::SetMigrationSuccess", TRACE_CAT_MIGRATION);
  // Leaves the end time of the failure as it is, too.
  if (state_ == kMigrationStateFail) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Store %s ended failed; it is not reported migrated.", store_name_.get());
    FRAME_RETURN();
  }
  // The first failed type in this order supplies the code: with contacts and e-mail both failed,
  // the store ends with the contacts code. SetMigrationFailure then does the reporting and sets
  // the end time, hence the return right after it.
  for (const DataMigrationStatus* step : {contacts_.get(), calendar_.get(), email_.get()}) {
    if (step->state() != kMigrationStateFail) continue;
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"A step of store %s failed; the store ends failed.", store_name_.get());
    FRAME_CHECK_HR(SetMigrationFailure(step->failure()));
    FRAME_RETURN();
  }
  DumpBeforeUpdate();
  state_ = kMigrationStateSuccess;
  if (NamedAsFile()) {
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Success: Migrated store=%s to Vorlix Account %s", store_name_.get(),
                destination_.get());
    NotifyGlobalOutputWriter(65, store_name_.get(), destination_.get());
  }
  // Comes last, so an error here is returned with the store already marked and reported as a
  // success.
  FRAME_CHECK_HR(SetTimeNow(&end_time_));
  FRAME_RETURN();
}

// The current state is not consulted: a failure replaces an earlier success, and a repeated one
// reports again with its own code and a new end time.
HRESULT MigrationStoreStatus::SetMigrationFailure(HRESULT failure) {
  FRAME_BEGIN("MigrationStoreStatus::SetMigrationFailure", TRACE_CAT_MIGRATION);
  const HRESULT code = FailureCodeOf(failure);
  DumpBeforeUpdate();
  state_ = kMigrationStateFail;
  if (NamedAsFile()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail: While migrating store=%s to Vorlix Account %s. Error:%08x",
                store_name_.get(), destination_.get(), static_cast<uint32_t>(code));
    NotifyGlobalOutputWriter(66, store_name_.get(), destination_.get(), static_cast<uint32_t>(code));
  }
  FRAME_CHECK_HR(SetTimeNow(&end_time_));
  FRAME_RETURN();
}

// Hands the root to the three children only; the store's own root is not set here. The first
// failure ends the walk, so the children after it keep the root they had.
HRESULT MigrationStoreStatus::RecursiveSetRoot(MigrationUserStatus* root) {
  FRAME_BEGIN("MigrationStoreStatus::RecursiveSetRoot", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(SetRoot(contacts_.get(), root));
  FRAME_CHECK_HR(SetRoot(calendar_.get(), root));
  FRAME_CHECK_HR(SetRoot(email_.get(), root));
  FRAME_RETURN();
}

HRESULT MigrationStoreStatus::BuildXml() {
  FRAME_BEGIN("MigrationStoreStatus::BuildXml", TRACE_CAT_MIGRATION);
  contacts_->BuildXml();
  calendar_->BuildXml();
  email_->BuildXml();
  // Makes a new text object from the number at each call, so the text is only as fresh as the last
  // BuildXml.
  FRAME_CHECK_HR(SetStateValue(state_, &migration_status_));
  FRAME_RETURN();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// StoreName maps the escaped shown_name_. The raw store_name_, the destination and the numeric
// state_ are not mapped, so a new member reaches the file only once it gets a node here.
const XmlParsingTable* MigrationStoreStatus::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"StoreName", u"", u"", MAPPED_MEMBER(MigrationStoreStatus, shown_name_)),
      XmlChildElementNode(u"MigrationStatus", u"", u"", MAPPED_MEMBER(MigrationStoreStatus, migration_status_)),
      XmlChildElementNode(u"ContactMigrationStatus", u"", u"", MAPPED_MEMBER(MigrationStoreStatus, contacts_)),
      XmlChildElementNode(u"CalendarMigrationStatus", u"", u"", MAPPED_MEMBER(MigrationStoreStatus, calendar_)),
      XmlChildElementNode(u"EmailMigrationStatus", u"", u"", MAPPED_MEMBER(MigrationStoreStatus, email_)),
      XmlChildElementNode(u"StartTime", u"", u"", MAPPED_MEMBER(MigrationStoreStatus, start_time_)),
      XmlChildElementNode(u"EndTime", u"", u"", MAPPED_MEMBER(MigrationStoreStatus, end_time_)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
#pragma GCC diagnostic pop
