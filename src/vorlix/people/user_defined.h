// A key and value the user defined on the person.
#pragma once

#include "vorlix/people/key_value_field.h"

namespace people {

using UserDefined = KeyValueField<struct UserDefinedTag>;

}  // namespace people
