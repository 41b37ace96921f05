// The person's occupation.
#pragma once

#include "vorlix/people/value_field.h"

namespace people {

using Occupation = ValueField<struct OccupationTag>;

}  // namespace people
