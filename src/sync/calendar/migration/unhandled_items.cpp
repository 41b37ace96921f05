#include "sync/calendar/migration/unhandled_items.h"

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

HRESULT CreateUnhandledItemIterator(IMAPIFolder* folder, ULONG migrated_tag, const GUID* guid,
                                    const std::vector<const char16_t*>& classes, const ExtraCondition& extra,
                                    IMessageIterator** out) {
  FRAME_BEGIN("CreateUnhandledItemIterator", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && guid != nullptr && !classes.empty() && out != nullptr);
  RestrictionTree tree;
  auto stamped = std::make_unique<GUIDRestriction>();
  FRAME_CHECK_HR(stamped->Initialize(migrated_tag, guid));
  std::vector<SRestriction*> conditions;
  conditions.push_back(tree.Not(tree.Keep(std::move(stamped))->Get()));
  conditions.push_back(tree.Exist(PR_MESSAGE_CLASS_W));
  std::vector<SRestriction*> offered;
  for (const char16_t* message_class : classes) {
    SRestriction* node = tree.Node();
    FRAME_CHECK_HR(SetMessageClassRestriction(node, tree.Value(), message_class));
    offered.push_back(node);
  }
  conditions.push_back(offered.size() == 1 ? offered[0] : tree.Join(RES_OR, offered));
  if (extra) {
    SRestriction* condition = nullptr;
    FRAME_CHECK_HR(extra(&tree, &condition));
    if (condition != nullptr) conditions.push_back(condition);
  }
  // The names too, so that an item that cannot be opened is named.
  SizedSPropTagArray<4> columns{4, {PR_ENTRYID, PR_RECORD_KEY, PR_SUBJECT_W, PR_DISPLAY_NAME_W}};
  FRAME_CHECK_HR(CreateFolderMessageIterator(folder, columns.get(), tree.Join(RES_AND, conditions), out));
  FRAME_RETURN();
}
