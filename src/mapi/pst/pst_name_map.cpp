/*
 * Turns the map's three streams into two indexes over the same entries, one by property id and one
 * by name. Load replaces whatever was there before, and Find and Get then answer from memory
 * alone. Load and Find both build their keys through KeyOf, so a name compares the same way when
 * stored and when sought.
 */
#include "mapi/pst/pst_name_map.h"

#include "platform/code_page.h"

namespace {

// Does not check the range: the caller makes sure that 4 bytes are there from at.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}
uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// The two property sets every map knows without listing them.
const uint8_t kPsMapi[16] = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const uint8_t kPsPublicStrings[16] = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

}  // namespace

PstNameMap::Key PstNameMap::KeyOf(const NamedKey& key) {
  uint8_t guid[16];
  GuidToBytes(key.guid, guid);
  // The field that the kind does not use is blanked, so a leftover value in it cannot make equal
  // names differ.
  return Key(std::string(reinterpret_cast<const char*>(guid), 16), key.kind, key.kind == MNID_ID ? key.id : 0,
             key.kind == MNID_STRING ? key.name : std::string());
}

void PstNameMap::Load(const std::string& guids, const std::string& entries, const std::string& strings) {
  by_id_.clear();
  by_name_.clear();
  highest_ = 0x7FFF;
  // A tail shorter than 8 bytes is ignored.
  for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
    const uint32_t number = Le32(entries, at);
    const uint16_t guid_field = Le16(entries, at + 4);
    const ULONG id = 0x8000u + Le16(entries, at + 6);
    if (id > 0xFFFE) continue;
    // The low bit marks a string name and the rest is the index: 7 gives index 3, the first GUID
    // of the stream, with a string name.
    const uint16_t guid_index = guid_field >> 1;
    NamedKey key;
    if (guid_index == 1) {
      key.guid = GuidFromBytes(kPsMapi);
    } else if (guid_index == 2) {
      key.guid = GuidFromBytes(kPsPublicStrings);
    } else if (guid_index >= 3 && (static_cast<size_t>(guid_index) - 3) * 16 + 16 <= guids.size()) {
      key.guid = GuidFromBytes(reinterpret_cast<const uint8_t*>(guids.data()) + (guid_index - 3) * 16);
    } else {
      continue;
    }
    if ((guid_field & 1) == 0) {
      key.kind = MNID_ID;
      key.id = static_cast<LONG>(number);
    } else {
      if (static_cast<size_t>(number) + 4 > strings.size()) continue;
      const uint32_t length = Le32(strings, number);
      // The check above keeps this subtraction from wrapping. With 20 bytes of strings and offset
      // 8, the length may be at most 8.
      if (length % 2 != 0 || length > strings.size() - number - 4) continue;
      std::u16string text(length / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) text[i] = Le16(strings, number + 4 + 2 * i);
      key.kind = MNID_STRING;
      key.name = Utf16ToUtf8(text);
    }
    by_id_[id] = key;
    // When two entries carry the same name, the later id wins here, while by_id_ keeps both.
    by_name_[KeyOf(key)] = id;
    if (id > highest_) highest_ = id;
  }
}

HRESULT PstNameMap::Find(const NamedKey& key, ULONG* id) const {
  *id = 0;
  const auto found = by_name_.find(KeyOf(key));
  if (found == by_name_.end()) return S_FALSE;
  *id = found->second;
  return S_OK;
}

HRESULT PstNameMap::Get(ULONG id, NamedKey* key) const {
  const auto found = by_id_.find(id);
  if (found == by_id_.end()) return MAPI_E_NOT_FOUND;
  *key = found->second;
  return S_OK;
}
