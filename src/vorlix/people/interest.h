// One of the person's interests.
#pragma once

#include "vorlix/people/value_field.h"

namespace people {

using Interest = ValueField<struct InterestTag>;

}  // namespace people
