// Whether a person belongs to the viewer's domain (inside a membership; no
// metadata).
#pragma once

#include "platform/hresult.h"
#include "utilities/json_parser.h"

namespace people {

struct DomainMembership {
  bool inViewerDomain = false;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
