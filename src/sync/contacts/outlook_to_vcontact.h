// One Outlook contact into one entry of the contacts feed (VContact), ready
// to be created or updated, plus the contact's picture for a separate
// upload. The translation only reads the item: whether the notes had to be
// cut is recorded here (IsNotesTruncated) for the sync task, which stores it
// only when it also downloads; an e-mail slot of the service's own address
// type is sent as "SMTP" without rewriting the slot.
//
// Kept service values (the program's own properties that a download wrote)
// are sent back only while the Outlook value beside them is unchanged.
#pragma once

#include <vector>

#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "vorlix/contacts_feed/vcontact_data.h"

class ContactNamedPropTags;
class IMessage;
class MemoryStream;

namespace contact_translation {
class PropReader;
}

// The picture attachment's and the readable non-Outlook attachment's names.
inline constexpr char16_t kNonOutlookAttachmentName[] = u"Letro properties with no Outlook mapping.txt";
inline constexpr char16_t kContactPictureName[] = u"ContactPicture.jpg";
inline constexpr char16_t kAttachmentsNotSyncedNote[] = u"[Attachments could not be synced]";
inline constexpr char16_t kNoteTruncatedNote[] = u"[Note truncated by Vorlix Tessaly Migration]";
// The body is sent up to this many UTF-16 units.
inline constexpr uint32_t kMaxUploadedBodyUnits = 32040;

class OutlookToVContact {
 public:
  // E_INVALIDARG without item, tags, output, folder path or group list.
  // Any failure is returned with no translator handed out.
  static HRESULT Translate(IMessage* item, const DynamicArray<const char16_t*>* group_ids, const char16_t* folder_path,
                           bool new_contact, ContactNamedPropTags* tags, OutlookToVContact** out);
  ~OutlookToVContact();
  OutlookToVContact(const OutlookToVContact&) = delete;
  OutlookToVContact& operator=(const OutlookToVContact&) = delete;

  // The picture stream with a new reference, or null.
  HRESULT GetPhoto(MemoryStream** out);
  VContact* Entry() { return &entry_; }
  // The body was longer than the feed takes (the notes step ran).
  bool IsNotesTruncated() const { return notes_truncated_; }

  // Whether the current value is still the kept primary one: the kept value
  // not empty, the kept flag present and true, the current value not empty
  // and equal to the kept value ignoring case. kept_flag null: absent.
  static HRESULT IsPrimary(const char16_t* current, const char16_t* kept, const bool* kept_flag, bool* primary);

  // The steps, in the order TranslateAll runs them.
  HRESULT TranslateAll();
  HRESULT TranslateNameProperties();
  HRESULT TranslateProfessionalProperties();
  HRESULT TranslateEventProperties();
  HRESULT TranslatePostalAdresses();
  HRESULT TranslateEmailAddresses();
  HRESULT TranslateIMs();
  HRESULT TranslatePhoneNumbers();
  HRESULT TranslateOtherProperties();
  HRESULT TranslateEnumProperties();
  HRESULT TranslateUserFieldProperties();
  HRESULT TranslatePhoto();
  HRESULT TranslateContent();
  HRESULT TranslateFolderPath();
  HRESULT AddContactGroups(const DynamicArray<const char16_t*>* group_ids);

 private:
  OutlookToVContact() = default;
  HRESULT ReadGroup(const std::vector<ULONG>& tags, contact_translation::PropReader* reader);

  bool new_contact_ = false;
  bool notes_truncated_ = false;
  RefPtr<IMessage> item_;
  CoTaskMemStringW folder_path_;
  VContact entry_;
  RefPtr<MemoryStream> photo_;
  RefPtr<ContactNamedPropTags> tags_;
};
