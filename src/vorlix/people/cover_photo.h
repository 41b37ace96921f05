// A cover photo of the person's profile.
#pragma once

#include "vorlix/people/picture_field.h"

namespace people {

using CoverPhoto = PictureField<struct CoverPhotoTag>;

}  // namespace people
