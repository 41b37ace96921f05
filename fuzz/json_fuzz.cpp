// Reads any bytes as a JSON document through the mapping tables. A document
// that is read must write, and what is written must read back to the same
// texts; anything else (a crash, a leak, an address fault, a changed text)
// is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/memory_stream.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/holders.h"
#include "utilities/json_parser.h"
#include "utilities/rfc3339_date_time_value.h"
#include "utilities/string_property.h"

namespace {

struct Entry {
  CountedStringW name;
  CountedStringW text;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable() {
    static constexpr JsonParsingNode kNodes[] = {
        JsonMapKeyNode(MAPPED_MEMBER(Entry, name)),
        JsonSelfStringNode(MAPPED_MEMBER(Entry, text)),
    };
    static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
    return &kTable;
  }
};

struct Item {
  CountedStringW name;
  CountedStringW id;
  bool flag = false;
  int32_t count = 0;
  uint32_t size = 0;
  OwnedPtr<Item> child;
  OwnedPtrArray<Item> items;
  OwnedPtrArray<StringProperty> lines;
  OwnedPtrArray<Entry> entries;
  OwnedPtrArray<Item> members;
  OwnedPtr<RFC3339DateTimeValue> updated;

  HRESULT ParseAll() { return S_OK; }  // the time text is kept, not required to be valid
  static const JsonParsingTable* JsonMemberTable() {
    static constexpr JsonParsingNode kNodes[] = {
        JsonMapKeyNode(MAPPED_MEMBER(Item, name)),
        JsonStringNode("id", MAPPED_MEMBER(Item, id)),
        JsonBooleanNode("flag", MAPPED_MEMBER(Item, flag)),
        JsonInt32Node("count", MAPPED_MEMBER(Item, count)),
        JsonUInt32Node("size", MAPPED_MEMBER(Item, size)),
        JsonObjectNode("child", MAPPED_MEMBER(Item, child)),
        JsonObjectArrayNode("items", MAPPED_MEMBER(Item, items)),
        JsonStringArrayNode("lines", MAPPED_MEMBER(Item, lines)),
        JsonStringMapNode("entries", MAPPED_MEMBER(Item, entries)),
        JsonObjectMapNode("members", MAPPED_MEMBER(Item, members)),
        JsonStringObjectNode("updated", MAPPED_MEMBER(Item, updated)),
    };
    static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
    return &kTable;
  }
};

HRESULT Read(const char* data, size_t size, OwnedPtr<Item>* out) {
  RefPtr<MemoryStream> stream;
  if (FAILED(MemoryStream::CreateInstance(stream.Receive()))) return E_OUTOFMEMORY;
  if (size > 0 && FAILED(stream->Write(data, static_cast<uint32_t>(size), nullptr))) return E_OUTOFMEMORY;
  Item* item = nullptr;
  const HRESULT hr = JsonParser::ParseObjectFromJson(stream.get(), &item);
  out->Reset(item);
  return hr;
}

HRESULT Write(const Item& item, std::string* json) {
  RefPtr<MemoryStream> stream;
  HRESULT hr = JsonParser::BuildJsonFromObject(&item, stream.Receive());
  if (FAILED(hr)) return hr;
  json->assign(static_cast<size_t>(stream->GetSize()), '\0');
  uint32_t read = 0;
  hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = stream->Read(json->data(), static_cast<uint32_t>(json->size()), &read);
  json->resize(read);
  return hr;
}

// The texts of an item and its children, in table order, as one string, as
// far as the writer keeps them: it leaves out empty texts and map members
// without a name or (for string maps) without a text.
void Collect(const CountedStringW& text, std::u16string* all) {
  if (text.Length() == 0) return;
  all->append(text.view());
  all->push_back(u'|');
}
void Collect(const Item& item, std::u16string* all) {
  Collect(item.id, all);
  if (item.child) Collect(*item.child, all);
  for (unsigned i = 0; i < item.items.GetCount(); ++i) Collect(*item.items[i], all);
  for (unsigned i = 0; i < item.lines.GetCount(); ++i) Collect(item.lines[i]->value, all);
  for (unsigned i = 0; i < item.entries.GetCount(); ++i) {
    const Entry& entry = *item.entries[i];
    if (entry.name.Length() == 0 || entry.text.Length() == 0) continue;
    Collect(entry.name, all);
    Collect(entry.text, all);
  }
  for (unsigned i = 0; i < item.members.GetCount(); ++i) {
    if (item.members[i]->name.Length() == 0) continue;
    Collect(item.members[i]->name, all);
    Collect(*item.members[i], all);
  }
  if (item.updated) Collect(item.updated->text, all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  OwnedPtr<Item> first;
  if (FAILED(Read(reinterpret_cast<const char*>(data), size, &first))) return 0;
  std::string json;
  if (FAILED(Write(*first, &json))) return 0;  // nothing to write, or a map name with a NUL
  OwnedPtr<Item> second;
  if (FAILED(Read(json.data(), json.size(), &second))) std::abort();  // what we wrote must read
  std::u16string before, after;
  Collect(*first, &before);
  Collect(*second, &after);
  if (before != after) std::abort();
  return 0;
}
