// A photo of the person.
#pragma once

#include "vorlix/people/picture_field.h"

namespace people {

using Photo = PictureField<struct PhotoTag>;

}  // namespace people
