// The tag table of the shadow-folder properties (the system's own set).
#pragma once

#include "mapi/objects/mapi_types.h"
#include "platform/ref_counted.h"

class IMAPIProp;

class ShadowFolderNamedProps : public RefCounted {
 public:
  static HRESULT CreateInstance(IMAPIProp* store, ShadowFolderNamedProps** out);

  ULONG PR_SHADOW_LINKED_FOLDER_EID = 0;
  ULONG PR_SHADOW_REAL_CREATED = 0;
  ULONG PR_SHADOW_ROOT_EID = 0;
  ULONG PR_SHADOW_IS_HIERARCHY_ROOT = 0;
};
