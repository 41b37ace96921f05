/*
 * Finds a contact's picture in two steps. HasPictureTag asks the store once for the tag of the
 * named flag, and ReadContactPicture takes that tag for each contact, checks the flag, looks for
 * the photo attachment and copies its data out. A missing picture is a success with empty bytes.
 */
#include "contact_picture.h"

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_defines.h"
#include "platform/memory_stream.h"
#include "utilities/core/holders.h"

namespace {

// A name to be looked up, not a property id: the store assigns the id, so the tag may differ
// between stores.
constexpr LONG kHasPictureId = 0x8015;  // in the address property set
constexpr ULONG kAttachmentContactPhoto = PROP_TAG(PT_BOOLEAN, 0x7FFF);

// The number of the first attachment flagged as the contact photo; false
// when none is.
HRESULT FindPhotoAttachment(IMessage* contact, bool* found, ULONG* number) {
  *found = false;
  RefPtr<IMAPITable> table;
  HRESULT hr = contact->GetAttachmentTable(MAPI_UNICODE, table.Receive());
  if (FAILED(hr)) return hr;
  // Laid out like an SPropTagArray, a count followed by the tags. Their order fixes props[0] and
  // props[1] below.
  struct {
    ULONG count = 2;
    ULONG tags[2] = {kAttachmentContactPhoto, PR_ATTACH_NUM};
  } columns;
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(table.get(), reinterpret_cast<const SPropTagArray*>(&columns), nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < rows->cRows && !*found; ++i) {
    const SPropValue* props = rows->aRow[i].lpProps;
    // A column the attachment lacks comes back with an error tag, so the tags are compared before
    // the values are read.
    if (props[0].ulPropTag == kAttachmentContactPhoto && props[0].Value.b != 0 && props[1].ulPropTag == PR_ATTACH_NUM) {
      *found = true;
      *number = static_cast<ULONG>(props[1].Value.l);
    }
  }
  FreeProws(rows);
  return S_OK;
}

}  // namespace

HRESULT HasPictureTag(IMsgStore* store, ULONG* tag) {
  *tag = 0;
  MAPINAMEID name{};
  GUID set = kPsetidAddress;
  name.lpguid = &set;
  name.ulKind = MNID_ID;
  name.Kind.lID = kHasPictureId;
  LPMAPINAMEID names[] = {&name};
  LPSPropTagArray tags = nullptr;
  // Without MAPI_CREATE the lookup does not add the name to the store.
  const HRESULT hr = store->GetIDsFromNames(1, names, 0, &tags);
  if (FAILED(hr)) return hr;
  if (tags != nullptr && tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
    *tag = PROP_TAG(PT_BOOLEAN, PROP_ID(tags->aulPropTag[0]));
  }
  MAPIFreeBuffer(tags);
  return S_OK;
}

HRESULT ReadContactPicture(IMessage* contact, ULONG has_picture_tag, std::string* bytes) {
  bytes->clear();
  if (has_picture_tag == 0) return S_OK;
  LPSPropValue flag = nullptr;
  // Any failure to read the flag counts as having no picture.
  if (FAILED(HrGetOneProp(contact, has_picture_tag, &flag))) return S_OK;
  const bool has_picture = flag->Value.b != 0;
  MAPIFreeBuffer(flag);
  bool found = false;
  ULONG number = 0;
  HRESULT hr = has_picture ? FindPhotoAttachment(contact, &found, &number) : S_OK;
  if (FAILED(hr) || !found) return hr;
  RefPtr<IAttach> attachment;
  hr = contact->OpenAttach(number, nullptr, 0, attachment.Receive());
  void* opened = nullptr;
  if (SUCCEEDED(hr)) hr = attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &opened);
  if (FAILED(hr)) return hr;
  // The cast requires the attachment to hand out a MemoryStream.
  RefPtr<MemoryStream> data(static_cast<MemoryStream*>(opened));
  BYTE* start = nullptr;
  uint64_t size = 0;
  hr = data->LockMemory(&start, &size);
  if (FAILED(hr)) return hr;
  bytes->assign(reinterpret_cast<const char*>(start), static_cast<size_t>(size));
  data->UnlockMemory();
  return S_OK;
}
