/*
 * Carries a contact photo's text in a request body under the single key photoBytes.
 */
#include "vorlix/people/update_contact_photo_request.h"

#include "vorlix/people/people_record.h"

namespace people {

// The text must already be encoded, since it is handed on here as it stands.
HRESULT UpdateContactPhotoRequest::CreateInstance(const char16_t* photo_text, UpdateContactPhotoRequest** out) {
  return CreateRecordWithTexts<UpdateContactPhotoRequest>(out, {{&UpdateContactPhotoRequest::photoBytes, photo_text}});
}

const JsonParsingTable* UpdateContactPhotoRequest::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("photoBytes", MAPPED_MEMBER(UpdateContactPhotoRequest, photoBytes)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
