// A walk of an opened PST as a migration reads it, for the damaged-file
// tests, the fuzz target and the damage sweep (no GoogleTest): every folder
// below the IPM subtree, depth first through the hierarchy tables, every
// row of each contents table opened as a message and read whole (values,
// recipients, attachments and their embedded messages). What cannot be read is counted and named, never
// passed over.
#pragma once

#include <string>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"

namespace pst_test {

struct SalvageWalk {
  // Messages opened and read whole, by kind (IPM.Note and its kin, the
  // others).
  size_t mails = 0;
  size_t other_items = 0;
  // Each item or folder that could not be read: its name (subject or
  // display name where readable, else its entry id in hex) and the error.
  std::vector<std::string> failed_items;
  std::vector<std::string> failed_folders;
  // Of each message read whole: its name, then a digest of every value
  // read (its own, its recipients', its attachments' and their embedded
  // messages'), so that two walks can tell a message read changed.
  std::vector<std::string> fingerprints;
  // With dumps asked for (SetWalkDumps): beside each fingerprint, its line
  // and then one line per value read (tag, size, digest, first bytes).
  std::vector<std::string> dumps;
  // The store itself could not be opened or walked (0 when it could).
  HRESULT store_error = 0;
};

// Where the store's lines go while a walk runs (the walk hears them first:
// a message one of whose parts was left out as unreadable fails); null:
// nowhere. A walk sets the trace sink of the message-store library to this
// when it ends.
void SetWalkTraceForward(void (*forward)(const char* line));
// Whether the walks that follow keep each message's values as text.
void SetWalkDumps(bool dumps);

// Where a walk starts: at the IPM subtree, as a migration does, or at the
// root folder, to read the messages a file keeps outside the subtree too
// (free/busy data and the like, which a damaged file may offer among its
// recovered messages).
enum class WalkFrom { kIpmSubtree, kRoot };

// Walks the store; the store's own failure lands in walk->store_error.
void WalkPst(IMsgStore* store, SalvageWalk* walk, WalkFrom from = WalkFrom::kIpmSubtree);
// Opens the PST through the provider and walks it.
SalvageWalk WalkPstFile(const std::string& path, WalkFrom from = WalkFrom::kIpmSubtree);

}  // namespace pst_test
