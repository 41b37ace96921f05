/*
 * Builds and reads the flat byte blobs that identify address book objects, and looks for the
 * Exchange container in a live address book. The builders append their fields in order to a
 * ByteBuffer and hand the bytes over through DetachInto only after the last append has worked, so
 * a failed call leaves an empty SBinary. The readers clear their outputs first, then check the
 * same layouts field by field. Both layouts open with a zero word and a provider UID; the one-off
 * shape has its text after 24 bytes, the Exchange shape after 28.
 */
#include "mapi_utilities/address_book_provider/ab_helpers.h"

#include <cstring>

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi_utilities/mapi_restriction.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/byte_reader.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"

// The extern declarations in the header give these arrays external linkage. Without that include,
// const at namespace scope would keep them local to this file and other users would fail to link.
const BYTE kOneOffProviderUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                     0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
const BYTE kExchangeAbProviderUid[16] = {0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A,
                                         0xB4, 0xB9, 0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82};
const BYTE kContabProviderUid[16] = {0xFD, 0x42, 0xAA, 0x0A, 0x18, 0xC7, 0x1A, 0x10,
                                     0xE8, 0x85, 0x0B, 0x65, 0x1C, 0x24, 0x00, 0x00};

namespace {

// A zero word, the 16-byte UID and a flags word make 4 + 16 + 4 = 24. The Exchange form has a
// version and a type word in place of the flags, so 4 + 16 + 4 + 4 = 28.
constexpr uint32_t kOneOffHeaderSize = 24;
constexpr uint32_t kExchangeAbHeaderSize = 28;
// The flags sit in the upper half of the word: 0x8000 | 0x0001 = 0x8001, shifted to 0x80010000.
// ParseOneOffEntryId shifts back before it tests the Unicode bit.
constexpr ULONG kOneOffFlagsWord = (MAPI_ONE_OFF_UNICODE | MAPI_ONE_OFF_NO_RICH_INFO) << 16;

// Works byte by byte, so neither the alignment of p nor the byte order of the host matters. The
// caller must have checked that four bytes are readable.
ULONG ReadLe32(const BYTE* p) {
  return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
         static_cast<ULONG>(p[3]) << 24;
}

void DetachInto(ByteBuffer* buffer, SBinary* out) {
  BYTE* data = nullptr;
  uint32_t size = 0;
  buffer->Detach(&data, &size);
  out->cb = size;
  out->lpb = data;
}

// One UTF-16 string and its zero terminator.
HRESULT ReadWideField(ByteReader* reader, CoTaskMemStringW* text) {
  HRESULT hr = reader->ReadWideString(text->Receive());
  if (FAILED(hr)) return hr;
  // Starts non-zero so that only a zero taken from the blob can pass as the terminator.
  uint16_t terminator = 1;
  hr = reader->ReadUInt16(&terminator);
  if (FAILED(hr)) return E_FAIL;
  return terminator == 0 ? S_OK : E_FAIL;
}

// One 8-bit Windows-1252 string up to its zero byte, as UTF-16.
HRESULT ReadNarrowField(ByteReader* reader, CoTaskMemStringW* text) {
  const BYTE* bytes = nullptr;
  uint32_t length = 0;
  // Advances a byte at a time and keeps the address of the first, since the text lies contiguously
  // in the blob. For "SMTP" and its zero, length ends at 4 and the reader stands just past the
  // zero, at the next field.
  for (;;) {
    const BYTE* next = nullptr;
    if (FAILED(reader->ReadBytes(1, &next))) return E_FAIL;  // no terminator
    if (bytes == nullptr) bytes = next;
    if (*next == 0) break;
    ++length;
  }
  std::u16string wide;
  HRESULT hr = CodePageToUtf16(CP_WINDOWS_1252, std::string_view(reinterpret_cast<const char*>(bytes), length), &wide);
  if (FAILED(hr)) return hr;
  // The count includes the zero that c_str() guarantees, so it is 1 even for an empty field.
  return text->AssignN(wide.c_str(), static_cast<unsigned>(wide.size() + 1));
}

}  // namespace

// Writes the header and three zero-terminated UTF-16 strings. With no display name, type "SMTP"
// and a three-character address this gives 24 + 2 + 10 + 8 = 44 bytes. ParseOneOffEntryId reads
// the result back only when the UID is the one-off or the Exchange one.
HRESULT CreateProviderOneOffEntryId(const BYTE* provider_uid, const char16_t* display_name,
                                    const char16_t* address_type, const char16_t* address, SBinary* out) {
  FRAME_BEGIN("CreateProviderOneOffEntryId", TRACE_CAT_ADDRESS_BOOK);
  if (out != nullptr) *out = SBinary{0, nullptr};
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(provider_uid != nullptr);
  FRAME_CHECK_ARG(!IsEmpty(address_type));
  FRAME_CHECK_ARG(!IsEmpty(address));
  ByteBuffer buffer;
  FRAME_CHECK_HR(buffer.AppendUInt32(0));
  FRAME_CHECK_HR(buffer.Append(provider_uid, 16));
  FRAME_CHECK_HR(buffer.AppendUInt32(kOneOffFlagsWord));
  FRAME_CHECK_HR(buffer.AppendWideString(display_name != nullptr ? display_name : u"", true));
  FRAME_CHECK_HR(buffer.AppendWideString(address_type, true));
  FRAME_CHECK_HR(buffer.AppendWideString(address, true));
  DetachInto(&buffer, out);
  FRAME_RETURN();
}

HRESULT CreateOneOffEntryId(const char16_t* display_name, const char16_t* address_type, const char16_t* address,
                            SBinary* out) {
  return CreateProviderOneOffEntryId(kOneOffProviderUid, display_name, address_type, address, out);
}

// Differs from a one-off id in the UID alone. TryGetExchangeAddressFromExchangeAbEntryID answers
// S_FALSE for it, because the flags word stands where that function expects version 1.
HRESULT CreateAddressBookEntryId(const char16_t* display_name, const char16_t* address_type,
                                 const char16_t* address, SBinary* out) {
  return CreateProviderOneOffEntryId(kExchangeAbProviderUid, display_name, address_type, address, out);
}

HRESULT ParseOneOffEntryId(const SBinary* entry_id, char16_t** display_name, char16_t** address_type,
                           char16_t** address) {
  FRAME_BEGIN("ParseOneOffEntryId", TRACE_CAT_ADDRESS_BOOK | TRACE_CAT_NO_ASSERT);
  if (display_name != nullptr) *display_name = nullptr;
  if (address_type != nullptr) *address_type = nullptr;
  if (address != nullptr) *address = nullptr;
  FRAME_CHECK_ARG(entry_id != nullptr && display_name != nullptr && address_type != nullptr && address != nullptr);
  // At least one byte must follow the header; the field readers below find out whether the text is
  // complete.
  if (entry_id->cb <= kOneOffHeaderSize || entry_id->lpb == nullptr) FRAME_FAIL_NO_ASSERT(E_FAIL);
  ByteReader reader;
  FRAME_CHECK_HR_NO_ASSERT(reader.Attach(entry_id->lpb, entry_id->cb));
  FRAME_CHECK_HR_NO_ASSERT(reader.Skip(4));
  bool one_off = false;
  bool exchange = false;
  // Matching does not move the reader, so both UIDs are compared at the same offset and the 16
  // bytes are skipped once afterwards.
  FRAME_CHECK_HR_NO_ASSERT(reader.MatchesAt(kOneOffProviderUid, 16, &one_off));
  FRAME_CHECK_HR_NO_ASSERT(reader.MatchesAt(kExchangeAbProviderUid, 16, &exchange));
  if (!one_off && !exchange) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR_NO_ASSERT(reader.Skip(16));
  uint32_t flags_word = 0;
  FRAME_CHECK_HR_NO_ASSERT(reader.ReadUInt32(&flags_word));
  const bool unicode = ((flags_word >> 16) & MAPI_ONE_OFF_UNICODE) != 0;
  CoTaskMemStringW texts[3];
  for (CoTaskMemStringW& text : texts) {
    const HRESULT hr = unicode ? ReadWideField(&reader, &text) : ReadNarrowField(&reader, &text);
    // Running out of memory is kept apart from malformed bytes, so a caller can tell a bad id from
    // a failed allocation.
    if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr == E_OUTOFMEMORY ? hr : E_FAIL);
    // An empty field (a display name written as its terminator alone) comes
    // back as an empty text, never as no text.
    if (text.IsNull()) FRAME_CHECK_HR(text.AppendChar(0));
  }
  // Bytes left after the third string mean another format. The outputs are set only past this
  // point, so the caller gets all three strings or none.
  if (reader.GetRemaining() != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  *display_name = texts[0].Detach();
  *address_type = texts[1].Detach();
  *address = texts[2].Detach();
  FRAME_RETURN();
}

// Joins type and address in upper case, so spellings that differ only in case give the same key.
// "smtp" and "joe" become "SMTP:JOE" plus a zero, 9 bytes.
HRESULT CreateMailUserSearchKey(const char16_t* address_type, const char16_t* address, SBinary* out) {
  FRAME_BEGIN("CreateMailUserSearchKey", TRACE_CAT_ADDRESS_BOOK);
  if (out != nullptr) *out = SBinary{0, nullptr};
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(!IsEmpty(address_type));
  FRAME_CHECK_ARG(!IsEmpty(address));
  CoTaskMemStringW upper_type;
  CoTaskMemStringW upper_address;
  FRAME_CHECK_HR(ToUpperCase(address_type, upper_type.Receive()));
  FRAME_CHECK_HR(ToUpperCase(address, upper_address.Receive()));
  std::string narrow_type;
  std::string narrow_address;
  FRAME_CHECK_HR(Utf16ToCodePage(CP_ACP, upper_type.get(), &narrow_type));
  FRAME_CHECK_HR(Utf16ToCodePage(CP_ACP, upper_address.get(), &narrow_address));
  ByteBuffer buffer;
  FRAME_CHECK_HR(buffer.AppendString(narrow_type.c_str()));
  FRAME_CHECK_HR(buffer.AppendUInt8(':'));
  FRAME_CHECK_HR(buffer.AppendString(narrow_address.c_str()));
  FRAME_CHECK_HR(buffer.AppendUInt8(0));
  DetachInto(&buffer, out);
  FRAME_RETURN();
}

HRESULT CreateExchangeABEntryID(const char16_t* exchange_address, bool distribution_list, SBinary* out) {
  FRAME_BEGIN("CreateExchangeABEntryID", TRACE_CAT_ADDRESS_BOOK);
  if (out != nullptr) *out = SBinary{0, nullptr};
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(!IsEmpty(exchange_address));
  std::string narrow;
  FRAME_CHECK_HR(Utf16ToCodePage(CP_ACP, exchange_address, &narrow));
  ByteBuffer buffer;
  FRAME_CHECK_HR(buffer.AppendUInt32(0));
  FRAME_CHECK_HR(buffer.Append(kExchangeAbProviderUid, 16));
  FRAME_CHECK_HR(buffer.AppendUInt32(1));
  // The type word is 1 for a distribution list and 0 for a mail user; the reader below refuses
  // larger values.
  FRAME_CHECK_HR(buffer.AppendUInt32(distribution_list ? 1 : 0));
  FRAME_CHECK_HR(buffer.AppendString(narrow.c_str()));
  FRAME_CHECK_HR(buffer.AppendUInt8(0));
  DetachInto(&buffer, out);
  FRAME_RETURN();
}

HRESULT TryGetExchangeAddressFromExchangeAbEntryID(const SBinary* entry_id, char16_t** exchange_address) {
  FRAME_BEGIN("TryGetExchangeAddressFromExchangeAbEntryID", TRACE_CAT_ADDRESS_BOOK);
  if (exchange_address != nullptr) *exchange_address = nullptr;
  FRAME_CHECK_ARG(entry_id != nullptr && exchange_address != nullptr);
  // The minimum of 32 keeps the fixed reads up to offset 27 in bounds and leaves four bytes for
  // text and its zero. S_FALSE is a success code, so callers must test for it and not just for
  // failure.
  if (entry_id->cb < 32 || entry_id->lpb == nullptr) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  const BYTE* bytes = entry_id->lpb;
  const ULONG flags = ReadLe32(bytes);
  const ULONG version = ReadLe32(bytes + 20);
  const ULONG type = ReadLe32(bytes + 24);
  const BYTE* text = bytes + kExchangeAbHeaderSize;
  // The search is bounded by cb, which lets the conversion below treat the text as a C string.
  // Bytes after the first zero are ignored.
  const void* terminator = std::memchr(text, 0, entry_id->cb - kExchangeAbHeaderSize);
  if (flags != 0 || version != 1 || std::memcmp(bytes + 4, kExchangeAbProviderUid, 16) != 0 || type > 1 ||
      terminator == nullptr || terminator == text) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  std::u16string wide;
  FRAME_CHECK_HR(CodePageToUtf16(CP_ACP, reinterpret_cast<const char*>(text), &wide));
  CoTaskMemStringW result;
  FRAME_CHECK_HR(result.Assign(wide.c_str()));
  *exchange_address = result.Detach();
  FRAME_RETURN();
}

HRESULT HasExchangeServiceAddreesBook(IAddrBook* address_book, bool* has) {
  FRAME_BEGIN("HasExchangeServiceAddreesBook", TRACE_CAT_ADDRESS_BOOK);
  if (has != nullptr) *has = false;
  FRAME_CHECK_ARG(address_book != nullptr && has != nullptr);
  ULONG type = 0;
  IUnknown* root_raw = nullptr;
  // A zero-length entry id opens the root container of the address book, which is why the result
  // can be cast to a container.
  FRAME_CHECK_HR(address_book->OpenEntry(0, nullptr, nullptr, 0, &type, &root_raw));
  RefPtr<IMAPIContainer> root(static_cast<IMAPIContainer*>(root_raw));
  IMAPITable* table_raw = nullptr;
  FRAME_CHECK_HR(root->GetHierarchyTable(0, &table_raw));
  RefPtr<IMAPITable> table(table_raw);
  BinaryRestriction restriction;
  FRAME_CHECK_HR(restriction.Initialize(PR_AB_PROVIDER_ID, sizeof(kExchangeAbProviderUid), kExchangeAbProviderUid));
  const HRESULT found = table->FindRow(restriction.Get(), BOOKMARK_BEGINNING, 0);
  // A missing row is a normal answer and leaves *has false; other failures are returned as errors.
  if (found == MAPI_E_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(found);
  *has = true;
  FRAME_RETURN();
}
