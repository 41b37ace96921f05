// The calendar sync controller: what the calendar sync task and the
// appointment translator ask their host. This declares the operations the
// appointment-to-event translation calls; the host's full interface extends
// it with the task's own operations.
#pragma once

#include "mapi/mapi_interfaces.h"
#include "utilities/core/ref_counted.h"

class CalSyncController : public RefCounted {
 public:
  // The SMTP address and display name of a recipient row; S_FALSE when the
  // row has no usable address (the recipient is left out of the event).
  virtual HRESULT TryGetRecipientEmailAndDisplayName(const SRow* row, char16_t** email, char16_t** display_name) = 0;
  // The item's sent-representing sender, read through the tag set (entry id,
  // display name, address type, e-mail).
  virtual HRESULT GetSentRepresentingInfo(IMessage* item, const SPropTagArray* tags, char16_t** email,
                                          char16_t** display_name) = 0;
  // false: every uploaded event is marked as a private copy.
  virtual bool IsCalendarFanOutEnabled() = 0;
  // false: a private copy is created through the service's import operation.
  virtual bool IsPrivateCopyImportDisabled() = 0;
  // true: an organiser row with another address than the user's, on an item
  // the user organises, is not added as an attendee.
  virtual bool ShouldSkipMismatchedOrganizer() { return false; }
};
