// A locale the person prefers (an IETF language tag).
#pragma once

#include "vorlix/people/value_field.h"

namespace people {

using Locale = ValueField<struct LocaleTag>;

}  // namespace people
