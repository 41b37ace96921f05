/*
 * Gets property values out of a MAPI object in two ways: as a batch fetched with one GetProps
 * call, or as bytes pulled from a property stream. The typed getters go through PropReads::Find,
 * which answers from the batch or asks for a single value, and they report failure as false. The
 * string getter turns to the stream when the object says the value is too large for GetProps.
 * Pointers that Find gives belong to the PropReads object, so the getters copy the value out while
 * it still exists.
 */
#include "mapi/mime/mapi_prop_reader.h"

#include <algorithm>

#include "mapi/mime/iconverter_session.h"
#include "mapi/exports/mapi_exports.h"
#include "utilities/core/holders.h"
#include "platform/code_page.h"

PropReads::PropReads(IMAPIProp* prop, std::vector<ULONG> tags) : prop_(prop), tags_(std::move(tags)) {
  // An SPropTagArray is a count followed by its tags, all ULONGs, so a flat vector can stand in
  // for it: tags {A, B} become {2, A, B}.
  std::vector<ULONG> array{static_cast<ULONG>(tags_.size())};
  array.insert(array.end(), tags_.begin(), tags_.end());
  ULONG count = 0;
  hr_ = prop_->GetProps(reinterpret_cast<const SPropTagArray*>(array.data()), 0, &count, &values_);
  // Find uses a tag's position in tags_ as the index into values_, so a reply with another count
  // is treated as a failed call.
  if (SUCCEEDED(hr_) && (count != tags_.size() || values_ == nullptr)) hr_ = MAPI_E_CALL_FAILED;
  if (FAILED(hr_)) {
    MAPIFreeBuffer(values_);
    values_ = nullptr;
  }
}

PropReads::~PropReads() {
  MAPIFreeBuffer(values_);
  for (LPSPropValue value : single_) MAPIFreeBuffer(value);
}

HRESULT PropReads::Find(ULONG tag, const SPropValue** value) const {
  *value = nullptr;
  const auto at = std::find(tags_.begin(), tags_.end(), tag);
  // A refusal of the call as a whole answers the first value asked for, as
  // asking for it alone would have been answered; the others are then
  // asked for alone, as they would have been.
  if (FAILED(hr_) && !refusal_told_) {
    refusal_told_ = true;
    return hr_;
  }
  if (at == tags_.end() || FAILED(hr_)) {
    // Not among those read together: asked alone.
    LPSPropValue one = nullptr;
    const HRESULT hr = HrGetOneProp(prop_, tag, &one);
    if (FAILED(hr)) return hr;
    // The caller gets a bare pointer to this value, so it is kept until the destructor frees it.
    single_.push_back(one);
    *value = one;
    return S_OK;
  }
  const SPropValue& found = values_[at - tags_.begin()];
  // A value the object could not give carries its own code.
  if (PROP_TYPE(found.ulPropTag) == PT_ERROR) return found.Value.err;
  *value = &found;
  return S_OK;
}

bool GetStringProp(const PropReads& reads, ULONG tag, std::string* utf8) {
  utf8->clear();
  const SPropValue* value = nullptr;
  const HRESULT hr = reads.Find(tag, &value);
  if (SUCCEEDED(hr)) {
    *utf8 = Utf16ToUtf8(value->Value.lpszW);
    return true;
  }
  // Values over the GetProps limit are read through the stream.
  return hr == MAPI_E_NOT_ENOUGH_MEMORY && ReadUnicodeStream(reads.object(), tag, utf8);
}

bool GetLongProp(const PropReads& reads, ULONG tag, LONG* number) {
  const SPropValue* value = nullptr;
  if (FAILED(reads.Find(tag, &value))) return false;
  *number = value->Value.l;
  return true;
}

bool GetBoolProp(const PropReads& reads, ULONG tag, bool* flag) {
  const SPropValue* value = nullptr;
  if (FAILED(reads.Find(tag, &value))) return false;
  *flag = value->Value.b != 0;
  return true;
}

bool GetTimeProp(const PropReads& reads, ULONG tag, int64_t* filetime) {
  const SPropValue* value = nullptr;
  if (FAILED(reads.Find(tag, &value))) return false;
  // High word 1 and low word 2 give 0x100000002. The widening comes before the shift because
  // shifting a 32-bit value by 32 is undefined.
  const FILETIME& time = value->Value.ft;
  *filetime = static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
  return true;
}

bool GetBinaryProp(const PropReads& reads, ULONG tag, std::string* bytes) {
  bytes->clear();
  const SPropValue* value = nullptr;
  if (FAILED(reads.Find(tag, &value))) return false;
  bytes->assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
  return true;
}

// The temporary PropReads lives until the end of the full expression, so the value is still there
// while the getter copies it.
bool GetStringProp(IMAPIProp* prop, ULONG tag, std::string* utf8) { return GetStringProp(PropReads(prop, {tag}), tag, utf8); }
bool GetLongProp(IMAPIProp* prop, ULONG tag, LONG* number) { return GetLongProp(PropReads(prop, {tag}), tag, number); }
bool GetBoolProp(IMAPIProp* prop, ULONG tag, bool* flag) { return GetBoolProp(PropReads(prop, {tag}), tag, flag); }
bool GetTimeProp(IMAPIProp* prop, ULONG tag, int64_t* filetime) {
  return GetTimeProp(PropReads(prop, {tag}), tag, filetime);
}
bool GetBinaryProp(IMAPIProp* prop, ULONG tag, std::string* bytes) {
  return GetBinaryProp(PropReads(prop, {tag}), tag, bytes);
}

HRESULT ReadPropStream(IMAPIProp* prop, ULONG tag, std::string* bytes) {
  bytes->clear();
  void* opened = nullptr;
  HRESULT hr = prop->OpenProperty(tag, &IID_IStream, 0, 0, &opened);
  if (FAILED(hr)) return hr;
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(opened));
  // A stream holding the value as one block hands it over: no copy of it,
  // however large.
  if (SUCCEEDED(stream->TakeOwned(bytes))) return S_OK;
  bytes->reserve(static_cast<size_t>(stream->GetSize()));
  char buffer[65536];
  for (;;) {
    uint32_t got = 0;
    if (FAILED(hr = stream->Read(buffer, sizeof(buffer), &got))) return hr;
    // A successful read of zero bytes marks the end of the stream.
    if (got == 0) return S_OK;
    bytes->append(buffer, got);
  }
}

bool ReadUnicodeStream(IMAPIProp* prop, ULONG tag, std::string* utf8) {
  std::string bytes;
  if (FAILED(ReadPropStream(prop, tag, &bytes))) return false;
  // Two bytes make one unit, low byte first: 41 00 gives U+0041. The division drops an odd last
  // byte, so 5 bytes give 2 units.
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
  // Slot 0 is held free for the count, which is filled in once the tags are known: two matching
  // tags make a vector of 3 with 2 in front. A size of 1 therefore means nothing matched.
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
  // names[i] belongs to named[i + 1] because slot 0 is the count. The second bound keeps that
  // index inside the vector whatever count comes back.
  for (ULONG i = 0; i < count && i + 1 < named.size(); ++i) {
    const MAPINAMEID* name = names[i];
    if (name == nullptr || name->lpguid == nullptr || *name->lpguid != PS_INTERNET_HEADERS ||
        name->ulKind != MNID_STRING || name->Kind.lpwstrName == nullptr) {
      continue;
    }
    std::string value;
    // Asked for as PT_UNICODE even when listed as PT_STRING8, because the string getter reads the
    // wide-string member.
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
