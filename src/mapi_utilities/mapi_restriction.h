// One complete restriction that requires a property to exist and to compare
// with a value: AND(EXIST(tag), PROPERTY(relop, tag, value)). The tree points
// into the object, so an initialised restriction is never copied or moved;
// texts, GUIDs and bytes given to Initialize are referred to, not copied.
#pragma once

#include "mapi/objects/mapi_types.h"

class MapiRestriction {
 public:
  explicit MapiRestriction(ULONG relop);
  MapiRestriction(const MapiRestriction&) = delete;
  MapiRestriction& operator=(const MapiRestriction&) = delete;

  // The root to hand to IMAPITable::Restrict.
  SRestriction* Get() { return &root_; }
  // Takes effect at the next Initialize.
  void SetRelop(ULONG relop) { relop_ = relop; }

 protected:
  HRESULT Fill(ULONG tag, const PV& value);

 private:
  SRestriction root_{};
  SRestriction parts_[2]{};
  SPropValue value_{};
  ULONG relop_;
};

class StringRestriction : public MapiRestriction {
 public:
  StringRestriction() : MapiRestriction(RELOP_EQ) {}
  HRESULT Initialize(ULONG tag, const char16_t* text);
};
class BoolRestriction : public MapiRestriction {
 public:
  BoolRestriction() : MapiRestriction(RELOP_EQ) {}
  HRESULT Initialize(ULONG tag, bool value);
};
class GUIDRestriction : public MapiRestriction {
 public:
  GUIDRestriction() : MapiRestriction(RELOP_EQ) {}
  HRESULT Initialize(ULONG tag, const GUID* guid);
};
class LongRestriction : public MapiRestriction {
 public:
  LongRestriction() : MapiRestriction(RELOP_EQ) {}
  HRESULT Initialize(ULONG tag, LONG value);
};
class FiletimeRestriction : public MapiRestriction {
 public:
  FiletimeRestriction() : MapiRestriction(RELOP_EQ) {}
  HRESULT Initialize(ULONG tag, const FILETIME* time);
};
class BinaryRestriction : public MapiRestriction {
 public:
  BinaryRestriction() : MapiRestriction(RELOP_EQ) {}
  HRESULT Initialize(ULONG tag, ULONG count, const BYTE* bytes);
};
