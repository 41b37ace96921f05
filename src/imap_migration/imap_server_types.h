// The IMAP source's view of the server types (the table itself is the
// engine's, shared with the console's flag check and usage text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imap_migration/imap_migration.h"
#include "migration/engine/imap_server_type_table.h"

// Capability bits (a signed 32-bit value; -1 in the run parameters means
// none were chosen).
constexpr int32_t kImapCapsSearchBySize = 0x01;
constexpr int32_t kImapCapsSearchDeleted = 0x02;
constexpr int32_t kImapCapsSearchByDate = 0x04;
constexpr int32_t kImapCapsSearchByRange = 0x08;
constexpr int32_t kImapCapsAdminLogin = 0x10;
constexpr int32_t kImapCapsListUnderPrefix = 0x20;
constexpr int32_t kImapCapsNotChosen = -1;

// The row of the mail service's own IMAP server.
inline constexpr size_t kLetroImapServerType = 2;
