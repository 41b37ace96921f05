// The body that sets a contact's photo: the image as base64url text.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/json_parser.h"

namespace people {

struct UpdateContactPhotoRequest {
  CountedStringW photoBytes;

  // A copy of the text (a null text leaves it empty).
  static HRESULT CreateInstance(const char16_t* photo_text, UpdateContactPhotoRequest** out);
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
