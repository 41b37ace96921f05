// An identifier of the person in another system.
#pragma once

#include "vorlix/people/typed_value_field.h"

namespace people {

using ExternalId = TypedValueField<struct ExternalIdTag>;

}  // namespace people
