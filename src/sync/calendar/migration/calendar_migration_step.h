// The calendar step of a MAPI store's migration: the two calendar clients,
// the migration's sync helper, calendar controller and listener and the
// calendar sync task, run under the engine's retry rule. The same step
// migrates a resource's calendar (with the clients' default user agent).
#pragma once

#include "platform/hresult.h"

struct MapiUserContext;

// The calendar step of one user's store.
HRESULT RunMapiCalendarStep(const MapiUserContext& context);
// The calendar step of one resource's store.
HRESULT RunMapiResourceCalendarStep(const MapiUserContext& context);

// Sets the calendar and resource-calendar steps of MapiUserStepRegistry.
void RegisterCalendarMigrationStep();
