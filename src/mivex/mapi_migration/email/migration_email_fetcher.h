// Which messages of a MAPI folder still need uploading: one restriction over
// the folder's contents table, and a walk over the matching rows (columns
// PR_ENTRYID, PR_RECORD_KEY, PR_MESSAGE_SIZE, PR_SUBJECT_W). Messages stamped with this migration's GUID,
// items changed after the run began, items of no offered class and excluded
// classes are left out (the first two not for a whole folder); a
// date range is judged on the submit time, or on the delivery time for an
// item that has none. An item without a modification time is offered.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/message_iterators.h"
#include "mivex/mivex.h"
#include "utilities/date_time.h"

class SyncNamedPropTags;

struct EmailIteratorParams {
  // The GUID to leave out; null takes the holder's (made when missing).
  const GUID* guid = nullptr;
  IMAPIProp* guid_holder = nullptr;
  FILETIME run_start{};
  // Every item not yet stamped and within the dates, whatever its class or
  // modification time (a source that does not change during the run, whose
  // clock may have run ahead of this machine's); the uploader judges each
  // item's kind. Excluded classes stay out.
  bool whole_folder = false;
  // Null or unset: no limit.
  const DateTime* start_date = nullptr;
  const DateTime* end_date = nullptr;
  // The folder's store's tags when the caller holds them already (a store's
  // names map to the same tags in all its folders); null: resolved on the
  // folder.
  SyncNamedPropTags* tags = nullptr;
};

class MigrationEmailFetcher {
 public:
  // The holder's GUID; a new one (written and saved) when create_new is set
  // or the holder has none.
  static HRESULT GetMigrationGUID(bool create_new, IMAPIProp* holder, GUID* guid);
  // The excluded classes come from the flag exclude_message_classes.
  static HRESULT CreateEmailIterator(IMAPIFolder* folder, bool create_new_guid, const EmailIteratorParams& params,
                                     GUID* used_guid, IMessageIterator** out);
};
