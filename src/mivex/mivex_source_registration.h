// Puts the Exchange and PST source into the source registry's Exchange/PST
// slot: its run configuration (MivexConfig), its user-list connector, its
// validation provider and its public-folder runner (public folders into
// groups). A program that migrates from Exchange or PST files calls it once
// at start-up.
#pragma once

#include "migration/engine/migration_source_registry.h"
#include "platform/hresult.h"

// The Exchange/PST slot's factories.
MigrationSourceFactories ExchangeMigrationSourceFactories();
// Fills the Exchange/PST slot, handing out what it held when asked, and
// registers the MAPI mail source's e-mail step.
HRESULT RegisterExchangeMigrationSource(MigrationSourceFactories* previous = nullptr);
