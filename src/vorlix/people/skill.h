// One of the person's skills.
#pragma once

#include "vorlix/people/value_field.h"

namespace people {

using Skill = ValueField<struct SkillTag>;

}  // namespace people
