// Puts the IMAP source into the source registry's IMAP slot: its run
// configuration (server type made a long name, default capability bits,
// then the IMAP configuration), its user-list file connector and its
// validation provider (the source side of the diagnostics). A program
// that migrates from IMAP calls it once at start-up.
#pragma once

#include "migration/engine/migration_source_registry.h"
#include "platform/hresult.h"

// The IMAP slot's factories.
MigrationSourceFactories ImapMigrationSourceFactories();
// Fills the IMAP slot, handing out what it held when asked.
HRESULT RegisterImapMigrationSource(MigrationSourceFactories* previous = nullptr);
