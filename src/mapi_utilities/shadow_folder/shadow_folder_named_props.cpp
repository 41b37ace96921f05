/*
 * Fills a ShadowFolderNamedProps object with the store's tags for four named properties, driven by
 * a table that pairs each tag member with its type.
 */
#include "mapi_utilities/shadow_folder/shadow_folder_named_props.h"

#include <iterator>

#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/named_prop_table.h"

namespace {

constexpr NamedPropEntry<ShadowFolderNamedProps> kShadowFolderEntries[] = {
    NAMED_PROP_OWN(ShadowFolderNamedProps, PR_SHADOW_LINKED_FOLDER_EID, PT_BINARY),
    NAMED_PROP_OWN(ShadowFolderNamedProps, PR_SHADOW_REAL_CREATED, PT_BOOLEAN),
    NAMED_PROP_OWN(ShadowFolderNamedProps, PR_SHADOW_ROOT_EID, PT_BINARY),
    NAMED_PROP_OWN(ShadowFolderNamedProps, PR_SHADOW_IS_HIERARCHY_ROOT, PT_BOOLEAN),
};
// A tag member added to the class needs an entry in the table and a new count here.
static_assert(std::size(kShadowFolderEntries) == 4);

}  // namespace

HRESULT ShadowFolderNamedProps::CreateInstance(IMAPIProp* store, ShadowFolderNamedProps** out) {
  return CreateNamedPropTable("ShadowFolderNamedProps::CreateInstance", store, kShadowFolderEntries, out);
}
