/*
 * Gives a node of a mailbox's folder tree its special-folder type and gathers the mail folders of
 * a subtree. SetFolderType reads the parent's type, so a parent must be typed before its children.
 */
#include "mivex/folder_node.h"

#include <deque>

#include "mivex/mapi_folder_helper.h"
#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"

namespace {

constexpr char16_t kMailFolderClass[] = u"IPF.Note";

}  // namespace

bool FolderNameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return WideCompareNoCase(a.c_str(), b.c_str()) < 0;
}

HRESULT FolderNode::SetFolderType(IMsgStore* store) {
  FRAME_BEGIN("FolderNode::SetFolderType", TRACE_CAT_MIGRATION);
  if (parent == nullptr) FRAME_RETURN();
  FRAME_CHECK_ARG(store != nullptr && helper != nullptr);
  if (parent->folder_type == kFolderTypeOrdinary) {
    folder_type = kFolderTypeOrdinary;
  } else {
    FRAME_CHECK_HR_NO_ASSERT(helper->GetEmailFolderType(entry_id, store, &folder_type));
  }
  if (parent->parent == nullptr) {
    path = display_name;
    // Comes after the lookup, so a root of type Deleted Items decides the type of its direct
    // children whatever the lookup found.
    if (parent->folder_type == kFolderTypeDeletedItems) folder_type = kFolderTypeDeletedItems;
  }
  FRAME_RETURN();
}

void FolderNode::CollectMailFolders(const FolderNameSet& excluded, std::vector<FolderNode*>* folders) {
  if (folders == nullptr) return;
  folders->clear();
  std::deque<FolderNode*> queue{this};
  while (!queue.empty()) {
    FolderNode* node = queue.front();
    queue.pop_front();
    folders->push_back(node);
    for (const std::unique_ptr<FolderNode>& child : node->children) {
      const bool mail = child->container_class.empty() || child->container_class == kMailFolderClass;
      // Paths are set at the top level only, so an excluded name cuts off a top-level folder with
      // its whole subtree; case is ignored.
      if (mail && excluded.count(child->path) == 0) queue.push_back(child.get());
    }
  }
}
