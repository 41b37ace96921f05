// A web address of the person.
#pragma once

#include "vorlix/people/typed_value_field.h"

namespace people {

using Url = TypedValueField<struct UrlTag>;

}  // namespace people
