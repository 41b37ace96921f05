// One entry of the contacts feed written into an Outlook contact: a new
// entry makes a new item (TranslateCreate), a changed one rewrites its item
// (Translate), moving it first to the folder the entry's kept folder path
// names. Each field step deletes every property it owns and sets those the
// entry has a value for, so a value removed on the service disappears from
// Outlook too. What Outlook has no place for goes into a readable text
// attachment and an XML property (vcontact_to_outlook_extras.cpp).
//
// The item is not saved here, except a moved copy, which is saved before
// the original is deleted: a failed save leaves the original in place, a
// failed delete leaves both (traced and returned), never neither.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

class ContactNamedPropTags;
class IMAPIFolder;
class IMessage;
class MemoryStream;
class NamedPropCache;
class SyncHelper;
class VContact;

class VContactToOutlook {
 public:
  // Rewrites an existing item, after the move its kept folder path asks
  // for; out_item is the item that now holds the contact.
  static HRESULT Translate(VContact* entry, MemoryStream* picture, IMAPIFolder* root, IMAPIFolder* current_folder,
                           const char16_t* current_path, const char16_t* default_group_href, IMessage* item,
                           SyncHelper* helper, NamedPropCache* cache, IMessage** out_item, VContactToOutlook** out);
  // A new item in the kept folder (or the root folder); GetIMessage hands it out.
  static HRESULT TranslateCreate(VContact* entry, MemoryStream* picture, IMAPIFolder* root, NamedPropCache* cache,
                                 const char16_t* default_group_href, SyncHelper* helper, VContactToOutlook** out);
  // The translation proper, on the item where it lies.
  static HRESULT TranslateIgnoringFolder(VContact* entry, MemoryStream* picture, const char16_t* default_group_href,
                                         IMessage* item, NamedPropCache* cache, VContactToOutlook** out);
  ~VContactToOutlook();
  VContactToOutlook(const VContactToOutlook&) = delete;
  VContactToOutlook& operator=(const VContactToOutlook&) = delete;

  HRESULT GetIMessage(IMessage** out);

  HRESULT TranslateAll(const char16_t* default_group_href);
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
  HRESULT TranslateAddressBookProviderProperties();

  // The file-as id and text from the name parts, the entry's company and
  // the entry's kept file-as choice; the text is the caller's.
  HRESULT GetFileUnderString(const char16_t* display_name, const char16_t* given, const char16_t* middle,
                             const char16_t* surname, const char16_t* generation, LONG* id, char16_t** text);
  HRESULT TranslateNonOutlookFields(const char16_t* default_group_href);
  HRESULT WriteNonOutlookFieldsToHumanReadableAttachment(VContact* reduced);
  HRESULT WriteNonOutlookFieldsToXML(VContact* reduced);

  // The address-book slots written: bits 0-2 e-mail 1-3, 3 business fax,
  // 4 home fax, 5 primary fax.
  uint32_t AddressBookBits() const { return address_book_bits_; }

 private:
  VContactToOutlook() = default;

  VContact* entry_ = nullptr;
  RefPtr<MemoryStream> picture_;
  RefPtr<IMessage> item_;
  RefPtr<ContactNamedPropTags> tags_;
  uint32_t address_book_bits_ = 0;
};
