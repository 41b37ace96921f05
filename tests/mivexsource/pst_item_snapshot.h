// Every message of a PST as the store shows it, for comparing a PST before
// and after a run: the folder path and entry id of each message with its
// properties as text by tag (those the store computes on each read or write
// left out), and the lines that differ between two such views.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "utilities/core/holders.h"

namespace exchange_test {

using StoreItems = std::map<std::string, std::map<ULONG, std::string>>;

StoreItems ItemsOf(const std::string& path);
// The tag the PST's store gives PR_MIGRATED_TO.
ULONG MigratedToTag(const std::string& path);
// The tags that differ between the two views of one message, as
// "item: tag" lines, the allowed tag left out; a message found on one side
// only is one line.
std::vector<std::string> Differences(const StoreItems& before, const StoreItems& after, ULONG allowed);
// Expects the PST's items to differ from the earlier view only by
// PR_MIGRATED_TO, and that many items to carry it.
void ExpectOnlyMigratedToWritten(const std::string& path, const StoreItems& before, size_t marked);

}  // namespace exchange_test
