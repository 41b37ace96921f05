// The changed instances (exceptions) of a recurring appointment, which are
// embedded messages attached to the series' master. The manager finds,
// creates and deletes these attachments on one master. It writes only what
// makes an attachment an exception; the exception's content is written by
// the caller on the message handed out. The manager never saves the master,
// an attachment or an exception message: saving is the caller's part.
//
// The master's attachment table is read once, at creation, with the columns
// PR_ATTACH_NUM, PR_ATTACH_METHOD and PR_ATTACHMENT_FLAGS; attachments
// created or deleted later are not reflected in those rows.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "utilities/core/holders.h"

class DateTime;

constexpr ULONG PR_ATTACHMENT_LINKID = PROP_TAG(PT_LONG, 0x7FFA);
constexpr ULONG PR_EXCEPTION_STARTTIME = PROP_TAG(PT_SYSTIME, 0x7FFB);
constexpr ULONG PR_EXCEPTION_ENDTIME = PROP_TAG(PT_SYSTIME, 0x7FFC);
constexpr ULONG PR_ATTACHMENT_FLAGS = PROP_TAG(PT_LONG, 0x7FFD);
constexpr ULONG PR_START_DATE = PROP_TAG(PT_SYSTIME, 0x0060);
constexpr ULONG PR_END_DATE = PROP_TAG(PT_SYSTIME, 0x0061);
// PR_ATTACHMENT_FLAGS bit of an exception's attachment.
constexpr LONG afException = 0x2;
// The message class of an exception's embedded message.
inline constexpr char16_t kExceptionMessageClass[] = u"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

class ExceptionAttachmentManager {
 public:
  // Reads the master's attachment rows and holds the master and the tags.
  static HRESULT CreateInstance(IMessage* master, CalendarNamedPropTags* tags, ExceptionAttachmentManager** out);
  ~ExceptionAttachmentManager() = default;
  ExceptionAttachmentManager(const ExceptionAttachmentManager&) = delete;
  ExceptionAttachmentManager& operator=(const ExceptionAttachmentManager&) = delete;

  // An embedded-message row (PR_ATTACH_NUM and PR_ATTACH_METHOD first)
  // whose PR_ATTACHMENT_FLAGS is missing or has afException set.
  static HRESULT IsRowCalendarException(const SRow* row, bool* is_exception);

  // The exception that replaces the instance starting at original_start (a
  // UTC, zoned or date-only value; a date is midnight in the Olson zone),
  // compared to the minute; the first match in table order. S_OK with the
  // attachment and its message open for writing, S_FALSE when none matches.
  HRESULT TryFindException(const char16_t* zone, const DateTime* original_start, IAttach** attach,
                           IMessage** message);
  // S_OK after deleting the matching attachment from the master; S_FALSE
  // when none matches.
  HRESULT TryDeleteException(const char16_t* zone, const DateTime* original_start);
  // Deletes every exception whose message has a replace time; the first
  // failure ends the walk (what was deleted before it stays deleted).
  HRESULT DeleteAllExceptions();
  // A new exception attachment and its embedded message, with the marker
  // properties, the exception times and the message's twelve times written.
  HRESULT CreateExceptionMessage(const char16_t* zone, const DateTime* original_start, const DateTime* start,
                                 const DateTime* end, IAttach** attach, IMessage** message);
  // Writes start and end (UTC, zoned or date-only; a floating time is
  // E_INVALIDARG) as wall-clock times of the zone on the attachment.
  HRESULT UpdateAttachmentProperties(const char16_t* zone, const DateTime* start, const DateTime* end,
                                     IAttach* attach);
  // Hidden, afException, an embedded message, link id 0.
  HRESULT SetNewAttachmentProperties(IAttach* attach);
  // The message class and the replace, start and end times in UTC.
  HRESULT SetNewMessageProperties(const char16_t* zone, IMessage* message, const DateTime* original_start,
                                  const DateTime* start, const DateTime* end);

 private:
  // The number of no attachment.
  static constexpr ULONG kNoException = 0xFFFFFFFF;

  ExceptionAttachmentManager() = default;

  // The attachment number of the row at the index, or kNoException when the
  // row is not an exception.
  HRESULT ExceptionNumberAt(ULONG index, ULONG* number) const;

  // The search of TryFindException and TryDeleteException: the matching
  // attachment's number and, where asked, the open attachment and message.
  HRESULT FindException(const char16_t* zone, const DateTime* original_start, ULONG* number, IAttach** attach,
                        IMessage** message);

  RefPtr<IMessage> master_;
  SRowSetPtr rows_;
  RefPtr<CalendarNamedPropTags> tags_;
};
