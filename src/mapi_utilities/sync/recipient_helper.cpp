/*
 * Turns MAPI recipients and senders into plain SMTP form: it finds an address and a name, then
 * rewrites the recipient table or the four sender properties. A lookup starts with the values
 * already there, then goes on to the address book and, for Exchange addresses, to the directory,
 * other profiles and last a constructed address. Several lookups return S_FALSE when nothing is
 * found, so a success test alone is not enough. An optional cache carries hits and misses from one
 * call to the next. Recipient rows are read with one fixed column set, whose order the column
 * indexes rely on.
 */
#include "mapi_utilities/sync/recipient_helper.h"

#include <cstring>
#include <string>
#include <vector>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "mapi_utilities/address_book_provider/directory_search.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/stream_helpers.h"

// The position of each tag is its column index in a row, which is how Has checks a column. The
// order must stay the same as in g_recipient_columns and agree with the kCol constants.
const ULONG kRecipientColumnTags[kRecipientColumnCount] = {
    PR_SMTP_ADDRESS_W,         PR_EMAIL_ADDRESS_W,          PR_ENTRYID,         PR_RECIPIENT_ENTRYID,
    PR_ADDRTYPE_W,             PR_DISPLAY_NAME_W,           PR_RECIPIENT_DISPLAY_NAME_W,
    PR_RECIPIENT_FLAGS,        PR_RECIPIENT_TYPE,           PR_RECIPIENT_STATUS, PR_RECIPIENT_TRACKSTATUS,
    PR_SEARCH_KEY,             PR_RECIPIENT_SMTP_EXTRA_W,   PR_TRANSMITABLE_DISPLAY_NAME_W, PR_RESPONSIBILITY};

namespace {

// The column set passed to the table query. A tag moved here but not in kRecipientColumnTags would
// make Has report that column as absent.
SizedSPropTagArray<kRecipientColumnCount> g_recipient_columns = {
    kRecipientColumnCount,
    {PR_SMTP_ADDRESS_W, PR_EMAIL_ADDRESS_W, PR_ENTRYID, PR_RECIPIENT_ENTRYID, PR_ADDRTYPE_W, PR_DISPLAY_NAME_W,
     PR_RECIPIENT_DISPLAY_NAME_W, PR_RECIPIENT_FLAGS, PR_RECIPIENT_TYPE, PR_RECIPIENT_STATUS, PR_RECIPIENT_TRACKSTATUS,
     PR_SEARCH_KEY, PR_RECIPIENT_SMTP_EXTRA_W, PR_TRANSMITABLE_DISPLAY_NAME_W, PR_RESPONSIBILITY}};
// Both sender sets use the order entry ID, name, address type, email address. The readers and
// writers below address the values by these positions.
SizedSPropTagArray<4> g_sender_tags = {
    4, {PR_SENDER_ENTRYID, PR_SENDER_NAME_W, PR_SENDER_ADDRTYPE_W, PR_SENDER_EMAIL_ADDRESS_W}};
SizedSPropTagArray<4> g_sent_representing_tags = {
    4,
    {PR_SENT_REPRESENTING_ENTRYID, PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_ADDRTYPE_W,
     PR_SENT_REPRESENTING_EMAIL_ADDRESS_W}};

constexpr ULONG kLogonFlags = MAPI_NEW_SESSION | MAPI_EXTENDED | MDB_NO_MAIL;  // 0x8022 with the no-mail bit
constexpr ULONG PR_PROFILE_USER_W = PROP_TAG(PT_UNICODE, 0x6603);
// Profile names are read as 8-bit text because they are passed on as char strings to AdminServices
// and MAPILogonEx.
constexpr ULONG PR_DISPLAY_NAME_A = PROP_TAG(PT_STRING8, 0x3001);

using AdminProfilesFn = HRESULT (*)(ULONG, void**);
using LogonExFn = HRESULT (*)(uintptr_t, const void*, const void*, ULONG, void**);

// A MAPI row keeps a slot for a property the recipient lacks, but with an error type in its tag.
// Comparing the whole tag therefore tells a real value from an empty slot. A null row or a short
// one counts as absent.
bool Has(const SRow* row, ULONG column) {
  return row != nullptr && column < row->cValues && row->lpProps[column].ulPropTag == kRecipientColumnTags[column];
}

// Only for Unicode string columns, since it reads the string member of the value union. The
// pointer belongs to the row.
const char16_t* TextOf(const SRow* row, ULONG column) {
  return Has(row, column) ? row->lpProps[column].Value.lpszW : nullptr;
}

bool IsValid(const CoTaskMemStringW& text) { return !text.IsNull() && IsValidEmailAddress(text.get()); }

HRESULT StripInto(const char16_t* text, CoTaskMemStringW* out) { return StripSmtpPrefix(text, out->Receive()); }

SPropValue Value(ULONG tag) {
  SPropValue value{};
  value.ulPropTag = tag;
  return value;
}

// The value array of one address-list entry, allocated after the list.
HRESULT FillEntry(ADRLIST* list, const std::vector<SPropValue>& values) {
  // The entry's value count serves as its capacity until it is lowered below, so a list must be
  // filled only once. Values are copied shallowly, and what they point at must stay alive until
  // the list has been used.
  if (values.size() > list->aEntries[0].cValues) return E_UNEXPECTED;
  for (size_t i = 0; i < values.size(); ++i) list->aEntries[0].rgPropVals[i] = values[i];
  list->aEntries[0].cValues = static_cast<ULONG>(values.size());
  return S_OK;
}

// Reads the user's Exchange address from the profile's global section. A profile without that
// section is not an error: it returns S_OK with found false.
HRESULT ProfileUser(IMsgServiceAdmin* service, CoTaskMemStringW* user, bool* found) {
  *found = false;
  RefPtr<IProfSect> section;
  HRESULT hr = service->OpenProfileSection(reinterpret_cast<const GUID*>(kGlobalProfileSection), nullptr, 0,
                                           section.Receive());
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  return GetPropertyString(section.get(), PR_PROFILE_USER_W, found, user->Receive());
}

}  // namespace

const SPropTagArray* SenderTagSet() { return g_sender_tags.get(); }
const SPropTagArray* SentRepresentingTagSet() { return g_sent_representing_tags.get(); }

// Reads all recipients with the fixed column set, without filter, sort order or row limit. The
// caller owns the returned rows, and the other methods index them with the kCol constants.
HRESULT RecipientHelper::GetRecipients(IMessage* message, SRowSet** rows) {
  FRAME_BEGIN("RecipientHelper::GetRecipients", TRACE_CAT_SYNC);
  if (rows != nullptr) *rows = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(rows != nullptr);
  // The MAPI functions are reached through a table of pointers, so an entry that isn't set must be
  // caught before the call.
  if (Mapi().HrQueryAllRows == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, message->GetRecipientTable(MAPI_UNICODE, table.Receive())));
  FRAME_CHECK_HR(Mapi().HrQueryAllRows(table.get(), g_recipient_columns.get(), nullptr, nullptr, 0, rows));
  FRAME_RETURN();
}

// Returns the first column that holds a valid address once its prefix is stripped. The address
// columns come first; the name columns follow because a display name is sometimes the address
// itself. No match gives S_FALSE and a null email.
HRESULT RecipientHelper::TryGetSMTPEmailForRecipientRow(bool log_failure, const SRow* row, char16_t** email) {
  FRAME_BEGIN("RecipientHelper::TryGetSMTPEmailForRecipientRow", TRACE_CAT_GENERIC);
  if (email != nullptr) *email = nullptr;
  FRAME_CHECK_ARG(row != nullptr);
  FRAME_CHECK_ARG(email != nullptr);
  static const ULONG kTried[] = {kColSmtpAddress, kColEmailAddress, kColSmtpExtra, kColDisplayName,
                                 kColTransmitableDisplayName, kColRecipientDisplayName};
  for (ULONG column : kTried) {
    if (!Has(row, column)) continue;
    CoTaskMemStringW candidate;
    FRAME_CHECK_HR(StripInto(TextOf(row, column), &candidate));
    if (IsValid(candidate)) {
      *email = candidate.Detach();
      FRAME_RETURN();
    }
  }
  // Logging is optional because several callers only probe the row and have other sources to try.
  // The warning lists the raw columns so the failure can be traced.
  if (log_failure) {
    static const ULONG kShown[] = {kColAddrType,  kColSmtpAddress, kColEmailAddress,        kColSmtpExtra,
                                   kColTransmitableDisplayName, kColDisplayName, kColRecipientDisplayName};
    CoTaskMemStringW text;
    FRAME_CHECK_HR(text.AppendChar(u'\0'));
    for (ULONG column : kShown) {
      CoTaskMemStringW part;
      FRAME_CHECK_HR(part.Format(u"'%.8x:%s'\t\t", static_cast<unsigned>(kRecipientColumnTags[column]),
                                 TextOf(row, column)));
      FRAME_CHECK_HR(text.Append(part.get()));
    }
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Can't determine recipient email: %s", text.get());
  }
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// Uses the row alone, without address book or directory. The name falls back to the address only
// when the display name column is absent; a name that is present but empty is kept.
HRESULT RecipientHelper::TryGetEmailAndDisplayName(const SRow* row, char16_t** email, char16_t** display_name) {
  FRAME_BEGIN("RecipientHelper::TryGetEmailAndDisplayName", TRACE_CAT_SYNC);
  if (email != nullptr) *email = nullptr;
  if (display_name != nullptr) *display_name = nullptr;
  FRAME_CHECK_ARG(row != nullptr);
  FRAME_CHECK_ARG(email != nullptr);
  FRAME_CHECK_ARG(display_name != nullptr);
  CoTaskMemStringW address;
  FRAME_CHECK_HR(TryGetSMTPEmailForRecipientRow(true, row, address.Receive()));
  if (frame_.result() == S_FALSE) FRAME_RETURN();
  CoTaskMemStringW name;
  FRAME_CHECK_HR(name.Assign(Has(row, kColDisplayName) ? TextOf(row, kColDisplayName) : address.get()));
  *email = address.Detach();
  *display_name = name.Detach();
  FRAME_RETURN();
}

// Gives the Exchange address of a row whose address type is "EX", ignoring case. For other types,
// or when either column is absent, it returns S_FALSE, since the email column then doesn't hold
// such an address.
HRESULT RecipientHelper::TryFindExchangeEmail(const SRow* row, char16_t** exchange_address) {
  FRAME_BEGIN("RecipientHelper::TryFindExchangeEmail", TRACE_CAT_SYNC);
  if (exchange_address != nullptr) *exchange_address = nullptr;
  FRAME_CHECK_ARG(row != nullptr);
  FRAME_CHECK_ARG(exchange_address != nullptr);
  if (!Has(row, kColAddrType) || !Has(row, kColEmailAddress) ||
      !AreStringsEqualNoCase(TextOf(row, kColAddrType), u"EX")) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(CoTaskMemStrDup(TextOf(row, kColEmailAddress), exchange_address));
  FRAME_RETURN();
}

// Opens an address book entry and takes its SMTP address and name. S_FALSE covers both an entry
// that can't be found and one without a valid address. The outputs are set only on S_OK.
HRESULT RecipientHelper::TryGetMailUserDetails(IAddrBook* address_book, const SBinary* entry_id, char16_t** email,
                                               char16_t** display_name) {
  FRAME_BEGIN("RecipientHelper::TryGetMailUserDetails", TRACE_CAT_SYNC);
  if (email != nullptr) *email = nullptr;
  if (display_name != nullptr) *display_name = nullptr;
  FRAME_CHECK_ARG(address_book != nullptr);
  FRAME_CHECK_ARG(entry_id != nullptr);
  FRAME_CHECK_ARG(email != nullptr);
  FRAME_CHECK_ARG(display_name != nullptr);
  ULONG type = 0;
  RefPtr<IUnknown> object;
  const HRESULT hr = address_book->OpenEntry(entry_id->cb, reinterpret_cast<const ENTRYID*>(entry_id->lpb),
                                             &IID_IMailUser, 0, &type, object.Receive());
  // An unknown entry ID is an ordinary miss, and so is a success code other than S_OK. Other
  // failures are passed on by the check below.
  if (hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && hr != S_OK) || MAPI_E_UNKNOWN_ENTRYID == hr) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(hr);
  IMAPIProp* user = static_cast<IMAPIProp*>(object.get());
  bool found = false;
  CoTaskMemStringW smtp;
  CoTaskMemStringW address;
  CoTaskMemStringW name;
  // The found flag is overwritten by each read and not used: a property that is missing shows up
  // later as an invalid address or an empty name.
  FRAME_CHECK_HR(GetPropertyString(user, PR_SMTP_ADDRESS_W, &found, smtp.Receive()));
  FRAME_CHECK_HR(GetPropertyString(user, PR_EMAIL_ADDRESS_W, &found, address.Receive()));
  FRAME_CHECK_HR(GetPropertyString(user, PR_DISPLAY_NAME_W, &found, name.Receive()));
  CoTaskMemStringW chosen;
  FRAME_CHECK_HR(SanitizeEmail(smtp.get(), chosen.Receive()));
  // The general email property is only the second choice. For an Exchange user it commonly holds
  // an Exchange address, which fails the check that follows.
  if (!IsValid(chosen)) FRAME_CHECK_HR(SanitizeEmail(address.get(), chosen.Receive()));
  if (!IsValid(chosen)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Invalid email address in address book: '%s','%s'", smtp.get(),
                address.get());
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  if (name.Length() == 0) FRAME_CHECK_HR(name.Assign(chosen.get()));
  *email = chosen.Detach();
  *display_name = name.Detach();
  FRAME_RETURN();
}

HRESULT RecipientHelper::TryConstructSmtpAddressFromExchangeAddress(const char16_t* domain,
                                                                    const char16_t* exchange_address,
                                                                    char16_t** smtp) {
  FRAME_BEGIN("RecipientHelper::TryConstructSmtpAddressFromExchangeAddress", TRACE_CAT_SYNC);
  if (smtp != nullptr) *smtp = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(domain));
  FRAME_CHECK_ARG(!IsEmpty(exchange_address));
  FRAME_CHECK_ARG(smtp != nullptr);
  const std::u16string_view text(exchange_address);
  std::vector<std::u16string_view> parts;
  for (size_t at = 0; at <= text.size();) {
    size_t slash = text.find(u'/', at);
    if (slash == std::u16string_view::npos) slash = text.size();
    // Empty parts are dropped, so leading, doubled and trailing slashes don't shift the positions.
    if (slash > at) parts.push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  auto is_cn = [](std::u16string_view part) {
    return part.size() >= 3 && (part[0] == u'c' || part[0] == u'C') && (part[1] == u'n' || part[1] == u'N') &&
           part[2] == u'=';
  };
  size_t index = 0;
  while (index < parts.size() && !is_cn(parts[index])) ++index;
  // Steps past the first "cn=" part, at index 2 in the example above, so the next loop stops at
  // the mailbox at index 3. Without any "cn=" part the index runs past the end, and the check
  // below catches it.
  ++index;
  while (index < parts.size() && !is_cn(parts[index])) ++index;
  if (index >= parts.size()) FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  const std::u16string local(parts[index].substr(3));
  if (local.empty()) FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  // Only a mailbox name that is wholly a valid local part is taken: a name
  // such as "John Smith" would give another person's address.
  CoTaskMemStringW candidate;
  const char16_t* parts_text[] = {local.c_str(), u"@", domain};
  FRAME_CHECK_HR(candidate.Concat(false, 3, parts_text));
  const char16_t* next = nullptr;
  // The local part must be consumed to its end by the dot-atom scan. The check of the whole
  // address comes on top and also covers the domain.
  if (SkipDotAtom(local.c_str(), &next) != S_OK || next == nullptr || *next != u'\0' ||
      !IsValidEmailAddress(candidate.get())) {
    FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  *smtp = candidate.Detach();
  FRAME_RETURN();
}

// Returns the first non-empty part of an Exchange address: "/o=Org/ou=Site/cn=Recipients" gives
// "o=Org". This is the organisation, not a machine name, and it is the key under which the cache
// stores profiles. Text made only of slashes fails with E_INVALIDARG.
HRESULT GetServerFromExchangeEmail(const char16_t* exchange_address, char16_t** server_part) {
  FRAME_BEGIN("GetServerFromExchangeEmail", TRACE_CAT_SYNC);
  if (server_part != nullptr) *server_part = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(exchange_address));
  FRAME_CHECK_ARG(server_part != nullptr);
  const char16_t* start = exchange_address;
  while (*start == u'/') ++start;
  const char16_t* end = start;
  while (*end != u'\0' && *end != u'/') ++end;
  if (end == start) FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  CoTaskMemStringW part;
  FRAME_CHECK_HR(part.AssignN(start, static_cast<unsigned>(end - start)));
  *server_part = part.Detach();
  FRAME_RETURN();
}

// Compares only the first parts, ignoring case, so two addresses of one organisation match even
// when their sites differ.
HRESULT EmailsHaveTheSameServer(const char16_t* first, const char16_t* second, bool* same) {
  FRAME_BEGIN("EmailsHaveTheSameServer", TRACE_CAT_SYNC);
  if (same != nullptr) *same = false;
  FRAME_CHECK_ARG(same != nullptr);
  CoTaskMemStringW a;
  CoTaskMemStringW b;
  FRAME_CHECK_HR(GetServerFromExchangeEmail(first, a.Receive()));
  FRAME_CHECK_HR(GetServerFromExchangeEmail(second, b.Receive()));
  *same = AreStringsEqualNoCase(a.get(), b.get());
  FRAME_RETURN();
}

// Finds out whether a profile contains the Exchange service, known by the name "MSEMS". What it
// returns is the service administration object of the whole profile, which
// ServiceHasTheSameServerConfiguration then uses to read the profile's user. A profile without
// Exchange gives S_FALSE.
HRESULT TryGetExchangeServiceFromProfile(IProfAdmin* admin, const char* profile_name, IMsgServiceAdmin** service) {
  FRAME_BEGIN("TryGetExchangeServiceFromProfile", TRACE_CAT_SYNC);
  if (service != nullptr) *service = nullptr;
  FRAME_CHECK_ARG(admin != nullptr);
  FRAME_CHECK_ARG(profile_name != nullptr && profile_name[0] != '\0');
  FRAME_CHECK_ARG(service != nullptr);
  if (Mapi().HrQueryAllRows == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMsgServiceAdmin> services;
  FRAME_CHECK_HR(admin->AdminServices(profile_name, nullptr, 0, 0, services.Receive()));
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(services->GetProviderTable(0, table.Receive()));
  SizedSPropTagArray<1> columns{1, {PR_SERVICE_NAME_W}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    // A row may carry an error tag instead of a name; its string member must not be read then.
    if (row.cValues != 1 || row.lpProps[0].ulPropTag != PR_SERVICE_NAME_W) continue;
    if (AreStringsEqualNoCase(row.lpProps[0].Value.lpszW, u"MSEMS")) {
      *service = services.Detach();
      FRAME_RETURN();
    }
  }
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// Tells whether the profile's own user belongs to the same organisation as the given address,
// which suggests that its address book can resolve it. A profile without a recorded user gives
// S_OK with same false.
HRESULT ServiceHasTheSameServerConfiguration(IMsgServiceAdmin* service, const char16_t* exchange_address,
                                             bool* same) {
  FRAME_BEGIN("ServiceHasTheSameServerConfiguration", TRACE_CAT_SYNC);
  if (same != nullptr) *same = false;
  FRAME_CHECK_ARG(service != nullptr);
  FRAME_CHECK_ARG(!IsEmpty(exchange_address));
  FRAME_CHECK_ARG(same != nullptr);
  bool found = false;
  CoTaskMemStringW user;
  FRAME_CHECK_HR(ProfileUser(service, &user, &found));
  if (!found || user.Length() == 0) FRAME_RETURN();
  FRAME_CHECK_HR(EmailsHaveTheSameServer(user.get(), exchange_address, same));
  FRAME_RETURN();
}

// Looks the address up in the directory, with cached hits and misses consulted first. S_FALSE
// means the directory has no entry. Without a cache each call searches again.
HRESULT RecipientHelper::TryFindSmtpEmailInActiveDirectory(const char16_t* exchange_address,
                                                           ExchangeAddressCache* cache, char16_t** smtp) {
  FRAME_BEGIN("RecipientHelper::TryFindSmtpEmailInActiveDirectory", TRACE_CAT_SYNC);
  if (smtp != nullptr) *smtp = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(exchange_address));
  FRAME_CHECK_ARG(smtp != nullptr);
  if (cache != nullptr) {
    FRAME_CHECK_HR(cache->TryGetCachedADEntry(exchange_address, smtp));
    if (frame_.result() == S_OK) FRAME_RETURN();
    bool failed = false;
    FRAME_CHECK_HR(cache->HasFailedADEntry(exchange_address, &failed));
    if (failed) {
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
  }
  DirectorySettings settings;
  // A failure to read the settings or to search returns here without a cache entry. Only a
  // completed search that found nothing is recorded as a miss, so a passing directory error
  // doesn't block later attempts.
  FRAME_CHECK_HR_NO_ASSERT(ReadDirectorySettings(&settings));
  CoTaskMemStringW found;
  FRAME_CHECK_HR_NO_ASSERT(FindMailInDirectory(settings, exchange_address, found.Receive()));
  if (frame_.result() == S_FALSE) {
    if (cache != nullptr) FRAME_CHECK_HR(cache->AddFailedADEntry(exchange_address));
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  if (cache != nullptr) FRAME_CHECK_HR(cache->AddCachedADEntry(exchange_address, found.get()));
  *smtp = found.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Resolves an Exchange address through the address book of a named profile. It reuses the address
// book kept in the cache when that belongs to the same profile, and logs on only otherwise.
HRESULT RecipientHelper::TryGetSmtpAddressFromAddressBook(const char* profile_name, const char16_t* exchange_address,
                                                          ExchangeAddressCache* cache, char16_t** smtp) {
  FRAME_BEGIN("RecipientHelper::TryGetSmtpAddressFromAddressBook", TRACE_CAT_SYNC);
  if (smtp != nullptr) *smtp = nullptr;
  FRAME_CHECK_ARG(profile_name != nullptr && profile_name[0] != '\0');
  FRAME_CHECK_ARG(!IsEmpty(exchange_address));
  FRAME_CHECK_ARG(smtp != nullptr);
  RefPtr<IAddrBook> book;
  if (cache != nullptr) {
    FRAME_CHECK_HR(cache->TryGetLastProfileAddressBook(profile_name, book.Receive()));
    // The cache remembers the last used profile. When that is a different one, it is cleared
    // before the new logon.
    if (frame_.result() == S_FALSE) FRAME_CHECK_HR(cache->ClearLastUsedProfileInfo());
  }
  RefPtr<IMAPISession> session;
  const bool new_session = !book;
  if (new_session) {
    if (Mapi().MAPILogonEx == nullptr) FRAME_FAIL(HR_INVALID_STATE);
    const auto logon = reinterpret_cast<LogonExFn>(Mapi().MAPILogonEx);
    FRAME_CHECK_HR(logon(0, profile_name, nullptr, kLogonFlags, reinterpret_cast<void**>(session.Receive())));
    FRAME_CHECK_HR(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.Receive()));
  }
  CoTaskMemStringW email;
  CoTaskMemStringW name;
  HRESULT hr = S_FALSE;
  // The entry ID encodes whether it names a user or a distribution list, and the address text
  // doesn't tell which. Both forms are tried, the user first.
  for (bool distribution_list : {false, true}) {
    SBinary entry_id{};
    FRAME_CHECK_HR(CreateExchangeABEntryID(exchange_address, distribution_list, &entry_id));
    hr = TryGetMailUserDetails(book.get(), &entry_id, email.Receive(), name.Receive());
    // Freed before the result is looked at, so neither the break nor the next pass leaks the
    // buffer.
    delete[] entry_id.lpb;
    if (hr == S_OK) break;
  }
  // Errors from the address book lookup are folded into S_FALSE here. A failed logon, by contrast,
  // is returned as an error above.
  if (hr != S_OK) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // A new session is remembered only once it has resolved an address; a reused one is in the cache
  // already.
  if (cache != nullptr && new_session) FRAME_CHECK_HR(cache->SetLastProfileNameUsed(profile_name, session.get(), book.get()));
  *smtp = email.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Searches the user's MAPI profiles for one of the same organisation and asks its address book.
// The cache is consulted in a fixed order: the address itself, its recorded miss, the profile
// known for the organisation, and the organisation's recorded miss. Only then are the profiles
// enumerated.
HRESULT RecipientHelper::TryFindExchangeProfileAndGetEmailFromAddressBook(const char16_t* exchange_address,
                                                                          ExchangeAddressCache* cache,
                                                                          char16_t** smtp) {
  FRAME_BEGIN("RecipientHelper::TryFindExchangeProfileAndGetEmailFromAddressBook", TRACE_CAT_SYNC);
  if (smtp != nullptr) *smtp = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(exchange_address));
  FRAME_CHECK_ARG(smtp != nullptr);
  CoTaskMemStringW server_part;
  if (cache != nullptr) {
    FRAME_CHECK_HR(cache->TryGetCachedProfileEntry(exchange_address, smtp));
    if (frame_.result() == S_OK) FRAME_RETURN();
    bool failed = false;
    FRAME_CHECK_HR(cache->HasFailedProfileEntry(exchange_address, &failed));
    if (failed) {
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
    // Filled only when there is a cache, and the code further down uses it only under the same
    // condition.
    FRAME_CHECK_HR(GetServerFromExchangeEmail(exchange_address, server_part.Receive()));
    CoTaskMemStringA profile;
    FRAME_CHECK_HR(cache->TryGetCachedServerPartEntry(server_part.get(), profile.Receive()));
    if (frame_.result() == S_OK) {
      CoTaskMemStringW found;
      FRAME_CHECK_HR(TryGetSmtpAddressFromAddressBook(profile.get(), exchange_address, cache, found.Receive()));
      if (frame_.result() == S_OK) {
        FRAME_CHECK_HR(cache->AddCachedProfileEntry(exchange_address, found.get()));
        *smtp = found.Detach();
        FRAME_RETURN();
      }
      TRACE_LINE(frame_.function(), TRACE_LEVEL_WARNING, TRACE_CAT_GENERIC,
                 u"No valid SMTP email address found for exchange address (%s) in the previously cached profile "
                 u"results.",
                 exchange_address);
      // When a profile is already known for the organisation, its answer is final for this call:
      // the other profiles are not enumerated.
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
    FRAME_CHECK_HR(cache->HasFailedServerPartEntry(server_part.get(), &failed));
    if (failed) {
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
  }
  if (Mapi().MAPIAdminProfiles == nullptr || Mapi().HrQueryAllRows == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IProfAdmin> admin;
  FRAME_CHECK_HR(reinterpret_cast<AdminProfilesFn>(Mapi().MAPIAdminProfiles)(
      0, reinterpret_cast<void**>(admin.Receive())));
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(admin->GetProfileTable(0, table.Receive()));
  SizedSPropTagArray<1> columns{1, {PR_DISPLAY_NAME_A}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  bool organisation_met = false;
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    // As with the service names, a row without a real name value is skipped before its string is
    // read.
    if (row.cValues != 1 || row.lpProps[0].ulPropTag != PR_DISPLAY_NAME_A) continue;
    const char* name = row.lpProps[0].Value.lpszA;
    if (name == nullptr) FRAME_FAIL(E_FAIL);
    RefPtr<IMsgServiceAdmin> service;
    FRAME_CHECK_HR(TryGetExchangeServiceFromProfile(admin.get(), name, service.Receive()));
    if (frame_.result() == S_FALSE) continue;
    bool same = false;
    FRAME_CHECK_HR(ServiceHasTheSameServerConfiguration(service.get(), exchange_address, &same));
    if (!same) continue;
    // Records that a matching profile exists, even if it can't resolve this particular address.
    // The failure entries after the loop depend on it.
    organisation_met = true;
    CoTaskMemStringW found;
    FRAME_CHECK_HR(TryGetSmtpAddressFromAddressBook(name, exchange_address, cache, found.Receive()));
    // Another profile of the same organisation may still know the address, so the loop goes on.
    if (frame_.result() == S_FALSE) continue;
    if (cache != nullptr) {
      FRAME_CHECK_HR(cache->AddCachedProfileEntry(exchange_address, found.get()));
      // Later addresses of this organisation go straight to this profile and skip the enumeration.
      FRAME_CHECK_HR(cache->AddCachedServerPartEntry(server_part.get(), name));
    }
    *smtp = found.Detach();
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  if (cache != nullptr) {
    // The address is recorded as a miss in either case, but the organisation only when no profile
    // matched it. Otherwise one unknown mailbox would stop the lookup of every other address in
    // that organisation.
    FRAME_CHECK_HR(cache->AddFailedProfileEntry(exchange_address));
    if (!organisation_met) FRAME_CHECK_HR(cache->AddFailedServerPartEntry(server_part.get()));
  }
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// Tries the directory, then the other profiles if allowed, then an address built from the text.
// The last comes at the end because it is a guess that nothing confirms. S_FALSE means all the
// attempts made failed, whether by a miss or by an error.
HRESULT RecipientHelper::TryFindSMTPEmailFromExchangeEmail(const char16_t* domain, ExchangeAddressCache* cache,
                                                           const char16_t* exchange_address,
                                                           bool search_other_profiles, char16_t** smtp) {
  FRAME_BEGIN("RecipientHelper::TryFindSMTPEmailFromExchangeEmail", TRACE_CAT_SYNC);
  if (smtp != nullptr) *smtp = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(domain));
  FRAME_CHECK_ARG(!IsEmpty(exchange_address));
  FRAME_CHECK_ARG(smtp != nullptr);
  // Errors of one attempt count as not found: the next attempt follows.
  if (TryFindSmtpEmailInActiveDirectory(exchange_address, cache, smtp) == S_OK) FRAME_RETURN();
  if (search_other_profiles &&
      TryFindExchangeProfileAndGetEmailFromAddressBook(exchange_address, cache, smtp) == S_OK) {
    FRAME_RETURN();
  }
  if (TryConstructSmtpAddressFromExchangeAddress(domain, exchange_address, smtp) == S_OK) FRAME_RETURN();
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Could not find SMTP for: %s", exchange_address);
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// Works from the binary entry ID by first taking the Exchange address out of it. Other profiles
// are searched without regard to which address book is open. S_FALSE from the extraction is
// returned as it is.
HRESULT RecipientHelper::TryFindSMTPEmailFromExchangeAbEntryID(const char16_t* domain, ExchangeAddressCache* cache,
                                                               const SBinary* entry_id, char16_t** smtp) {
  FRAME_BEGIN("RecipientHelper::TryFindSMTPEmailFromExchangeAbEntryID", TRACE_CAT_SYNC);
  if (smtp != nullptr) *smtp = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(domain));
  FRAME_CHECK_ARG(entry_id != nullptr);
  FRAME_CHECK_ARG(smtp != nullptr);
  CoTaskMemStringW address;
  FRAME_CHECK_HR(TryGetExchangeAddressFromExchangeAbEntryID(entry_id, address.Receive()));
  if (frame_.result() == S_FALSE) FRAME_RETURN();
  FRAME_CHECK_HR(TryFindSMTPEmailFromExchangeEmail(domain, cache, address.get(), true, smtp));
  FRAME_RETURN();
}

// Finds the best address and name for one recipient row. The row's own columns win; then come the
// address book by entry ID and, if resolve_exchange is set, the Exchange lookups. The domain is
// required only for those, and the address book may be null.
HRESULT RecipientHelper::TryGetEmailAndDisplayForRecipient(bool resolve_exchange, const char16_t* domain,
                                                           ExchangeAddressCache* cache, IAddrBook* address_book,
                                                           const SRow* row, char16_t** email,
                                                           char16_t** display_name) {
  FRAME_BEGIN("RecipientHelper::TryGetEmailAndDisplayForRecipient", TRACE_CAT_SYNC);
  if (email != nullptr) *email = nullptr;
  if (display_name != nullptr) *display_name = nullptr;
  FRAME_CHECK_ARG(!resolve_exchange || !IsEmpty(domain));
  FRAME_CHECK_ARG(row != nullptr);
  FRAME_CHECK_ARG(email != nullptr);
  FRAME_CHECK_ARG(display_name != nullptr);
  CoTaskMemStringW candidate;
  CoTaskMemStringW book_name;
  // Not logged yet, because the later sources may still succeed.
  FRAME_CHECK_HR(TryGetSMTPEmailForRecipientRow(false, row, candidate.Receive()));
  if (frame_.result() == S_FALSE) {
    if (address_book != nullptr) {
      for (ULONG column : {kColEntryId, kColRecipientEntryId}) {
        // The second entry ID column is tried only when the first didn't lead to a valid address.
        if (IsValid(candidate) || !Has(row, column)) continue;
        CoTaskMemStringW found;
        // The result is not checked on purpose: a miss or an error leaves no valid candidate, and
        // the next source is tried.
        TryGetMailUserDetails(address_book, &row->lpProps[column].Value.bin, found.Receive(), book_name.Receive());
        FRAME_CHECK_HR(StripInto(found.get(), &candidate));
      }
      if (!IsValid(candidate) && resolve_exchange) {
        // Clears what the address book left behind, so that neither an unusable address nor its
        // name is combined with an address from another source.
        candidate.Free();
        book_name.Free();
        CoTaskMemStringW exchange;
        FRAME_CHECK_HR(TryFindExchangeEmail(row, exchange.Receive()));
        if (frame_.result() == S_OK) {
          bool has_exchange_book = false;
          FRAME_CHECK_HR(HasExchangeServiceAddreesBook(address_book, &has_exchange_book));
          CoTaskMemStringW found;
          // Other profiles are searched only when the open address book has no Exchange service of
          // its own.
          FRAME_CHECK_HR(TryFindSMTPEmailFromExchangeEmail(domain, cache, exchange.get(), !has_exchange_book,
                                                           found.Receive()));
          FRAME_CHECK_HR(StripInto(found.get(), &candidate));
        }
      }
    } else if (resolve_exchange) {
      CoTaskMemStringW exchange;
      FRAME_CHECK_HR(TryFindExchangeEmail(row, exchange.Receive()));
      if (frame_.result() == S_OK) {
        CoTaskMemStringW found;
        // Without an address book there is no Exchange provider to ask, so the other profiles are
        // always allowed here.
        FRAME_CHECK_HR(TryFindSMTPEmailFromExchangeEmail(domain, cache, exchange.get(), true, found.Receive()));
        FRAME_CHECK_HR(StripInto(found.get(), &candidate));
      }
    }
  }
  if (!IsValid(candidate)) {
    CoTaskMemStringW ignored;
    // Repeats the row lookup only for its warning, which lists the columns. Its result must be the
    // same miss as before, as the row hasn't changed.
    FRAME_CHECK_HR(TryGetSMTPEmailForRecipientRow(true, row, ignored.Receive()));
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  CoTaskMemStringW name;
  const char16_t* row_name = TextOf(row, kColDisplayName);
  // The name goes with the source of the address: the address book's name first, then the row's
  // non-empty display name, then the address itself.
  FRAME_CHECK_HR(name.Assign(book_name.Length() != 0                      ? book_name.get()
                             : (row_name != nullptr && row_name[0] != 0) ? row_name
                                                                          : candidate.get()));
  *email = candidate.Detach();
  *display_name = name.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Replaces the recipient table by one in SMTP form: read all rows, resolve them, empty the table,
// then add them back one by one in their old order. Recipients that can't be resolved are kept
// too. Flags, type and status carry over; the responsibility property only on request.
HRESULT RecipientHelper::FixRecipientTable(bool resolve_exchange, bool keep_responsibility, const char16_t* domain,
                                           ExchangeAddressCache* cache, IAddrBook* address_book, IMessage* message) {
  FRAME_BEGIN("RecipientHelper::FixRecipientTable", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(!resolve_exchange || !IsEmpty(domain));
  FRAME_CHECK_ARG(message != nullptr);
  SRowSetPtr rows;
  FRAME_CHECK_HR(GetRecipients(message, rows.Receive()));
  // Every row is resolved before the table is touched, so a failure leaves
  // the message as it was.
  struct Resolved {
    CoTaskMemStringW email;
    CoTaskMemStringW name;
  };
  std::vector<Resolved> resolved(rows.get()->cRows);
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const HRESULT hr = TryGetEmailAndDisplayForRecipient(resolve_exchange, domain, cache, address_book,
                                                         &rows.get()->aRow[i], resolved[i].email.Receive(),
                                                         resolved[i].name.Receive());
    // Both a miss and an error are marked by a null email at this index, which the second loop
    // tests. One bad recipient therefore doesn't stop the others.
    if (hr != S_OK) {
      resolved[i].email.Free();
      resolved[i].name.Free();
    }
  }
  ADRLIST empty{0, {}};
  // With flags 0, ModifyRecipients replaces the whole table by the given list, so an empty list
  // clears it. From here on, the rows in memory are this method's only copy of the recipients.
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, message->ModifyRecipients(0, &empty)));
  PerfTracer timer(TRACE_CAT_SYNC);
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    ADRLISTPtr list;
    FRAME_CHECK_HR(CreateSingleAddressList(kRecipientColumnCount, list.Receive()));
    std::vector<SPropValue> values;
    // Both binaries are plain new[] buffers without an owner. They stay null for an unresolved
    // recipient, for which the deletes below then do nothing.
    SBinary one_off{};
    SBinary search_key{};
    if (resolved[i].email.IsNull()) {
      // Kept as it was: the converter writes it as a group named after the
      // display name, so the name survives and no address is invented.
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Recipient kept without an SMTP address: %s",
                  TextOf(&row, kColDisplayName));
      for (ULONG column = 0; column < kRecipientColumnCount; ++column) {
        if (Has(&row, column) && (column != kColResponsibility || keep_responsibility)) {
          values.push_back(row.lpProps[column]);
        }
      }
    } else {
      const char16_t* email = resolved[i].email.get();
      const char16_t* name = resolved[i].name.get();
      FRAME_CHECK_HR(CreateOneOffEntryId(name, u"SMTP", email, &one_off));
      const HRESULT key_hr = CreateMailUserSearchKey(u"SMTP", email, &search_key);
      if (FAILED(key_hr)) {
        // FRAME_FAIL leaves the method, so the first buffer must be freed by hand before it.
        delete[] one_off.lpb;
        FRAME_FAIL(key_hr);
      }
      SPropValue v = Value(PR_SMTP_ADDRESS_W);
      v.Value.lpszW = const_cast<char16_t*>(email);
      values.push_back(v);
      // Only the tag changes; the value keeps pointing at the same string. The entry ID and name
      // pairs below are made in the same way.
      v.ulPropTag = PR_EMAIL_ADDRESS_W;
      values.push_back(v);
      v = Value(PR_ENTRYID);
      v.Value.bin = one_off;
      values.push_back(v);
      v.ulPropTag = PR_RECIPIENT_ENTRYID;
      values.push_back(v);
      v = Value(PR_ADDRTYPE_W);
      v.Value.lpszW = const_cast<char16_t*>(u"SMTP");
      values.push_back(v);
      v = Value(PR_DISPLAY_NAME_W);
      v.Value.lpszW = const_cast<char16_t*>(name);
      values.push_back(v);
      v.ulPropTag = PR_RECIPIENT_DISPLAY_NAME_W;
      values.push_back(v);
      // These describe the recipient's role, not its address, and are taken from the old row: a Cc
      // recipient stays Cc.
      for (ULONG column : {kColRecipientFlags, kColRecipientType, kColRecipientStatus, kColRecipientTrackStatus}) {
        if (Has(&row, column)) values.push_back(row.lpProps[column]);
      }
      if (keep_responsibility && Has(&row, kColResponsibility)) values.push_back(row.lpProps[kColResponsibility]);
      v = Value(PR_SEARCH_KEY);
      v.Value.bin = search_key;
      // A resolved recipient has at most 13 values: seven for address and name, four for role and
      // status, responsibility and the search key. That fits the 15 columns the list was created
      // for.
      values.push_back(v);
    }
    HRESULT hr = FillEntry(list.get(), values);
    if (SUCCEEDED(hr)) hr = message->ModifyRecipients(MODRECIP_ADD, list.get());
    // The buffers may go only after ModifyRecipients has read them, and they go before the check,
    // which returns on failure.
    delete[] one_off.lpb;
    delete[] search_key.lpb;
    FRAME_CHECK_HR(ReportExtendedError(&frame_, message, hr));
  }
  timer.TraceTimeTaken(u"Processed %u recipients", static_cast<unsigned>(rows.get()->cRows));
  FRAME_RETURN();
}

HRESULT RecipientHelper::TryGetSenderEmailFromInternetHeaders(IMessage* message, ULONG email_tag, char16_t** email) {
  FRAME_BEGIN("RecipientHelper::TryGetSenderEmailFromInternetHeaders", TRACE_CAT_MIGRATION);
  if (email != nullptr) *email = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(email_tag == PR_SENDER_EMAIL_ADDRESS_W || email_tag == PR_SENT_REPRESENTING_EMAIL_ADDRESS_W);
  FRAME_CHECK_ARG(email != nullptr);
  void* raw = nullptr;
  HRESULT hr = message->OpenProperty(PR_TRANSPORT_MESSAGE_HEADERS_A, &IID_IStream, 0, 0, &raw);
  if (hr == MAPI_E_NOT_FOUND) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"No internet headers found.");
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, hr));
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(raw));
  CoTaskMemStringW headers;
  FRAME_CHECK_HR(GetStringFromStream(stream.get(), headers.Receive()));
  bool found = false;
  CoTaskMemStringW value;
  // The Sender header names who actually sent the message, so it is asked only for the sender set.
  // The represented person is looked up in From directly, which is also the fallback for the
  // sender.
  if (email_tag == PR_SENDER_EMAIL_ADDRESS_W) {
    FRAME_CHECK_HR(GetHeaderFieldFromInternetHeaders(headers.get(), u"Sender", &found, value.Receive()));
    if (!found) {
      TRACE_FRAME(TRACE_LEVEL_VERBOSE,
                  u"Couldn't find '%s' header for PR_SENDER_EMAIL_ADDRESS_W, going to try getting '%s' instead.",
                  u"Sender", u"From");
    }
  }
  if (!found) FRAME_CHECK_HR(GetHeaderFieldFromInternetHeaders(headers.get(), u"From", &found, value.Receive()));
  if (!found) FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
  CoTaskMemStringA narrow;
  // ParseEmailIdFromAddress works on 8-bit text, so the value goes through the system code page
  // and back. Only the address part is kept from it.
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, value.get(), narrow.Receive()));
  CoTaskMemStringA parsed;
  FRAME_CHECK_HR(ParseEmailIdFromAddress(narrow.get(), parsed.Receive()));
  if (parsed.Length() == 0) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE,
                u"The function ParseEmailIdFromAddress returned an empty email address while parsing header: %s",
                value.get());
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  CoTaskMemStringW address;
  FRAME_CHECK_HR(MultiByteToWide(CP_ACP, parsed.get(), address.Receive()));
  // The parser just cuts out the last token, which can be any word, so the result still has to be
  // checked as an address.
  if (!IsValid(address)) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Email address '%s' obtained from header '%s', but it isn't a valid email address.",
                address.get(), value.get());
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  *email = address.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Finds name and address for one of the two sender sets. S_OK doesn't mean they were found:
// without an entry ID, or when all lookups fail, both outputs stay null, and the caller must test
// them.
HRESULT RecipientHelper::FetchSpecifiedRecipientProps(const char16_t* domain, ExchangeAddressCache* cache,
                                                      IMessage* message, IAddrBook* address_book,
                                                      const SPropTagArray* tags, char16_t** display_name,
                                                      char16_t** email) {
  FRAME_BEGIN("RecipientHelper::FetchSpecifiedRecipientProps", TRACE_CAT_SYNC);
  if (display_name != nullptr) *display_name = nullptr;
  if (email != nullptr) *email = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(domain));
  FRAME_CHECK_ARG(message != nullptr);
  // The values are read by position below, so a tag set of another length or type order is refused
  // here.
  FRAME_CHECK_ARG(tags != nullptr && tags->cValues == 4 && PROP_TYPE(tags->aulPropTag[0]) == PT_BINARY &&
                  PROP_TYPE(tags->aulPropTag[1]) == PT_UNICODE && PROP_TYPE(tags->aulPropTag[2]) == PT_UNICODE &&
                  PROP_TYPE(tags->aulPropTag[3]) == PT_UNICODE);
  FRAME_CHECK_ARG(display_name != nullptr);
  FRAME_CHECK_ARG(email != nullptr);
  ULONG count = 0;
  MAPIBufferPtr buffer;
  FRAME_CHECK_HR(ReadProperties(&frame_, message, tags, &count, &buffer));
  if (count != 4) FRAME_FAIL(E_FAIL);
  const SPropValue* values = static_cast<const SPropValue*>(buffer.get());
  // Without an entry ID the set is treated as not filled in, and the message is left alone.
  if (values[0].ulPropTag != tags->aulPropTag[0]) FRAME_RETURN();
  const SBinary& entry_id = values[0].Value.bin;
  const char16_t* own_name = values[1].ulPropTag == tags->aulPropTag[1] ? values[1].Value.lpszW : nullptr;
  const char16_t* own_type = values[2].ulPropTag == tags->aulPropTag[2] ? values[2].Value.lpszW : nullptr;
  const char16_t* own_email = values[3].ulPropTag == tags->aulPropTag[3] ? values[3].Value.lpszW : nullptr;
  CoTaskMemStringW chosen;
  CoTaskMemStringW book_name;
  FRAME_CHECK_HR(StripInto(own_email, &chosen));
  if (!IsValid(chosen)) {
    chosen.Free();
    bool done = TryGetSenderEmailFromInternetHeaders(message, values[3].ulPropTag, chosen.Receive()) == S_OK;
    // The sources go from the message's own headers to the address book and then to the Exchange
    // lookups. Only S_OK stops the search; an error counts as a miss. The address book may be
    // null.
    if (!done && address_book != nullptr) {
      done = TryGetMailUserDetails(address_book, &entry_id, chosen.Receive(), book_name.Receive()) == S_OK;
    }
    if (!done) done = TryFindSMTPEmailFromExchangeAbEntryID(domain, cache, &entry_id, chosen.Receive()) == S_OK;
    if (!done) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unable to fetch sender prop %.8x. type,email,display: '%s','%s','%s'",
                  static_cast<unsigned>(tags->aulPropTag[0]), own_type, own_email, own_name);
      // An unresolved sender is logged but is not a failure, so one such message doesn't make the
      // caller's work fail.
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
    CoTaskMemStringW stripped;
    FRAME_CHECK_HR(StripInto(chosen.get(), &stripped));
    chosen = std::move(stripped);
  }
  CoTaskMemStringW name;
  FRAME_CHECK_HR(name.Assign(own_name));
  // The message's own name wins over the address book's, the reverse of the order used for
  // recipient rows. The address is the last resort, so the name ends up non-empty whenever the
  // address is.
  if (name.Length() == 0 && book_name.Length() != 0) FRAME_CHECK_HR(name.Assign(book_name.get()));
  if (name.Length() == 0) FRAME_CHECK_HR(name.Assign(chosen.get()));
  if (chosen.Length() == 0 || name.Length() == 0) FRAME_FAIL(E_UNEXPECTED);
  *display_name = name.Detach();
  *email = chosen.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

namespace {

// The four values of a sender set in SMTP form, written in one call.
HRESULT WriteSmtpSender(IMessage* message, const SPropTagArray* tags, const char16_t* display_name,
                        const char16_t* email) {
  // The entry ID embeds the same name and address as the other three values, so it has to be made
  // anew whenever they change.
  SBinary one_off{};
  HRESULT hr = CreateOneOffEntryId(display_name, u"SMTP", email, &one_off);
  if (FAILED(hr)) return hr;
  SPropValue values[4] = {Value(tags->aulPropTag[0]), Value(tags->aulPropTag[1]), Value(tags->aulPropTag[2]),
                          Value(tags->aulPropTag[3])};
  values[0].Value.bin = one_off;
  values[1].Value.lpszW = const_cast<char16_t*>(display_name);
  values[2].Value.lpszW = const_cast<char16_t*>(u"SMTP");
  values[3].Value.lpszW = const_cast<char16_t*>(email);
  hr = message->SetProps(4, values, nullptr);
  // The value array points at this buffer, so it is freed only after SetProps, on success and
  // failure alike.
  delete[] one_off.lpb;
  return hr;
}

// Fills in a sender set from the given address and name where the message's own values don't
// suffice. The function name is passed in so that the frame carries the name of the public method.
HRESULT EnsureProps(const char* function, const SPropTagArray* tags, const char16_t* email,
                    const char16_t* display_name, IMessage* message) {
  FRAME_BEGIN(function, TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(!IsEmpty(email));
  FRAME_CHECK_ARG(!IsEmpty(display_name));
  FRAME_CHECK_ARG(message != nullptr);
  ULONG count = 0;
  MAPIBufferPtr buffer;
  FRAME_CHECK_HR(ReadProperties(&frame_, message, tags, &count, &buffer));
  if (count != 4) FRAME_FAIL(E_FAIL);
  const SPropValue* values = static_cast<const SPropValue*>(buffer.get());
  bool present[4];
  // ReadProperties gives one value per requested tag, and a missing property shows as a tag that
  // differs from the requested one.
  for (int i = 0; i < 4; ++i) present[i] = values[i].ulPropTag == tags->aulPropTag[i];
  const char16_t* own_name = present[1] ? values[1].Value.lpszW : nullptr;
  const char16_t* own_type = present[2] ? values[2].Value.lpszW : nullptr;
  const char16_t* own_email = present[3] ? values[3].Value.lpszW : nullptr;
  // A complete set is left alone if it is of another type with a non-empty address, such as
  // Exchange, or of type SMTP with a valid address. Anything else is rewritten.
  if (present[0] && present[1] && present[2] && present[3]) {
    const bool smtp_type = std::u16string_view(own_type) == u"SMTP";
    if (!smtp_type && !IsEmpty(own_email)) FRAME_RETURN();
    if (smtp_type && IsValidEmailAddress(own_email)) FRAME_RETURN();
  }
  const char16_t* name = !IsEmpty(own_name) ? own_name : display_name;
  // Usable parts of the old set survive: a message with the name "Ann" but no address keeps "Ann"
  // and gets the given address.
  const char16_t* address = !IsEmpty(own_email) && IsValidEmailAddress(own_email) ? own_email : email;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, WriteSmtpSender(message, tags, name, address)));
  FRAME_RETURN();
}

}  // namespace

// Resolves one sender set and writes it back in SMTP form. When FetchSpecifiedRecipientProps gives
// no name or address, the message stays unchanged and the result is still a success.
HRESULT RecipientHelper::FixSpecifiedRecipientProps(const char16_t* domain, ExchangeAddressCache* cache,
                                                    IMessage* message, const SPropTagArray* tags,
                                                    IAddrBook* address_book) {
  FRAME_BEGIN("RecipientHelper::FixSpecifiedRecipientProps", TRACE_CAT_SYNC);
  CoTaskMemStringW name;
  CoTaskMemStringW email;
  FRAME_CHECK_HR(
      FetchSpecifiedRecipientProps(domain, cache, message, address_book, tags, name.Receive(), email.Receive()));
  if (name.Length() == 0 || email.Length() == 0) FRAME_RETURN();
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, WriteSmtpSender(message, tags, name.get(), email.get())));
  FRAME_RETURN();
}

// Treats the sender first and then the represented sender. A failure in the first set ends the
// method before the second is touched. An address book is required here, although the steps below
// it accept null.
HRESULT RecipientHelper::FixRecipientProps(const char16_t* domain, ExchangeAddressCache* cache,
                                           IAddrBook* address_book, IMessage* message) {
  FRAME_BEGIN("RecipientHelper::FixRecipientProps", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(!IsEmpty(domain));
  FRAME_CHECK_ARG(address_book != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_HR(FixSpecifiedRecipientProps(domain, cache, message, SenderTagSet(), address_book));
  FRAME_CHECK_HR(FixSpecifiedRecipientProps(domain, cache, message, SentRepresentingTagSet(), address_book));
  FRAME_RETURN();
}

// Unlike FixRecipientProps, this and the next method do no lookups: the caller supplies the
// fallback address and name, and neither may be empty.
HRESULT RecipientHelper::EnsureSenderProps(const char16_t* email, const char16_t* display_name, IMessage* message) {
  return EnsureProps("RecipientHelper::EnsureSenderProps", SenderTagSet(), email, display_name, message);
}

HRESULT RecipientHelper::EnsureSentRepresentingProps(const char16_t* email, const char16_t* display_name,
                                                     IMessage* message) {
  return EnsureProps("RecipientHelper::EnsureSentRepresentingProps", SentRepresentingTagSet(), email, display_name,
                     message);
}
