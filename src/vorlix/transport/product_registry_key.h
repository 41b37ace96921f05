// The product's settings keys under the user root (kProductRegistryKey,
// kOtherSettingsRegistryKey, kContactsSyncRegistryKey), kept with the table
// of the settings the system reads.
#pragma once

#include "utilities/core/known_settings.h"
