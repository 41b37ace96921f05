// The contacts step of a MAPI store's migration: the people client, the
// migration's sync helper, contact controller and listener and the people
// migration task, run under the engine's retry rule. With the registry
// switch for the older contacts feed set, the step runs the older contact
// sync task over the contacts feed instead (the same helper, controller and
// listener), under the same rule.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class BaseMigrationTask;
class PeopleMigrationTask;
struct MapiUserContext;

// The contacts step for one store's context.
HRESULT RunMapiContactsStep(const MapiUserContext& context);
// Its contacts feed branch.
HRESULT RunMapiContactsFeedStep(const MapiUserContext& context);

// Sets the contacts step of MapiUserStepRegistry.
void RegisterPeopleMigrationStep();

// Test seam of the contacts step: a switch that makes the migration's
// contact controller upload contact groups (the migration never does).
void SetContactGroupUploadForTesting(bool enabled);
