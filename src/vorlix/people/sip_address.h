// A SIP address of the person.
#pragma once

#include "vorlix/people/typed_value_field.h"

namespace people {

using SipAddress = TypedValueField<struct SipAddressTag>;

}  // namespace people
