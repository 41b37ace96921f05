// A key and value a client program keeps on the person.
#pragma once

#include "vorlix/people/key_value_field.h"

namespace people {

using ClientData = KeyValueField<struct ClientDataTag>;

}  // namespace people
