// How the person is filed (sorted) by the owner.
#pragma once

#include "vorlix/people/value_field.h"

namespace people {

using FileAs = ValueField<struct FileAsTag>;

}  // namespace people
