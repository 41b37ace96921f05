// The identity of one calendar event: the Outlook global object id (the
// binary value of PR_MEETING_GLOBAL_OBJECT_ID and, with its instance date
// zeroed, PR_MEETING_CLEAN_GLOBAL_OBJECT_ID), the iCalendar UID the calendar
// service keeps, and the service event id derived from that UID.
//
// Layout of an id: 16 bytes of class id; instance year (big-endian), month
// and day at offsets 16 to 19 (zero in a clean id); a FILETIME of creation at
// 20; 8 reserved bytes; the uint32 size of the data at 36; the data at 40.
// The data is either the vCal form ("vCal-Uid", 01 00 00 00, the UID in UTF-8
// and a zero byte) for a UID that did not come from Outlook, or anything else
// (ids made here: the tag 3F C5 1D F2 and a random GUID).
//
// A helper is created empty and initialised exactly once: every initialiser
// refuses a helper that holds a UID or id bytes. The UID of an Outlook id is
// the upper-case hex form of its clean copy, so decoding that UID gives the
// clean id back.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/co_task_mem_string.h"

class CalendarNamedPropTags;
class DateTime;
class IMessage;

// The first 16 bytes of every global object id.
inline constexpr BYTE kGlobalObjectIdClassId[16] = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00,
                                                    0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08};

class GlobalObjectIdHelper {
 public:
  GlobalObjectIdHelper() = default;
  ~GlobalObjectIdHelper() = default;
  GlobalObjectIdHelper(const GlobalObjectIdHelper&) = delete;
  GlobalObjectIdHelper& operator=(const GlobalObjectIdHelper&) = delete;

  // From a UID and, optionally, the date-only date of the instance the event
  // replaces. E_INVALIDARG for a null or empty UID or a date of another kind;
  // E_FAIL when already initialised. A hex-encoded id is decoded; any other
  // UID gets the vCal form. The UID text is kept exactly as passed.
  HRESULT Initialize(const char16_t* uid, const DateTime* instance_date);
  // From PR_MEETING_GLOBAL_OBJECT_ID, else PR_MEETING_CLEAN_GLOBAL_OBJECT_ID.
  // S_FALSE when the message has neither or its id holds an empty UID.
  HRESULT TryInitializeFromMessage(IMessage* message, CalendarNamedPropTags* tags);
  // From the bytes of an id. S_FALSE (left uninitialised) for a vCal-form id
  // whose UID is empty, blank or one character; E_FAIL for fewer than 40
  // bytes, after which the helper counts as used.
  HRESULT TryInitializeFromOutlookBinary(const BYTE* bytes, uint32_t count);
  // A new Outlook-form id stamped with the machine's local time now and a
  // random GUID; E_UNEXPECTED when already initialised.
  HRESULT CreateNewOutlookUid();

  // Appends the id bytes, instance date included.
  HRESULT WriteGlobalId(ByteBuffer* out) const;
  // Appends the id bytes with the appended copy's instance date zeroed.
  HRESULT WriteCleanGlobalId(ByteBuffer* out) const;
  // The upper-case hex form of the id bytes, instance date included.
  HRESULT WriteGlobalIdHex(char16_t** out) const;
  // Copies of the UID and of the service event id it stands for.
  HRESULT GetVCalUid(char16_t** out) const;
  HRESULT GetVCalEventId(char16_t** out) const;
  // The instance date of the id bytes; E_FAIL for ids of 20 bytes or fewer.
  HRESULT GetInstanceDate(uint16_t* year, uint8_t* month, uint8_t* day) const;
  // The instance date as a date-only value (the output is reset first).
  HRESULT GetInstanceDateAsDateTime(DateTime* out) const;
  // Whether the instance date is all zero.
  HRESULT IsClean(bool* clean) const;

  // Whether the text is the hex form of a global object id: hex digits only
  // (either case), an even length of at least 82 and the class id first.
  static HRESULT IsEncodedGlobalId(const char16_t* text, bool* encoded);
  // Whether the UID was made by the calendar service (base32hex digits
  // followed by exactly the calendar UID domain suffix), and then the event
  // id part before the suffix (null otherwise).
  static HRESULT IsOriginallyVCalUid(const char16_t* uid, bool* is_vcal, char16_t** event_id);
  // Writes bytes 16 to 19 in place; E_INVALIDARG for a null buffer or one
  // holding fewer than 20 bytes (the buffer is left as it was).
  static HRESULT SetInstanceDate(ByteBuffer* buffer, uint16_t year, uint8_t month, uint8_t day);
  static HRESULT WipeOutInstanceDate(ByteBuffer* buffer);
  // Appends the clean vCal-form id of the UID.
  static HRESULT WriteThirdPartyCleanGlobalId(ByteBuffer* buffer, const char16_t* uid);

 private:
  bool IsInitialized() const { return !uid_.IsNull() && id_bytes_.GetSize() > 0; }
  bool IsUsed() const { return !uid_.IsNull() || id_bytes_.GetSize() > 0; }

  CoTaskMemStringW uid_;
  ByteBuffer id_bytes_;
};
