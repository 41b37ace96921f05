/*
 * Builds a MAPI restriction for one property and one typed value. Each Initialize checks its
 * input, puts the value into the member of a PV that suits the type, and passes it to Fill, which
 * wires up the nodes. Fill rewrites every node, so an object can be initialised again with another
 * tag, value or operator.
 */
#include "mapi_utilities/mapi_restriction.h"

#include "utilities/core/function_frame.h"

MapiRestriction::MapiRestriction(ULONG relop) : relop_(relop) {}

// Copies the union as it is: numbers, flags and times then live in value_, while for texts, GUIDs
// and bytes only the pointer does, so the caller's data must outlive the use of the restriction.
HRESULT MapiRestriction::Fill(ULONG tag, const PV& value) {
  root_.rt = RES_AND;
  root_.res.resAnd.cRes = 2;
  root_.res.resAnd.lpRes = parts_;
  parts_[0] = SRestriction{};
  parts_[0].rt = RES_EXIST;
  parts_[0].res.resExist.ulPropTag = tag;
  parts_[1] = SRestriction{};
  parts_[1].rt = RES_PROPERTY;
  parts_[1].res.resProperty.relop = relop_;
  parts_[1].res.resProperty.ulPropTag = tag;
  parts_[1].res.resProperty.lpProp = &value_;
  value_.ulPropTag = tag;
  value_.Value = value;
  return S_OK;
}

HRESULT StringRestriction::Initialize(ULONG tag, const char16_t* text) {
  FRAME_BEGIN("StringRestriction::Initialize", TRACE_CAT_GENERIC);
  // The type in the tag tells a reader of value_ which union member to use; with a PT_LONG tag the
  // text pointer would be read as a number.
  FRAME_CHECK_ARG(PROP_TYPE(tag) == PT_UNICODE);
  FRAME_CHECK_ARG(text != nullptr);
  PV value{};
  value.lpszW = const_cast<char16_t*>(text);
  FRAME_CHECK_HR(Fill(tag, value));
  FRAME_RETURN();
}

HRESULT BoolRestriction::Initialize(ULONG tag, bool flag) {
  FRAME_BEGIN("BoolRestriction::Initialize", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == PT_BOOLEAN);
  PV value{};
  value.b = flag ? 1 : 0;
  FRAME_CHECK_HR(Fill(tag, value));
  FRAME_RETURN();
}

HRESULT GUIDRestriction::Initialize(ULONG tag, const GUID* guid) {
  FRAME_BEGIN("GUIDRestriction::Initialize", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == PT_CLSID);
  FRAME_CHECK_ARG(guid != nullptr);
  PV value{};
  value.lpguid = const_cast<GUID*>(guid);
  FRAME_CHECK_HR(Fill(tag, value));
  FRAME_RETURN();
}

HRESULT LongRestriction::Initialize(ULONG tag, LONG number) {
  FRAME_BEGIN("LongRestriction::Initialize", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == PT_LONG);
  PV value{};
  value.l = number;
  FRAME_CHECK_HR(Fill(tag, value));
  FRAME_RETURN();
}

HRESULT FiletimeRestriction::Initialize(ULONG tag, const FILETIME* time) {
  FRAME_BEGIN("FiletimeRestriction::Initialize", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == PT_SYSTIME);
  FRAME_CHECK_ARG(time != nullptr);
  PV value{};
  // The time is copied by value, so the caller's FILETIME may go once this returns.
  value.ft = *time;
  FRAME_CHECK_HR(Fill(tag, value));
  FRAME_RETURN();
}

HRESULT BinaryRestriction::Initialize(ULONG tag, ULONG count, const BYTE* bytes) {
  FRAME_BEGIN("BinaryRestriction::Initialize", TRACE_CAT_SYNC);
  // An empty value is refused, so cb is at least 1.
  FRAME_CHECK_ARG(count != 0);
  FRAME_CHECK_ARG(bytes != nullptr);
  PV value{};
  value.bin.cb = count;
  value.bin.lpb = const_cast<BYTE*>(bytes);
  FRAME_CHECK_HR(Fill(tag, value));
  FRAME_RETURN();
}
