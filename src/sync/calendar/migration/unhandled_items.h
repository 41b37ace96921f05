// The items of a folder the migration has not yet handled: a contents walk
// (columns PR_ENTRYID, PR_RECORD_KEY, PR_SUBJECT_W and PR_DISPLAY_NAME_W, the
// names for an item that cannot be opened) restricted to items not stamped
// with the migration's GUID in PR_MIGRATED_TO, with a message class that
// begins (ignoring case) with one of the given classes, and, when given, a
// further condition the caller adds to the same tree. A row the store cannot
// read is kept whatever the restriction, so that opening it fails named.
#pragma once

#include <functional>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/restriction_tree.h"
#include "platform/guid.h"

using ExtraCondition = std::function<HRESULT(RestrictionTree* tree, SRestriction** condition)>;

HRESULT CreateUnhandledItemIterator(IMAPIFolder* folder, ULONG migrated_tag, const GUID* guid,
                                    const std::vector<const char16_t*>& classes, const ExtraCondition& extra,
                                    IMessageIterator** out);
