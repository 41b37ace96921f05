/*
 * Reads the mail, calendar or contact items of a folder and renders them as table rows, with one
 * shared implementation driven by an ItemKind. A provider object serves as the reader as well:
 * GetItemDataList and GetItemData go through ReadItems, which prepares the query, creates an
 * object of the caller's own class for each row and lets FillItem copy the row into it. FillItem
 * also asks ErrorInfoLookup for the texts of the error code, which come from the master database
 * and not from the user's.
 */
#include "migration/reports/db_providers/db_item_provider.h"

#include <new>

#include "migration_db/db_objects/db_object_error.h"
#include "migration/reports/db_providers/item_time_text.h"
#include "platform/code_page.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"

namespace {

// The two numbers are the texts and the dates; error code and severity follow them in BuildCells,
// so the titles must number texts plus dates plus 2, here 3 + 1 + 2 = 6. Providers keep a
// reference to their kind, so these objects have to outlive them.
const ItemKind kMailKind = {kDataTypeMail, 3, 1, {u"From", u"To", u"Subject", u"Date", u"Error Code", u"Severity"}};
const ItemKind kCalendarKind = {
    kDataTypeCalendar,
    3,
    2,
    {u"Organizer", u"Attendees", u"Title", u"StartDate", u"EndDate", u"Error Code", u"Severity"}};
const ItemKind kContactKind = {kDataTypeContact, 2, 0, {u"Full Name", u"Email ID", u"Error Code", u"Severity"}};

// The details view and the aggregate view of a folder type, or null.
struct ItemViews {
  const char* details;
  const char* aggregate;
};
// Indexed by the folder type parameter after PrepareItems has checked its range: 0 mail, 1
// calendar, 2 contacts.
constexpr ItemViews kItemViews[] = {{"ViewMessageDetails", "ViewMessageAggregateDetails"},
                                    {"ViewCalendarDetails", "ViewCalendarAggregateDetails"},
                                    {"ViewContactDetails", "ViewContactAggregateDetails"}};

// The row class of one kind of item.
class KindRow : public DbObjectItem {
 public:
  explicit KindRow(const ItemKind& kind) : DbObjectItem(kind.text_count, kind.time_count) {}
};

// Looks error codes up in the Errors table of the master database: one
// connection and one statement for a whole list of items.
class ErrorInfoLookup {
 public:
  // The texts of an error code, copied while the row is current.
  struct Texts {
    int32_t error_type = 0;
    std::u16string description;  // ErrorDesc
    std::u16string details;      // ErrorDetails
  };

  // Found: S_OK with the texts; S_FALSE when the code has no row or the
  // master database cannot be read.
  HRESULT Find(const std::u16string& error_code, Texts* texts) {
    // The master database is tried once per lookup object, whatever the outcome. When the
    // statement cannot be prepared the connection is dropped, so a null connection_ is the one
    // sign of failure, and later calls return S_FALSE without another attempt.
    if (!tried_) {
      tried_ = true;
      if (SUCCEEDED(OpenMasterDatabase(&connection_)) && FAILED(connection_->PrepareError(&statement_))) {
        connection_.Release();
      }
    }
    if (!connection_) return S_FALSE;
    // Resets the statement when the call ends by whichever return, which makes it ready to be
    // bound again for the next item's code.
    ScopedStatementReset cursor(&statement_);
    const std::string code = Utf16ToUtf8(error_code);
    if (FAILED(statement_.BindArg(1, code.c_str()))) return S_FALSE;
    DbObjectErrorInfo info;
    if (info.TryGetObjectFromCursor(&cursor) != S_OK) return S_FALSE;
    texts->error_type = info.error_type();
    texts->description = info.description() != nullptr ? info.description() : u"";
    texts->details = info.details() != nullptr ? info.details() : u"";
    return S_OK;
  }

 private:
  // The statement goes before the connection it was prepared on.
  RefPtr<DbConnection> connection_;
  SqliteStatement statement_;
  bool tried_ = false;
};

// Copies the row first, so an item whose code is unknown still shows its own data, with severity
// and error_message left empty. The item's own failure text wins over the general description:
// with a failure text of "Timeout" the ErrorDesc of the code is not used.
void FillItem(const DbObjectItem& row, ErrorInfoLookup* lookup, ItemDataProvider* item) {
  item->message_id = row.message_id;
  for (int i = 0; i < row.text_count(); ++i) item->texts[i] = row.texts[i];
  for (int i = 0; i < row.time_count(); ++i) item->dates[i] = FormatItemTime(row.times[i]);
  item->error_code = row.error_code;
  item->request = row.request;
  item->response = row.response;
  item->error_description = row.failure_text;
  ErrorInfoLookup::Texts texts;
  if (lookup->Find(row.error_code, &texts) != S_OK) return;
  item->severity = FormatInt(texts.error_type);
  item->error_message = texts.details;
  if (item->error_description.empty()) item->error_description = texts.description;
}

}  // namespace

DbMailProvider::DbMailProvider() : ItemDataProvider(kMailKind) {}
DbCalendarProvider::DbCalendarProvider() : ItemDataProvider(kCalendarKind) {}
DbContactProvider::DbContactProvider() : ItemDataProvider(kContactKind) {}

// Returns null when memory runs out; ReadItems turns that into E_OUTOFMEMORY.
ItemDataProvider* DbMailProvider::CreateSameKind() const { return new (std::nothrow) DbMailProvider(); }
ItemDataProvider* DbCalendarProvider::CreateSameKind() const { return new (std::nothrow) DbCalendarProvider(); }
ItemDataProvider* DbContactProvider::CreateSameKind() const { return new (std::nothrow) DbContactProvider(); }

HRESULT ItemDataProvider::BuildCells(const PageParameters& parameters) {
  FRAME_BEGIN("ItemDataProvider::BuildCells", TRACE_CAT_MIGRATION);
  PageParameters p = parameters;
  // The last text carries the link to the item: index 2, the subject, for mail, and index 1, the
  // address, for a contact. The texts before it are plain cells.
  const int link_text = kind_.text_count - 1;
  for (int i = 0; i < link_text; ++i) FRAME_CHECK_HR(AddTextCell(texts[i]));
  p[kParamMessageId] = FormatInt(message_id);
  const ReportPage details = ChooseFlowPage(parameters, ReportPage::kErrorMessageDetails, ReportPage::kMessageDetails);
  FRAME_CHECK_HR(AddLinkOrTextCell(true, BuildPageUrl(details, p), texts[link_text]));
  for (int i = 0; i < kind_.time_count; ++i) FRAME_CHECK_HR(AddTextCell(dates[i]));
  // Set after the item link is built, so that link does not carry this item's code. The error link
  // in turn keeps the message id set above.
  p[kParamErrorId] = error_code;
  FRAME_CHECK_HR(AddLinkOrTextCell(true, BuildPageUrl(ReportPage::kErrorUserList, p), error_code));
  FRAME_CHECK_HR(AddTextCell(severity));
  FRAME_RETURN();
}

// Chooses the view by the folder type parameter, while the row is read with the counts of kind_,
// so the parameter has to fit the class of the provider it is called on. On success the statement
// is ready to step and depends on *connection, which the caller must keep.
HRESULT ItemDataProvider::PrepareItems(const PageParameters& parameters, bool one_item,
                                       RefPtr<DbConnection>* connection, SqliteStatement* statement) {
  FRAME_BEGIN("ItemDataProvider::PrepareItems", TRACE_CAT_MIGRATION);
  const int32_t folder_type = GetFolderType(parameters);
  if (folder_type < 0 || folder_type > 2) FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  const int32_t run_id = GetRunId(parameters);
  std::string sql;
  if (run_id <= 0) {
    FormatNarrow(&sql, "select * from %s where FolderId = %d", kItemViews[folder_type].aggregate,
                 GetFolderId(parameters));
  } else {
    FormatNarrow(&sql, "select * from %s where MigrationId = %d and FolderId = %d", kItemViews[folder_type].details,
                 run_id, GetFolderId(parameters));
  }
  // Both statements above already end in a where clause, so the condition can simply be appended.
  if (one_item) sql += " and MessageRunId = ?";
  FRAME_CHECK_HR_NO_ASSERT(OpenUserDatabase(parameters, connection));
  FRAME_CHECK_HR_NO_ASSERT((*connection)->Prepare(statement, sql.c_str()));
  if (one_item) FRAME_CHECK_HR(statement->BindArg(1, ReadDecimal(GetMessageId(parameters))));
  FRAME_RETURN();
}

HRESULT ItemDataProvider::ReadItems(const PageParameters& parameters, bool one_item,
                                    ProviderList<ItemDataProvider>* list) {
  FRAME_BEGIN("ItemDataProvider::ReadItems", TRACE_CAT_MIGRATION);
  RefPtr<DbConnection> connection;
  SqliteStatement statement;
  // A bad folder type, a database that does not open and a failed prepare all leave the list as it
  // was, without an error.
  if (FAILED(PrepareItems(parameters, one_item, &connection, &statement))) FRAME_RETURN();
  ErrorInfoLookup lookup;
  KindRow row(kind_);
  // A null item stops the reading with E_OUTOFMEMORY, the one read error passed on below. The
  // lookup is captured by reference, so all rows share its connection and statement.
  const HRESULT hr = ReadRows(&statement, &row, [&](const DbObjectItem& read) {
    RefPtr<ItemDataProvider> item(CreateSameKind());
    if (!item) return E_OUTOFMEMORY;
    FillItem(read, &lookup, item.get());
    list->push_back(std::move(item));
    return S_OK;
  });
  if (hr == E_OUTOFMEMORY) FRAME_FAIL(hr);
  FRAME_RETURN();
}

HRESULT ItemDataProvider::GetItemDataList(const PageParameters& parameters, ProviderList<ItemDataProvider>* list) {
  FRAME_BEGIN("ItemDataProvider::GetItemDataList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(list != nullptr);
  list->clear();
  FRAME_CHECK_HR(ReadItems(parameters, false, list));
  FRAME_RETURN();
}

HRESULT ItemDataProvider::GetItemData(const PageParameters& parameters, ItemDataProvider** item) {
  FRAME_BEGIN("ItemDataProvider::GetItemData", TRACE_CAT_MIGRATION);
  if (item != nullptr) *item = nullptr;
  FRAME_CHECK_ARG(item != nullptr);
  ProviderList<ItemDataProvider> found;
  FRAME_CHECK_HR(ReadItems(parameters, true, &found));
  // Detach hands the reference to the caller; without it the object would go when the local list
  // is destroyed.
  if (!found.empty()) *item = found.front().Detach();
  FRAME_RETURN();
}
