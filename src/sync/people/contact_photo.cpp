/*
 * Finds a contact's picture and opens its bytes for reading. The finder asks the item's
 * has-picture flag first, so a contact without one costs no table read, then walks the attachment
 * table in batches to the first flagged row. The number found there goes to the stream opener,
 * which hands out the data positioned at its start.
 */
#include "sync/people/contact_photo.h"

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/memory_stream.h"
#include "sync/contacts/contact_prop_tags.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

// Rows of the attachment table read at a time.
constexpr LONG kAttachmentBatch = 100;

// A row naming the contact photo: exactly the two columns, the flag true.
bool IsPhotoRow(const SRow& row) {
  // MAPI answers a missing column with an error-typed tag in its slot, so the tag is compared
  // before the flag is read.
  return row.cValues == 2 && row.lpProps != nullptr &&
         row.lpProps[0].ulPropTag == contact_tags::PR_ATTACHMENT_CONTACTPHOTO && row.lpProps[0].Value.b != 0 &&
         row.lpProps[1].ulPropTag == PR_ATTACH_NUM;
}

}  // namespace

HRESULT TryFindPhotoAttach(IMessage* item, ULONG has_picture_tag, bool* found, ULONG* attach_number) {
  FRAME_BEGIN("TryFindPhotoAttach", TRACE_CAT_CONTACT);
  if (found != nullptr) *found = false;
  if (attach_number != nullptr) *attach_number = 0;
  FRAME_CHECK_ARG(item != nullptr && found != nullptr && attach_number != nullptr);
  bool present = false;
  bool has_picture = false;
  FRAME_CHECK_HR(GetPropertyBool(item, has_picture_tag, &present, &has_picture));
  if (!present || !has_picture) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->GetAttachmentTable(MAPI_UNICODE, table.Receive())));
  const ULONG columns[] = {2, contact_tags::PR_ATTACHMENT_CONTACTPHOTO, PR_ATTACH_NUM};
  // The array has the layout of an SPropTagArray, the count 2 before the tags, and its order fixes
  // the indexes IsPhotoRow reads.
  FRAME_CHECK_HR(table->SetColumns(reinterpret_cast<const SPropTagArray*>(columns), 0));
  // Each query moves the table's position on: 250 unflagged rows come as 100, 100 and 50, and the
  // empty set after them ends the loop.
  for (;;) {
    SRowSetPtr rows;
    FRAME_CHECK_HR(table->QueryRows(kAttachmentBatch, 0, rows.Receive()));
    if (rows.get() == nullptr || rows.get()->cRows == 0) break;
    for (ULONG i = 0; i < rows.get()->cRows; ++i) {
      if (!IsPhotoRow(rows.get()->aRow[i])) continue;
      *attach_number = rows.get()->aRow[i].lpProps[1].Value.l;
      *found = true;
      FRAME_RETURN();
    }
  }
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Can't find photo attachment, row_set %p", static_cast<const void*>(table.get()));
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

HRESULT OpenPhotoStream(IMessage* item, ULONG attach_number, MemoryStream** stream) {
  FRAME_BEGIN("OpenPhotoStream", TRACE_CAT_CONTACT);
  if (stream != nullptr) *stream = nullptr;
  FRAME_CHECK_ARG(item != nullptr && stream != nullptr);
  RefPtr<IAttach> attach;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->OpenAttach(attach_number, nullptr, 0, attach.Receive())));
  void* opened = nullptr;
  // Options 0: read access only.
  FRAME_CHECK_HR(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &opened));
  RefPtr<MemoryStream> data(static_cast<MemoryStream*>(opened));
  // The output is written only after the seek, so a failed seek leaves the caller's pointer null.
  FRAME_CHECK_HR(data->Seek(0, STREAM_SEEK_SET, nullptr));
  *stream = data.Detach();
  FRAME_RETURN();
}
