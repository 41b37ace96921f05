// The global address list of the administrator session: its contents table,
// its dump into the trace, and the lookup of a user's mailbox in it.
#include <atomic>

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_restriction.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "migration/engine/migration_output_writer.h"
#include "mivex/mivex.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

// Caps only the container listing written to the trace. The global list is found by a separate
// restricted query, so containers past the first 100 rows are left out of the trace but can still
// be found.
constexpr LONG kHierarchyBatch = 100;
constexpr LONG kDumpBatch = 25;
// Two rows are asked for, so that a user two entries answer to is seen.
constexpr LONG kLookupRows = 2;
constexpr unsigned kMessageUserNotInGal = 33;
constexpr char16_t kMissingColumn[] = u"PR_ERROR";

// Columns of the GAL contents table, in this order.
constexpr ULONG kGalColumnTags[] = {PR_ENTRYID, PR_ACCOUNT_W, PR_SMTP_ADDRESS_W, PR_EMAIL_ADDRESS_W};
// These indexes must follow the order of kGalColumnTags, because the readers below check the tag
// at an index before they use the value there.
constexpr int kAccountColumn = 1;
constexpr int kSmtpColumn = 2;
constexpr int kDnColumn = 3;

// Gives SetColumns the counted array it expects, filled from kGalColumnTags so that rows come back
// in that order. A fifth column would need the size and count here changed, and the row check in
// GetMailboxDN too.
struct GalColumns {
  SizedSPropTagArray<4> tags{4, {kGalColumnTags[0], kGalColumnTags[1], kGalColumnTags[2], kGalColumnTags[3]}};
  SPropTagArray* get() { return tags.get(); }
};

// Claimed once per process by the first user the GAL cannot tell.
std::atomic<int> g_gal_dumped{0};

bool HasAt(const char16_t* text) {
  for (; *text != u'\0'; ++text) {
    if (*text == u'@') return true;
  }
  return false;
}

const char16_t* ColumnText(const SRow& row, int column) {
  // MAPI marks a property it cannot supply by changing the type part of the tag to PT_ERROR. An
  // entry without an SMTP address therefore fails this comparison and shows as "PR_ERROR", and its
  // value is never read as a string.
  if (row.cValues <= static_cast<ULONG>(column) || row.lpProps[column].ulPropTag != kGalColumnTags[column]) {
    return kMissingColumn;
  }
  return row.lpProps[column].Value.lpszW != nullptr ? row.lpProps[column].Value.lpszW : u"";
}

// Answers null for a type it has no text for, and the caller then traces the number instead.
const char16_t* DisplayTypeText(LONG type) {
  switch (static_cast<ULONG>(type)) {
    case DT_MODIFIABLE: return u"AB Display Type DT_MODIFIABLE";
    case DT_GLOBAL: return u"AB Display Type DT_GLOBAL";
    case DT_LOCAL: return u"AB Display Type DT_LOCAL";
    case DT_WAN: return u"AB Display Type DT_WAN";
    case DT_NOT_SPECIFIC: return u"AB Display Type DT_NOT_SPECIFIC";
    default: return nullptr;
  }
}

// The container the entry id names, or S_FALSE when there is none.
HRESULT OpenContainer(IAddrBook* book, ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags,
                      RefPtr<IABContainer>* container) {
  ULONG type = 0;
  IUnknown* raw = nullptr;
  const HRESULT hr = book->OpenEntry(cb, entry_id, iid, flags, &type, &raw);
  RefPtr<IUnknown> opened(raw);
  // A missing entry becomes S_FALSE, which is a success code. Callers have to test for it
  // separately after their failure check, since the container is then left unset.
  if (hr == MAPI_E_NOT_FOUND) return S_FALSE;
  if (FAILED(hr)) return hr;
  // The cast below relies on this check: only an object reported as MAPI_ABCONT is treated as an
  // IABContainer.
  if (type != MAPI_ABCONT || !opened) return S_FALSE;
  container->Assign(static_cast<IABContainer*>(opened.get()));
  return S_OK;
}

}  // namespace

void ResetMivexGalDumpForTesting() { g_gal_dumped.store(0); }

// Walks from the address book's root container to its hierarchy table, picks the DT_GLOBAL row and
// opens the contents table of that container. S_FALSE with a null table means that the root or the
// global list could not be opened as a container; a hierarchy without a usable DT_GLOBAL row is
// MAPI_E_NOT_FOUND.
HRESULT Mivex::TryCreateABContentsTable(IMAPISession* session, IMAPITable** table) {
  FRAME_BEGIN("Mivex::TryCreateABContentsTable", TRACE_CAT_ADDRESS_BOOK);
  if (table != nullptr) *table = nullptr;
  FRAME_CHECK_ARG(session != nullptr && table != nullptr);
  RefPtr<IAddrBook> book;
  FRAME_CHECK_HR(session->OpenAddressBook(0, nullptr, 0, book.Receive()));
  RefPtr<IABContainer> root;
  // A zero length and null entry id ask MAPI for the root container of the address book.
  HRESULT hr = OpenContainer(book.get(), 0, nullptr, &IID_IABContainer, MAPI_BEST_ACCESS, &root);
  FRAME_CHECK_HR(hr);
  if (hr == S_FALSE) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  RefPtr<IMAPITable> hierarchy;
  FRAME_CHECK_HR(root->GetHierarchyTable(MAPI_UNICODE, hierarchy.Receive()));
  // The order matters: the code below reads the display type at index 0 and the entry id at index
  // 1.
  SizedSPropTagArray<2> columns{2, {PR_DISPLAY_TYPE, PR_ENTRYID}};
  FRAME_CHECK_HR(hierarchy->SetColumns(columns.get(), TBL_BATCH));
  {
    SRowSetPtr rows;
    FRAME_CHECK_HR(hierarchy->QueryRows(kHierarchyBatch, 0, rows.Receive()));
    for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
      const SRow& row = rows.get()->aRow[i];
      if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_DISPLAY_TYPE) continue;
      const LONG type = row.lpProps[0].Value.l;
      const char16_t* text = DisplayTypeText(type);
      if (text != nullptr) {
        TRACE_FRAME(TRACE_LEVEL_INFO, u"%s", text);
      } else {
        TRACE_FRAME(TRACE_LEVEL_INFO, u"AB Display Type:%d", static_cast<int>(type));
      }
    }
  }
  LongRestriction global_list;
  FRAME_CHECK_HR(global_list.Initialize(PR_DISPLAY_TYPE, static_cast<LONG>(DT_GLOBAL)));
  // Restrict also puts the cursor back at the start of the table, so the rows already read for the
  // trace are searched again.
  FRAME_CHECK_HR(hierarchy->Restrict(global_list.Get(), TBL_BATCH));
  SRowSetPtr found;
  FRAME_CHECK_HR(hierarchy->QueryRows(1, 0, found.Receive()));
  if (found.get() == nullptr || found.get()->cRows != 1 || found.get()->aRow[0].cValues < 2 ||
      found.get()->aRow[0].lpProps[1].ulPropTag != PR_ENTRYID) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"GAL not found in AB Container");
    FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
  }
  // Points into the rows held by found, which must stay alive until the container has been opened.
  const SBinary& id = found.get()->aRow[0].lpProps[1].Value.bin;
  RefPtr<IABContainer> gal;
  hr = OpenContainer(book.get(), id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr, 0, &gal);
  FRAME_CHECK_HR(hr);
  if (hr == S_FALSE) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(gal->GetContentsTable(MAPI_UNICODE, table));
  FRAME_RETURN();
}

HRESULT Mivex::PrintGAL(IMAPISession* session) {
  FRAME_BEGIN("Mivex::PrintGAL", TRACE_CAT_ADDRESS_BOOK);
  FRAME_CHECK_ARG(session != nullptr);
  RefPtr<IMAPITable> table;
  const HRESULT hr = TryCreateABContentsTable(session, table.Receive());
  FRAME_CHECK_HR(hr);
  // S_FALSE passes the check above with no table, so it is turned into a failure here.
  if (!table) FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
  GalColumns columns;
  FRAME_CHECK_HR(table->SetColumns(columns.get(), TBL_BATCH));
  int number = 0;
  for (;;) {
    SRowSetPtr rows;
    // Each call moves the cursor on, and an empty set ends the loop. With 60 entries and full
    // batches the calls give 25, 25, 10 and then 0 rows.
    FRAME_CHECK_HR(table->QueryRows(kDumpBatch, 0, rows.Receive()));
    if (rows.get() == nullptr || rows.get()->cRows == 0) break;
    for (ULONG i = 0; i < rows.get()->cRows; ++i) {
      const SRow& row = rows.get()->aRow[i];
      TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"GAL Entry:%d => Account:%s: Email:%s: DN:%s:", ++number,
                  ColumnText(row, kAccountColumn), ColumnText(row, kSmtpColumn), ColumnText(row, kDnColumn));
    }
  }
  ULONG total = 0;
  FRAME_CHECK_HR(table->GetRowCount(0, &total));
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Found Total %d GAL entries", static_cast<int>(total));
  FRAME_RETURN();
}

// Looks the user up by address or account name and hands back the DN only for a single, verified
// match. S_FALSE from the table creation is passed on with mailbox_dn empty, so success alone does
// not mean that a DN was found.
HRESULT Mivex::GetMailboxDN(const char16_t* user, IMAPISession* session, CoTaskMemStringW* mailbox_dn) {
  FRAME_BEGIN("Mivex::GetMailboxDN", TRACE_CAT_STORE);
  FRAME_CHECK_ARG(!IsEmpty(user) && session != nullptr && mailbox_dn != nullptr);
  mailbox_dn->Free();
  const bool by_smtp = HasAt(user);
  const int compared_column = by_smtp ? kSmtpColumn : kAccountColumn;
  StringRestriction match;
  FRAME_CHECK_HR(match.Initialize(kGalColumnTags[compared_column], user));

  RefPtr<IMAPITable> table;
  const HRESULT created = TryCreateABContentsTable(session, table.Receive());
  if (created != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to create Address Book Contents Table for user:%s:", user);
    if (FAILED(created)) FRAME_FAIL_NO_ASSERT(created);
    FRAME_SUCCEEDED(created);
    FRAME_RETURN();
  }
  GalColumns columns;
  FRAME_CHECK_HR(table->SetColumns(columns.get(), TBL_BATCH));
  FRAME_CHECK_HR(table->Restrict(match.Get(), TBL_BATCH));
  SRowSetPtr rows;
  if (FAILED(table->QueryRows(kLookupRows, 0, rows.Receive()))) {
    // Second attempt when the direct query fails, with the same columns and restriction. The 0
    // sets no row limit, so more than two rows may arrive; the test below covers that.
    FRAME_CHECK_HR(MAPISubsystem::Functions().HrQueryAllRows(table.get(), columns.get(), match.Get(), nullptr, 0,
                                                             rows.Receive()));
  }
  const ULONG matches = rows.get() == nullptr ? 0 : rows.get()->cRows;
  if (matches != 1) {
    NotifyGlobalOutputWriter(kMessageUserNotInGal, user);
    int expected = 0;
    // The exchange succeeds for one caller only, so concurrent lookups that fail do not each dump
    // the whole list.
    if (g_gal_dumped.compare_exchange_strong(expected, 1)) FRAME_CHECK_HR(PrintGAL(session));
    FRAME_FAIL_NO_ASSERT(matches == 0 ? MIVEX_E_GAL_USER_NOT_FOUND : MIVEX_E_GAL_USER_NOT_UNIQUE);
  }
  const SRow& row = rows.get()->aRow[0];
  // All four columns must be present with their expected tags, not just the two used here. The
  // loop reads lpProps only once the count is known to be 4.
  bool sound = row.cValues == 4;
  for (ULONG i = 0; sound && i < 4; ++i) sound = row.lpProps[i].ulPropTag == kGalColumnTags[i];
  const char16_t* compared = sound ? row.lpProps[compared_column].Value.lpszW : nullptr;
  const char16_t* dn = sound ? row.lpProps[kDnColumn].Value.lpszW : nullptr;
  // The row is compared with the user again, ignoring case, so "Ann" matches "ann". A different
  // name or an empty DN is reported as corrupt data.
  if (compared == nullptr || !AreStringsEqualNoCase(compared, user) || IsEmpty(dn)) FRAME_FAIL(MAPI_E_CORRUPT_DATA);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Mailbox DN:%s:", dn);
  FRAME_CHECK_HR(mailbox_dn->Assign(dn));
  FRAME_RETURN();
}
