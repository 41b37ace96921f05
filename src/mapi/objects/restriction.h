// Restrictions copied out of the caller's structures and evaluated against a
// row's properties. An absent property never satisfies a property, content
// or bitmask test; strings compare case-insensitively except in content
// tests without FL_IGNORECASE.
#pragma once

#include <memory>
#include <vector>

#include "mapi/objects/prop_value.h"

struct Restriction {
  ULONG type = RES_AND;
  std::vector<Restriction> children;  // AND, OR, NOT (one)
  ULONG op = 0;                       // relop, relBMR or fuzzy level
  ULONG tag = 0;
  ULONG mask = 0;
  PropVal value;
};

// MAPI_E_TOO_COMPLEX for a type or operator that is not supported (RELOP_RE
// among them); MAPI_E_INVALID_PARAMETER for a malformed one.
HRESULT CopyRestriction(const SRestriction& in, Restriction* out);
bool EvaluateRestriction(const Restriction& restriction, const PropMap& props);
