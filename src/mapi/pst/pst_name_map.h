// The PST's name-to-id map: the named properties the file uses, each with
// the property id (0x8000 and up) under which the file stores it.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "mapi/local_store/store_file.h"

class PstNameMap {
 public:
  // From the map's three streams: GUIDs (16 bytes each), entries (8 bytes
  // each: the number or string offset, the GUID index with the string bit,
  // the property index) and strings (a 4-byte length, UTF-16LE). Entries
  // that point outside their streams are skipped.
  void Load(const std::string& guids, const std::string& entries, const std::string& strings);

  // S_FALSE when the name is not in the map.
  HRESULT Find(const NamedKey& key, ULONG* id) const;
  HRESULT Get(ULONG id, NamedKey* key) const;
  // 0x7FFF when the map is empty.
  ULONG Highest() const { return highest_; }

 private:
  using Key = std::tuple<std::string, ULONG, LONG, std::string>;
  static Key KeyOf(const NamedKey& key);
  std::map<ULONG, NamedKey> by_id_;
  std::map<Key, ULONG> by_name_;
  ULONG highest_ = 0x7FFF;
};
