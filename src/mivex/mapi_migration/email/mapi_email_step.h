// The e-mail step of a MAPI store's migration: the upload controller of the
// store, built from the run's settings, and the support object that stamps
// the store's migrated messages. Registered in the MAPI step registry so
// that MigrationCommon::MigrateMapiUser and the mailbox form of
// MigrationCommon::GetEmailCount find it.
#pragma once

#include "migration/engine/mapi_user_steps.h"
#include "platform/hresult.h"

// The store's controller (with the run's date limits, extra folders,
// excluded top-level folders, run start time and hidden-folder switch) and,
// when `support` is not null, its stamping support. The context needs the
// store, the configuration, the destination and its domain; a missing
// named-property cache is created for the store.
HRESULT CreateMapiEmailController(const MapiUserContext& context, IEmailUploadController** controller,
                                  IMigrationSupport** support);

// Puts CreateMapiEmailController into the step registry (idempotent).
void RegisterMapiEmailStep();
