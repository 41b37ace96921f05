#include "mapi/mime/mapi_prop_reader.h"

#include "mapi/mime/iconverter_session.h"
#include "mapi/exports/mapi_exports.h"
#include "utilities/core/holders.h"
#include "platform/code_page.h"

namespace {

// One value of the tag, freed with the holder.
class OneProp {
 public:
  OneProp(IMAPIProp* prop, ULONG tag) { hr_ = HrGetOneProp(prop, tag, &value_); }
  ~OneProp() { MAPIFreeBuffer(value_); }
  OneProp(const OneProp&) = delete;
  OneProp& operator=(const OneProp&) = delete;
  const SPropValue* get() const { return SUCCEEDED(hr_) ? value_ : nullptr; }
  HRESULT result() const { return hr_; }

 private:
  LPSPropValue value_ = nullptr;
  HRESULT hr_;
};

}  // namespace

bool GetStringProp(IMAPIProp* prop, ULONG tag, std::string* utf8) {
  utf8->clear();
  OneProp value(prop, tag);
  if (value.get() != nullptr) {
    *utf8 = Utf16ToUtf8(value.get()->Value.lpszW);
    return true;
  }
  // Values over the GetProps limit are read through the stream.
  return value.result() == MAPI_E_NOT_ENOUGH_MEMORY && ReadUnicodeStream(prop, tag, utf8);
}

bool GetLongProp(IMAPIProp* prop, ULONG tag, LONG* number) {
  OneProp value(prop, tag);
  if (value.get() == nullptr) return false;
  *number = value.get()->Value.l;
  return true;
}

bool GetBoolProp(IMAPIProp* prop, ULONG tag, bool* flag) {
  OneProp value(prop, tag);
  if (value.get() == nullptr) return false;
  *flag = value.get()->Value.b != 0;
  return true;
}

bool GetTimeProp(IMAPIProp* prop, ULONG tag, int64_t* filetime) {
  OneProp value(prop, tag);
  if (value.get() == nullptr) return false;
  const FILETIME& time = value.get()->Value.ft;
  *filetime = static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
  return true;
}

bool GetBinaryProp(IMAPIProp* prop, ULONG tag, std::string* bytes) {
  bytes->clear();
  OneProp value(prop, tag);
  if (value.get() == nullptr) return false;
  bytes->assign(reinterpret_cast<const char*>(value.get()->Value.bin.lpb), value.get()->Value.bin.cb);
  return true;
}

HRESULT ReadPropStreamChunks(IMAPIProp* prop, ULONG tag, const std::function<void(uint64_t size)>& sized,
                             const std::function<void(const char* data, uint32_t size)>& chunk) {
  void* opened = nullptr;
  HRESULT hr = prop->OpenProperty(tag, &IID_IStream, 0, 0, &opened);
  if (FAILED(hr)) return hr;
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(opened));
  sized(stream->GetSize());
  char buffer[65536];
  for (;;) {
    uint32_t got = 0;
    if (FAILED(hr = stream->Read(buffer, sizeof(buffer), &got))) return hr;
    if (got == 0) return S_OK;
    chunk(buffer, got);
  }
}

HRESULT ReadPropStream(IMAPIProp* prop, ULONG tag, std::string* bytes) {
  bytes->clear();
  return ReadPropStreamChunks(
      prop, tag, [&](uint64_t size) { bytes->reserve(static_cast<size_t>(size)); },
      [&](const char* data, uint32_t size) { bytes->append(data, size); });
}

bool ReadUnicodeStream(IMAPIProp* prop, ULONG tag, std::string* utf8) {
  std::string bytes;
  if (FAILED(ReadPropStream(prop, tag, &bytes))) return false;
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  *utf8 = Utf16ToUtf8(text);
  return true;
}

HRESULT ReadInternetHeaders(IMAPIProp* prop, std::vector<std::pair<std::string, std::string>>* headers) {
  headers->clear();
  LPSPropTagArray all = nullptr;
  HRESULT hr = prop->GetPropList(0, &all);
  if (FAILED(hr)) return hr;
  std::vector<ULONG> named{0};
  for (ULONG i = 0; i < all->cValues; ++i) {
    const ULONG tag = all->aulPropTag[i];
    const ULONG type = PROP_TYPE(tag);
    if (PROP_ID(tag) >= 0x8000 && (type == PT_UNICODE || type == PT_STRING8)) named.push_back(tag);
  }
  MAPIFreeBuffer(all);
  if (named.size() == 1) return S_OK;
  named[0] = static_cast<ULONG>(named.size() - 1);
  LPSPropTagArray tags = reinterpret_cast<LPSPropTagArray>(named.data());
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  hr = prop->GetNamesFromIDs(&tags, nullptr, 0, &count, &names);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < count && i + 1 < named.size(); ++i) {
    const MAPINAMEID* name = names[i];
    if (name == nullptr || name->lpguid == nullptr || *name->lpguid != PS_INTERNET_HEADERS ||
        name->ulKind != MNID_STRING || name->Kind.lpwstrName == nullptr) {
      continue;
    }
    std::string value;
    if (!GetStringProp(prop, CHANGE_PROP_TYPE(named[i + 1], PT_UNICODE), &value)) continue;
    headers->emplace_back(Utf16ToUtf8(name->Kind.lpwstrName), value);
  }
  MAPIFreeBuffer(names);
  return S_OK;
}

HRESULT QueryAllRows(IMAPITable* table, std::vector<ULONG> columns, LPSRowSet* rows) {
  columns.insert(columns.begin(), static_cast<ULONG>(columns.size()));
  return HrQueryAllRows(table, reinterpret_cast<const SPropTagArray*>(columns.data()), nullptr, nullptr, 0, rows);
}
