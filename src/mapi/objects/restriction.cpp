/*
 * Copies a caller's filter tree into an owned Restriction tree and tests property maps against it.
 * CopyRestriction does the checking as it copies, and EvaluateRestriction leans on the result: a
 * RES_NOT node has one child and a RES_CONTENT node holds exactly one blob, both read without a
 * further check. A tree built by other means has to keep those rules. Comparison itself is left to
 * ComparePropVals and FoldCase.
 */
#include "mapi/objects/restriction.h"

namespace {

// The root is depth 0 and depth 64 still passes, so a tree may have 65 levels. The cap bounds the
// recursion of the copy and, through it, of the evaluation.
constexpr int kMaxDepth = 64;

HRESULT CopyValue(const SPropValue* in, PropVal* out) {
  if (in == nullptr) return MAPI_E_INVALID_PARAMETER;
  return PropValFromSPropValue(*in, out);
}

HRESULT CopyAt(const SRestriction& in, Restriction* out, int depth) {
  if (depth > kMaxDepth) return MAPI_E_TOO_COMPLEX;
  *out = Restriction{};
  out->type = in.rt;
  switch (in.rt) {
    case RES_AND:
    case RES_OR: {
      const ULONG count = in.rt == RES_AND ? in.res.resAnd.cRes : in.res.resOr.cRes;
      const SRestriction* items = in.rt == RES_AND ? in.res.resAnd.lpRes : in.res.resOr.lpRes;
      if (count > 0 && items == nullptr) return MAPI_E_INVALID_PARAMETER;
      out->children.resize(count);
      for (ULONG i = 0; i < count; ++i) {
        const HRESULT hr = CopyAt(items[i], &out->children[i], depth + 1);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    case RES_NOT:
      if (in.res.resNot.lpRes == nullptr) return MAPI_E_INVALID_PARAMETER;
      out->children.resize(1);
      return CopyAt(*in.res.resNot.lpRes, &out->children[0], depth + 1);
    case RES_CONTENT: {
      out->op = in.res.resContent.ulFuzzyLevel;
      out->tag = in.res.resContent.ulPropTag;
      // The low 16 bits select the match mode and the high bits hold flags such as FL_IGNORECASE,
      // so only the low part is range-checked.
      if ((out->op & 0xFFFF) > FL_PREFIX) return MAPI_E_TOO_COMPLEX;
      const HRESULT hr = CopyValue(in.res.resContent.lpProp, &out->value);
      if (FAILED(hr)) return hr;
      // ContentMatches works on strings or bytes, and evaluation reads only blobs[0], so numbers
      // and multi-valued patterns are turned away here.
      if (KindOfType(out->value.type) != ValueKind::kBlob || (out->value.type & MV_FLAG) != 0) {
        return MAPI_E_TOO_COMPLEX;
      }
      return S_OK;
    }
    case RES_PROPERTY:
      out->op = in.res.resProperty.relop;
      out->tag = in.res.resProperty.ulPropTag;
      if (out->op == RELOP_RE || out->op > RELOP_RE) return MAPI_E_TOO_COMPLEX;
      return CopyValue(in.res.resProperty.lpProp, &out->value);
    case RES_BITMASK:
      out->op = in.res.resBitMask.relBMR;
      out->tag = in.res.resBitMask.ulPropTag;
      out->mask = in.res.resBitMask.ulMask;
      return out->op <= BMR_NEZ ? S_OK : MAPI_E_INVALID_PARAMETER;
    case RES_EXIST:
      out->tag = in.res.resExist.ulPropTag;
      return S_OK;
    default:
      return MAPI_E_TOO_COMPLEX;
  }
}

// Looks up by id alone; the type in the tag plays no part. The pointer refers into props and lasts
// only as long as that entry.
const PropVal* Find(const PropMap& props, ULONG tag) {
  const auto it = props.find(PROP_ID(tag));
  return it == props.end() ? nullptr : &it->second;
}

bool ContentMatches(const std::string& haystack_in, const std::string& needle_in, ULONG fuzzy, bool text) {
  std::u16string haystack, needle;
  if (text && (fuzzy & FL_IGNORECASE) != 0) {
    haystack = FoldCase(haystack_in);
    needle = FoldCase(needle_in);
  } else {
    haystack.assign(haystack_in.begin(), haystack_in.end());
    needle.assign(needle_in.begin(), needle_in.end());
  }
  switch (fuzzy & 0xFFFF) {
    case FL_SUBSTRING: return haystack.find(needle) != std::u16string::npos;
    // A haystack shorter than the needle compares unequal, and an empty needle matches every
    // value.
    case FL_PREFIX: return haystack.compare(0, needle.size(), needle) == 0;
    default: return haystack == needle;
  }
}

bool RelopHolds(ULONG op, int order) {
  switch (op) {
    case RELOP_LT: return order < 0;
    case RELOP_LE: return order <= 0;
    case RELOP_GT: return order > 0;
    case RELOP_GE: return order >= 0;
    case RELOP_EQ: return order == 0;
    case RELOP_NE: return order != 0;
  }
  return false;
}

}  // namespace

HRESULT CopyRestriction(const SRestriction& in, Restriction* out) { return CopyAt(in, out, 0); }

bool EvaluateRestriction(const Restriction& r, const PropMap& props) {
  switch (r.type) {
    case RES_AND:
      // With no children RES_AND holds and RES_OR does not; CopyAt lets both through.
      for (const Restriction& child : r.children) {
        if (!EvaluateRestriction(child, props)) return false;
      }
      return true;
    case RES_OR:
      for (const Restriction& child : r.children) {
        if (EvaluateRestriction(child, props)) return true;
      }
      return false;
    case RES_NOT:
      return !EvaluateRestriction(r.children[0], props);
    case RES_EXIST:
      return Find(props, r.tag) != nullptr;
    case RES_BITMASK: {
      const PropVal* value = Find(props, r.tag);
      // A missing or non-integer property fails both BMR_EQZ and BMR_NEZ, so the two are not
      // opposites. With value 6 and mask 4, 6 & 4 is 4, so BMR_NEZ holds.
      if (value == nullptr || KindOfType(value->type) != ValueKind::kInteger || value->ints.empty()) return false;
      const bool zero = (static_cast<uint64_t>(value->ints[0]) & r.mask) == 0;
      return r.op == BMR_EQZ ? zero : !zero;
    }
    case RES_PROPERTY: {
      const PropVal* value = Find(props, r.tag);
      if (value == nullptr) return false;
      if ((value->type & MV_FLAG) != 0 && (r.value.type & MV_FLAG) == 0) {
        // A multi-valued property satisfies the test when any one value does.
        for (size_t i = 0; i < ValueCount(*value); ++i) {
          // Each element is wrapped as a single value, so the count tie-break in ComparePropVals
          // cannot affect the result. For {3, 7} against 7, RELOP_EQ holds through the second
          // element and RELOP_NE through the first.
          PropVal single{value->type & ~MV_FLAG, {}, {}, {}};
          if (!value->ints.empty()) single.ints = {value->ints[i]};
          if (!value->reals.empty()) single.reals = {value->reals[i]};
          if (!value->blobs.empty()) single.blobs = {value->blobs[i]};
          bool comparable = false;
          const int order = ComparePropVals(single, r.value, &comparable);
          if (comparable && RelopHolds(r.op, order)) return true;
        }
        return false;
      }
      bool comparable = false;
      const int order = ComparePropVals(*value, r.value, &comparable);
      // An order of 0 also comes back for types that cannot be compared, so comparable must be
      // tested or RELOP_EQ would hold for them.
      return comparable && RelopHolds(r.op, order);
    }
    case RES_CONTENT: {
      const PropVal* value = Find(props, r.tag);
      if (value == nullptr || KindOfType(value->type) != ValueKind::kBlob) return false;
      const bool text = IsStringType(value->type);
      // Text is matched only against text and bytes only against bytes; PT_STRING8 and PT_UNICODE
      // mix freely.
      if (text != IsStringType(r.value.type)) return false;
      for (const std::string& item : value->blobs) {
        if (ContentMatches(item, r.value.blobs[0], r.op, text)) return true;
      }
      return false;
    }
  }
  return false;
}
