/*
 * Builds and reads the binary global object id of a meeting and converts it to and from a text
 * UID. A helper is filled once, from a UID, a message, raw bytes or a fresh GUID; these
 * initialisers refuse a helper that is already used. They set id_bytes_ and uid_, and the Write
 * and Get methods afterwards only read them. The data at the end of the id either wraps a foreign
 * UID behind the vCal marker or is Outlook's own. The four bytes of instance date tell one
 * occurrence from its series, and a clean id has them zeroed.
 */
#include "sync/calendar/global_object_id_helper.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "platform/code_page.h"
#include "platform/guid.h"
#include "platform/machine_time_zone.h"
#include "platform/system_time.h"
#include "platform/task_memory.h"
#include "platform/time_zone_information.h"
#include "platform/wide_text.h"
#include "utilities/core/alphabet_encoder.h"
#include "utilities/core/byte_reader.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"
#include "vorlix/transport/service_url.h"

namespace {

// Byte layout: class id in 0 to 15, instance date in 16 to 19, then a time and zeros up to 35,
// data size in 36 to 39, data from 40. In the vCal form the 12-byte marker fills 40 to 51, which
// puts the UID text at 52.
constexpr uint32_t kInstanceDateOffset = 16;
constexpr uint32_t kInstanceDateEnd = 20;
constexpr uint32_t kDataSizeOffset = 36;
constexpr uint32_t kDataOffset = 40;
constexpr uint32_t kVCalUidOffset = 52;
// "vCal-Uid" and the version 1, at the start of the data of the vCal form.
constexpr BYTE kVCalMarker[12] = {'v', 'C', 'a', 'l', '-', 'U', 'i', 'd', 0x01, 0x00, 0x00, 0x00};
// The data of the ids made here starts with these bytes; a GUID follows.
constexpr BYTE kOutlookUidTag[4] = {0x3F, 0xC5, 0x1D, 0xF2};
constexpr uint32_t kOutlookUidDataSize = 20;
constexpr BYTE kZeros[20] = {};

// A UID no calendar can tell apart: fewer than two characters, or only
// control characters and blanks.
bool IsTooShortOrBlank(const char16_t* uid, size_t length) {
  if (length < 2) return true;
  return std::all_of(uid, uid + length, [](char16_t c) { return c >= 1 && c <= 32; });
}

bool IsBase32HexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'v'); }

// The UID of a vCal-form id (is_vcal true), or is_vcal false for data of
// the Outlook form; E_FAIL for an id cut off inside the vCal marker. The id
// has at least kDataOffset bytes.
HRESULT ReadVCalUid(const BYTE* id, uint32_t count, bool* is_vcal, std::u16string* uid) {
  *is_vcal = false;
  uid->clear();
  ByteReader reader;
  uint32_t size = 0;
  HRESULT hr = reader.Attach(id, count);
  if (SUCCEEDED(hr)) hr = reader.Skip(kDataSizeOffset);
  if (SUCCEEDED(hr)) hr = reader.ReadUInt32(&size);
  if (FAILED(hr)) return hr;
  // A data size no larger than the marker leaves no room for text, so the id is treated as the
  // Outlook form.
  if (size <= sizeof(kVCalMarker)) return S_OK;
  // An id cut off inside the marker is compared as far as it goes: with 45 bytes, the five bytes
  // 40 to 44 are tested. If they match, the check against kVCalUidOffset turns the fragment into
  // E_FAIL instead of letting it pass as an Outlook id.
  const uint32_t present = std::min<uint32_t>(count - kDataOffset, sizeof(kVCalMarker));
  if (present == 0 || std::memcmp(id + kDataOffset, kVCalMarker, present) != 0) return S_OK;
  if (count < kVCalUidOffset) return E_FAIL;
  *is_vcal = true;
  // Up to the first zero byte, within the stated size and the bytes there are.
  const uint32_t limit = std::min(size - static_cast<uint32_t>(sizeof(kVCalMarker)), count - kVCalUidOffset);
  // The text need not end in a zero byte. The limit keeps strnlen inside the id when the stated
  // size is larger than the bytes that arrived.
  const char* text = reinterpret_cast<const char*>(id + kVCalUidOffset);
  *uid = Utf8ToUtf16(std::string_view(text, strnlen(text, limit)));
  return S_OK;
}

// The machine's local wall-clock time at a UTC instant, from the machine's
// zone rule of the current year.
HRESULT MachineLocalTime(const FILETIME& utc, FILETIME* local) {
  MachineTimeZone zone;
  if (FAILED(GetMachineTimeZone(&zone))) return FileTimeToLocalFileTime(&utc, local);
  SYSTEMTIME utc_fields{};
  HRESULT hr = FileTimeToSystemTime(&utc, &utc_fields);
  if (FAILED(hr)) return hr;
  SYSTEMTIME local_fields{};
  if (FAILED(hr = SystemTimeToTzSpecificLocalTime(&zone.rule, &utc_fields, &local_fields))) return hr;
  FILETIME whole{};
  if (FAILED(hr = SystemTimeToFileTime(&local_fields, &whole))) return hr;
  // The fields hold whole milliseconds; the ticks below them carry over.
  *local = TicksToFileTime(FileTimeToTicks(whole) + FileTimeToTicks(utc) % kTicksPerMillisecond);
  return S_OK;
}

// Appends the id with the appended copy's instance date zeroed, wherever the
// output's content ends.
HRESULT AppendCleanCopy(const ByteBuffer& id, ByteBuffer* out) {
  // The output may already hold content, so the date's offset counts from where this copy starts:
  // appended after 10 bytes, the zeros go to 26 through 29.
  const uint32_t start = out->GetSize();
  HRESULT hr = out->Append(id.GetData(), id.GetSize());
  if (FAILED(hr)) return hr;
  return out->OverwriteAt(start + kInstanceDateOffset, kZeros, kInstanceDateEnd - kInstanceDateOffset);
}

HRESULT DetachCopy(const char16_t* text, char16_t** out) {
  CoTaskMemStringW copy;
  const HRESULT hr = copy.Assign(text);
  if (FAILED(hr)) return hr;
  *out = copy.Detach();
  return S_OK;
}

}  // namespace

// Takes one of two routes: a UID that is itself the hex of a global id is decoded back to bytes,
// and any other text is wrapped in the vCal form. The text is kept as given in both cases. An
// instance date must be date-only; it goes into the bytes but not into the text.
HRESULT GlobalObjectIdHelper::Initialize(const char16_t* uid, const DateTime* instance_date) {
  FRAME_BEGIN("GlobalObjectIdHelper::Initialize", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(uid != nullptr && uid[0] != 0);
  const bool has_date = instance_date != nullptr && !instance_date->unset();
  FRAME_CHECK_ARG(!has_date || instance_date->kind() == DateTime::kDateOnly);
  if (IsUsed()) FRAME_FAIL(E_FAIL);
  size_t length = 0;
  FRAME_CHECK_HR(WideLengthBounded(uid, kMaxStringLength, &length));
  // A poor UID is only reported here, and the initialisation goes on with it.
  if (IsTooShortOrBlank(uid, length)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Too short (%I64u) or whitespace UID '%s'", static_cast<uint64_t>(length), uid);
  }
  bool encoded = false;
  FRAME_CHECK_HR(IsEncodedGlobalId(uid, &encoded));
  if (encoded) {
    FRAME_CHECK_HR(id_bytes_.AppendHexString(uid));
  } else {
    FRAME_CHECK_HR(WriteThirdPartyCleanGlobalId(&id_bytes_, uid));
  }
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  // Read before the new date is written, because a hex UID can bring a date of its own along.
  // Without an instance_date argument that date stays in the bytes.
  FRAME_CHECK_HR(GetInstanceDate(&year, &month, &day));
  if (year != 0 || month != 0 || day != 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"VCal UID is not clean and has instance date. UID = %s", uid);
  }
  FRAME_CHECK_HR(uid_.Assign(uid));
  if (has_date) {
    SYSTEMTIME date{};
    FRAME_CHECK_HR(instance_date->GetSYSTEMTIME(&date));
    FRAME_CHECK_HR(SetInstanceDate(&id_bytes_, date.wYear, static_cast<uint8_t>(date.wMonth),
                                   static_cast<uint8_t>(date.wDay)));
  }
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::TryInitializeFromMessage(IMessage* message, CalendarNamedPropTags* tags) {
  FRAME_BEGIN("GlobalObjectIdHelper::TryInitializeFromMessage", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  if (IsUsed()) FRAME_FAIL(E_FAIL);
  MAPIBufferPtr holder;
  // The full id comes first because it can carry an instance date; the clean id is the fallback
  // for items that have only that one.
  HRESULT hr = ReadOneProperty(&frame_, message, tags->PR_MEETING_GLOBAL_OBJECT_ID, &holder);
  if (hr == MAPI_E_NOT_FOUND) hr = ReadOneProperty(&frame_, message, tags->PR_MEETING_CLEAN_GLOBAL_OBJECT_ID, &holder);
  if (hr == MAPI_E_NOT_FOUND) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(hr);
  const auto* value = static_cast<const SPropValue*>(holder.get());
  if (PROP_TYPE(value->ulPropTag) != PT_BINARY) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(TryInitializeFromOutlookBinary(value->Value.bin.lpb, value->Value.bin.cb));
  FRAME_RETURN();
}

// Keeps the bytes as they are, instance date included, and derives the UID from them: the wrapped
// text for the vCal form, else the hex of the id with its date zeroed.
HRESULT GlobalObjectIdHelper::TryInitializeFromOutlookBinary(const BYTE* bytes, uint32_t count) {
  FRAME_BEGIN("GlobalObjectIdHelper::TryInitializeFromOutlookBinary", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(bytes != nullptr);
  FRAME_CHECK_ARG(count != 0);
  if (IsUsed()) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(id_bytes_.Append(bytes, count));
  if (count < kDataOffset) FRAME_FAIL(E_FAIL);
  bool is_vcal = false;
  std::u16string vcal_uid;
  FRAME_CHECK_HR(ReadVCalUid(id_bytes_.GetData(), count, &is_vcal, &vcal_uid));
  if (is_vcal) {
    if (IsTooShortOrBlank(vcal_uid.c_str(), vcal_uid.size())) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Event with empty UID '%s' of length %d", vcal_uid.c_str(),
                  static_cast<int>(vcal_uid.size()));
      // Nothing usable was read: the helper stays free for another initialiser.
      id_bytes_.Detach(nullptr, nullptr);
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
    FRAME_CHECK_HR(uid_.Assign(vcal_uid.c_str()));
    FRAME_RETURN();
  }
  // The date is zeroed before the hex is made, so that ids which differ only in their instance
  // date lead to the same UID.
  ByteBuffer clean;
  FRAME_CHECK_HR(AppendCleanCopy(id_bytes_, &clean));
  CoTaskMemStringW hex;
  FRAME_CHECK_HR(hex.AppendHex(clean.GetData(), clean.GetSize()));
  uid_ = std::move(hex);
  FRAME_RETURN();
}

// Assembles a 60-byte id in layout order: 16 bytes of class id, 4 of date, 8 of time, 8 of zeros,
// 4 of size and 20 of data, which are the tag and the GUID. The UID is the hex of it, 120
// characters. The date stays zero, so IsClean answers true for the new id.
HRESULT GlobalObjectIdHelper::CreateNewOutlookUid() {
  FRAME_BEGIN("GlobalObjectIdHelper::CreateNewOutlookUid", TRACE_CAT_CALENDAR);
  if (IsUsed()) FRAME_FAIL(E_UNEXPECTED);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  FILETIME local{};
  FRAME_CHECK_HR(MachineLocalTime(now, &local));
  GUID guid{};
  FRAME_CHECK_HR(CoCreateGuid(&guid));
  uint8_t guid_bytes[16];
  GuidToBytes(guid, guid_bytes);
  FRAME_CHECK_HR(id_bytes_.Append(kGlobalObjectIdClassId, sizeof(kGlobalObjectIdClassId)));
  FRAME_CHECK_HR(id_bytes_.Append(kZeros, kInstanceDateEnd - kInstanceDateOffset));
  FRAME_CHECK_HR(id_bytes_.AppendUInt32(local.dwLowDateTime));
  FRAME_CHECK_HR(id_bytes_.AppendUInt32(local.dwHighDateTime));
  FRAME_CHECK_HR(id_bytes_.Append(kZeros, 8));
  FRAME_CHECK_HR(id_bytes_.AppendUInt32(kOutlookUidDataSize));
  FRAME_CHECK_HR(id_bytes_.Append(kOutlookUidTag, sizeof(kOutlookUidTag)));
  FRAME_CHECK_HR(id_bytes_.Append(guid_bytes, sizeof(guid_bytes)));
  FRAME_CHECK_HR(uid_.AppendHex(id_bytes_.GetData(), id_bytes_.GetSize()));
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::WriteGlobalId(ByteBuffer* out) const {
  FRAME_BEGIN("GlobalObjectIdHelper::WriteGlobalId", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(out != nullptr);
  if (!IsInitialized()) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(out->Append(id_bytes_.GetData(), id_bytes_.GetSize()));
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::WriteCleanGlobalId(ByteBuffer* out) const {
  FRAME_BEGIN("GlobalObjectIdHelper::WriteCleanGlobalId", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(out != nullptr);
  if (!IsInitialized()) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(AppendCleanCopy(id_bytes_, out));
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::WriteGlobalIdHex(char16_t** out) const {
  FRAME_BEGIN("GlobalObjectIdHelper::WriteGlobalIdHex", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  if (!IsInitialized()) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW hex;
  FRAME_CHECK_HR(hex.AppendHex(id_bytes_.GetData(), id_bytes_.GetSize()));
  *out = hex.Detach();
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::GetVCalUid(char16_t** out) const {
  FRAME_BEGIN("GlobalObjectIdHelper::GetVCalUid", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  if (!IsInitialized()) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(DetachCopy(uid_.get(), out));
  FRAME_RETURN();
}

// Turns the UID into an event id in one of two ways. A UID made of an id and the service's suffix
// gives back that id; any other UID is encoded as a whole.
HRESULT GlobalObjectIdHelper::GetVCalEventId(char16_t** out) const {
  FRAME_BEGIN("GlobalObjectIdHelper::GetVCalEventId", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW uid;
  FRAME_CHECK_HR(GetVCalUid(uid.Receive()));
  bool is_vcal = false;
  CoTaskMemStringW event_id;
  FRAME_CHECK_HR(IsOriginallyVCalUid(uid.get(), &is_vcal, event_id.Receive()));
  if (!is_vcal) {
    // "_" and the base32hex of the UTF-8 bytes, which no id of the service has.
    const std::string utf8 = Utf16ToUtf8(uid.get());
    if (utf8.size() >= ByteBuffer::kLimit) FRAME_FAIL(E_INVALIDARG);
    char* encoded = nullptr;
    FRAME_CHECK_HR(Base32HexEncoder().Encode(reinterpret_cast<const BYTE*>(utf8.data()),
                                             static_cast<uint32_t>(utf8.size()), &encoded));
    const std::u16string text = u"_" + Utf8ToUtf16(encoded);
    CoTaskMemFree(encoded);
    FRAME_CHECK_HR(event_id.Assign(text.c_str()));
  }
  *out = event_id.Detach();
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::GetInstanceDate(uint16_t* year, uint8_t* month, uint8_t* day) const {
  FRAME_BEGIN("GlobalObjectIdHelper::GetInstanceDate", TRACE_CAT_CALENDAR);
  if (year != nullptr) *year = 0;
  if (month != nullptr) *month = 0;
  if (day != nullptr) *day = 0;
  FRAME_CHECK_ARG(year != nullptr);
  FRAME_CHECK_ARG(month != nullptr);
  FRAME_CHECK_ARG(day != nullptr);
  if (id_bytes_.GetSize() <= kInstanceDateEnd) FRAME_FAIL(E_FAIL);
  // The year is stored high byte first: the bytes 07 E8 03 0F give 0x07E8 = 2024, month 3, day 15.
  // Four zeros mean that the id has no instance date.
  const BYTE* date = id_bytes_.GetData() + kInstanceDateOffset;
  *year = static_cast<uint16_t>(date[0] << 8 | date[1]);
  *month = date[2];
  *day = date[3];
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::GetInstanceDateAsDateTime(DateTime* out) const {
  FRAME_BEGIN("GlobalObjectIdHelper::GetInstanceDateAsDateTime", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(out != nullptr);
  out->Reset();
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  FRAME_CHECK_HR(GetInstanceDate(&year, &month, &day));
  SYSTEMTIME date{};
  date.wYear = year;
  date.wMonth = month;
  date.wDay = day;
  FRAME_CHECK_HR(out->SetDateSYSTEMTIME(date));
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::IsClean(bool* clean) const {
  FRAME_BEGIN("GlobalObjectIdHelper::IsClean", TRACE_CAT_CALENDAR);
  if (clean != nullptr) *clean = false;
  FRAME_CHECK_ARG(clean != nullptr);
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  FRAME_CHECK_HR(GetInstanceDate(&year, &month, &day));
  *clean = year == 0 && month == 0 && day == 0;
  FRAME_RETURN();
}

// Decides by form alone: only hex digits, an even length of at least 82, and the class id in
// front. 82 digits are 41 bytes, one more than the 40 before the data, so an id that passes has at
// least one data byte. A text that is no such id gives S_OK with false, not an error.
HRESULT GlobalObjectIdHelper::IsEncodedGlobalId(const char16_t* text, bool* encoded) {
  FRAME_BEGIN("GlobalObjectIdHelper::IsEncodedGlobalId", TRACE_CAT_CALENDAR);
  if (encoded != nullptr) *encoded = false;
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(encoded != nullptr);
  size_t length = 0;
  while (text[length] != 0) {
    if (HexDigitValue(text[length]) < 0) FRAME_RETURN();
    ++length;
  }
  if (length < 82 || length % 2 != 0) FRAME_RETURN();
  for (size_t i = 0; i < sizeof(kGlobalObjectIdClassId); ++i) {
    const int byte = HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]);
    if (byte != kGlobalObjectIdClassId[i]) FRAME_RETURN();
  }
  *encoded = true;
  FRAME_RETURN();
}

// Recognises a UID made of an id and the service's suffix. The scan takes the longest run of
// base32hex digits and the whole rest must equal the suffix, so a match relies on the suffix
// starting with a character outside 0 to 9 and a to v.
HRESULT GlobalObjectIdHelper::IsOriginallyVCalUid(const char16_t* uid, bool* is_vcal, char16_t** event_id) {
  FRAME_BEGIN("GlobalObjectIdHelper::IsOriginallyVCalUid", TRACE_CAT_CALENDAR);
  if (is_vcal != nullptr) *is_vcal = false;
  if (event_id != nullptr) *event_id = nullptr;
  FRAME_CHECK_ARG(uid != nullptr);
  FRAME_CHECK_ARG(is_vcal != nullptr);
  FRAME_CHECK_ARG(event_id != nullptr);
  size_t end = 0;
  while (uid[end] != 0 && IsBase32HexDigit(uid[end])) ++end;
  if (end == 0 || uid[end] == 0) FRAME_RETURN();
  std::u16string suffix;
  FRAME_CHECK_HR(ServiceUrl::GetCalendarUidDomainSuffix(&suffix));
  if (std::u16string_view(uid + end) != suffix) FRAME_RETURN();
  CoTaskMemStringW id;
  FRAME_CHECK_HR(id.AssignN(uid, static_cast<unsigned>(std::min<size_t>(end, kMaxStringLength))));
  *event_id = id.Detach();
  *is_vcal = true;
  FRAME_RETURN();
}

HRESULT GlobalObjectIdHelper::SetInstanceDate(ByteBuffer* buffer, uint16_t year, uint8_t month, uint8_t day) {
  FRAME_BEGIN("GlobalObjectIdHelper::SetInstanceDate", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(buffer != nullptr);
  // The date lives in bytes 16 to 19 of the content; an id shorter than that
  // has no place for it, whatever room the buffer has reserved.
  FRAME_CHECK_ARG(buffer->GetSize() >= kInstanceDateEnd);
  // The same byte order that GetInstanceDate reads: 2024 is written as 07 E8.
  const BYTE date[4] = {static_cast<BYTE>(year >> 8), static_cast<BYTE>(year & 0xFF), month, day};
  FRAME_CHECK_HR(buffer->OverwriteAt(kInstanceDateOffset, date, sizeof(date)));
  FRAME_RETURN();
}

// A date of 0, 0, 0 is how an id says that it has none, which is what IsClean tests. The null and
// length checks are those of SetInstanceDate.
HRESULT GlobalObjectIdHelper::WipeOutInstanceDate(ByteBuffer* buffer) {
  FRAME_BEGIN("GlobalObjectIdHelper::WipeOutInstanceDate", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(SetInstanceDate(buffer, 0, 0, 0));
  FRAME_RETURN();
}

// Appends the parts in layout order with date and time left zero. For the UID abc that makes 16 +
// 20 + 4 + 12 + 3 + 1 = 56 bytes with a data size of 16, and ReadVCalUid gets abc back from them.
// The buffer should be empty beforehand, since the fixed offsets count from its beginning.
HRESULT GlobalObjectIdHelper::WriteThirdPartyCleanGlobalId(ByteBuffer* buffer, const char16_t* uid) {
  FRAME_BEGIN("GlobalObjectIdHelper::WriteThirdPartyCleanGlobalId", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(buffer != nullptr);
  FRAME_CHECK_ARG(uid != nullptr);
  const std::string utf8 = Utf16ToUtf8(uid);
  // The data size (marker, text and its zero byte) must fit its 32 bits.
  if (utf8.size() >= ByteBuffer::kLimit - kVCalUidOffset) FRAME_FAIL(E_INVALIDARG);
  const auto length = static_cast<uint32_t>(utf8.size());
  FRAME_CHECK_HR(buffer->Append(kGlobalObjectIdClassId, sizeof(kGlobalObjectIdClassId)));
  FRAME_CHECK_HR(buffer->Append(kZeros, kDataSizeOffset - kInstanceDateOffset));
  // The size counts UTF-8 bytes, not UTF-16 units, and includes the marker and the closing zero
  // byte.
  FRAME_CHECK_HR(buffer->AppendUInt32(length + static_cast<uint32_t>(sizeof(kVCalMarker)) + 1));
  FRAME_CHECK_HR(buffer->Append(kVCalMarker, sizeof(kVCalMarker)));
  FRAME_CHECK_HR(buffer->Append(utf8.data(), length));
  FRAME_CHECK_HR(buffer->AppendUInt8(0));
  FRAME_RETURN();
}
