// Deletes of the upload through the migration's host: a host that keeps the
// folder's event-id delete list has each listed event deleted on the service
// (declined when the user's item lies in Deleted Items, left alone when the
// item is still in the calendar), while the migration's own controller hands
// out no list and never sends a delete. An item deleted between the folder's
// query and its upload sends nothing.
#include "calsync/calendar_upload_fixture.h"
#include <algorithm>
#include <functional>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"

namespace synchost {
namespace {

// Hands out the folder's event-id delete list as a host that syncs both
// ways keeps it.
class DeleteListController : public ForwardingCalSyncController {
 public:
  DeleteListController(CalSyncController* inner, ULONG list_tag)
      : ForwardingCalSyncController(inner), list_tag_(list_tag) {}
  HRESULT GetEventIdDeleteList(IMAPIFolder* folder, SPropValue** list) override {
    if (list != nullptr) *list = nullptr;
    if (folder == nullptr || list == nullptr) return E_INVALIDARG;
    void* block = nullptr;
    if (FAILED(MAPISubsystem::Functions().MAPIAllocateBuffer(sizeof(SPropValue), &block))) return E_OUTOFMEMORY;
    SPropValue* value = static_cast<SPropValue*>(block);
    *value = SPropValue{};
    value->ulPropTag = list_tag_;
    *list = value;
    return S_OK;
  }

 private:
  ULONG list_tag_;
};

// Hands out the folder's items and runs a step of its own once the first
// item's row was read, before the task opens the item.
class RowThenStepIterator : public IMessageIterator {
 public:
  RowThenStepIterator(IMessageIterator* inner, std::function<void()> step) : step_(std::move(step)) {
    inner_.Assign(inner);
  }
  HRESULT Reset() override { return inner_->Reset(); }
  HRESULT MoveNext(bool* has_current) override { return inner_->MoveNext(has_current); }
  HRESULT MoveNextBatch(bool* has_current) override { return inner_->MoveNextBatch(has_current); }
  HRESULT GetCurrent(bool read_only, IMessage** message) override { return inner_->GetCurrent(read_only, message); }
  HRESULT GetCurrentBatch(SRowSet** rows) override { return inner_->GetCurrentBatch(rows); }
  HRESULT GetCurrentEntryId(SBinary** entry_id) override { return inner_->GetCurrentEntryId(entry_id); }
  HRESULT GetCurrentRow(SRow** row) override {
    const HRESULT hr = inner_->GetCurrentRow(row);
    if (step_) {
      step_();
      step_ = nullptr;
    }
    return hr;
  }
  HRESULT GetMessageCount(ULONG* count) override { return inner_->GetMessageCount(count); }

 private:
  RefPtr<IMessageIterator> inner_;
  std::function<void()> step_;
};

class AfterQueryController : public ForwardingCalSyncController {
 public:
  AfterQueryController(CalSyncController* inner, std::function<void()> step)
      : ForwardingCalSyncController(inner), step_(std::move(step)) {}
  HRESULT GetEventsForUpload(IMAPIFolder* folder, IMessageIterator** events) override {
    RefPtr<IMessageIterator> items;
    const HRESULT hr = ForwardingCalSyncController::GetEventsForUpload(folder, items.Receive());
    if (FAILED(hr)) return hr;
    *events = new RowThenStepIterator(items.get(), step_);
    return hr;
  }

 private:
  std::function<void()> step_;
};

class CalDeleteTest : public CalUploadTest {
 protected:
  // Ties the item to the event as a host that syncs both ways does.
  void Tie(const std::string& key, const std::string& event_id) {
    RefPtr<IMessage> item = Item(key);
    ASSERT_TRUE(item);
    ASSERT_EQ(S_OK, SetPropertyString(item.get(), Tags(store_.get())->PR_VD_ATOMID,
                                      Utf8ToUtf16(event_id).c_str()));
    ASSERT_EQ(S_OK, item->SaveChanges(0));
  }
  void Delete(const std::string& key) {
    RefPtr<IMessage> item = Item(key);
    ASSERT_TRUE(item);
    ASSERT_EQ(S_OK, DeleteMessageFromFolder(false, item.get(), calendar_folder_.get()));
  }
  // An item of Deleted Items still tied to the event.
  void PutInDeletedItems(const std::string& event_id) {
    RefPtr<IMAPIFolder> deleted;
    ASSERT_EQ(S_OK, GetRootFolderForTypeFromStore(store_.get(), PR_IPM_WASTEBASKET_ENTRYID, deleted.Receive()));
    RefPtr<IMessage> item;
    ASSERT_EQ(S_OK, deleted->CreateMessage(nullptr, 0, item.Receive()));
    ASSERT_EQ(S_OK, SetPropertyString(item.get(), PR_MESSAGE_CLASS_W, u"IPM.Appointment"));
    ASSERT_EQ(S_OK, SetPropertyString(item.get(), Tags(store_.get())->PR_VD_ATOMID,
                                      Utf8ToUtf16(event_id).c_str()));
    ASSERT_EQ(S_OK, item->SaveChanges(0));
  }
  ULONG ListTag() { return Tags(store_.get())->PR_DELETE_VD_ATOMID_LIST; }
  void List(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
      ASSERT_EQ(S_OK, AddToMultiValuePropertyString(calendar_folder_.get(), ListTag(), Utf8ToUtf16(entry).c_str()));
    }
    ASSERT_EQ(S_OK, calendar_folder_->SaveChanges(0));
  }
  size_t ListSize() {
    MAPIBufferPtr value;
    const HRESULT hr = MAPISubsystem::Functions().HrGetOneProp(calendar_folder_.get(), ListTag(),
                                                               reinterpret_cast<SPropValue**>(value.Receive()));
    if (hr == MAPI_E_NOT_FOUND) return 0;
    EXPECT_EQ(S_OK, hr);
    return FAILED(hr) ? 0 : static_cast<const SPropValue*>(value.get())->Value.MVszW.cValues;
  }
  // The requests on one event of the tied calendar, as verbs.
  std::vector<std::string> VerbsOn(const std::string& event_id) const {
    std::vector<std::string> verbs;
    const std::string path = std::string(kTiedEventsPath) + "/" + event_id;
    for (const fake_cloud::Request& request : CalendarRequests()) {
      if (request.path == path) verbs.push_back(request.verb);
    }
    return verbs;
  }
};

TEST_F(CalDeleteTest, ListedEventsAreDeletedOnlyByAHostThatKeepsTheList) {
  OfferOnly({"timed", "bare", "allday"});
  ASSERT_EQ(S_OK, RunCycle());
  const std::vector<std::string> ids = SeriesIds();
  ASSERT_EQ(3u, ids.size());
  // One event's item is still in the calendar, one was deleted for good and
  // one lies in Deleted Items.
  const std::string kept = ids[0];
  const std::string deleted = ids[1];
  const std::string declined = ids[2];
  Tie("timed", kept);
  PutInDeletedItems(declined);
  // A key alone (no TAB) is a whole entry too; an id the service does not
  // know is answered 404 and leaves the list all the same.
  List({kept + "\tkept", deleted + "\tdeleted", declined, "unknown0"});
  ASSERT_EQ(4u, ListSize());

  // The migration hands out no list: nothing is deleted, the list stays.
  ClearRequests();
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  for (const fake_cloud::Request& request : CalendarRequests()) {
    EXPECT_NE("DELETE", request.verb) << request.path;
    EXPECT_NE("PATCH", request.verb) << request.path;
  }
  EXPECT_EQ(4u, ListSize());

  ClearRequests();
  wrap_ = [this](CalSyncController* inner) {
    return RefPtr<ForwardingCalSyncController>(new DeleteListController(inner, ListTag()));
  };
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  EXPECT_TRUE(VerbsOn(kept).empty());
  EXPECT_EQ(1u, Traced("is in the delete list but exists in calendar?"));
  EXPECT_EQ((std::vector<std::string>{"DELETE"}), VerbsOn(deleted));
  const std::vector<std::string> decline = VerbsOn(declined);
  ASSERT_EQ(1u, decline.size());
  EXPECT_NE("DELETE", decline[0]);
  EXPECT_EQ((std::vector<std::string>{"DELETE"}), VerbsOn("unknown0"));
  EXPECT_EQ(0u, ListSize());
  // The deleted event is gone from the service; the kept one stays.
  const std::vector<std::string> left = calendar_.EventIds(kTiedCalendar);
  EXPECT_EQ(1u, std::count(left.begin(), left.end(), kept));
}

TEST_F(CalDeleteTest, AnItemDeletedAfterTheQuerySendsNothing) {
  OfferOnly({"bare"});
  wrap_ = [this](CalSyncController* inner) {
    return RefPtr<ForwardingCalSyncController>(new AfterQueryController(inner, [this] { Delete("bare"); }));
  };
  EXPECT_EQ(S_OK, RunCycle());
  EXPECT_EQ(1u, Traced("Migrating 1 events from Folder Calendar"));
  EXPECT_TRUE(CalendarCalls().empty());
  EXPECT_TRUE(SeriesIds().empty());
}

}  // namespace
}  // namespace synchost
