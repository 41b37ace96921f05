// Source objects for the listener tests: the shared fakes of the mail-source
// interfaces.
#pragma once

#include "support/fake_migration_source.h"
