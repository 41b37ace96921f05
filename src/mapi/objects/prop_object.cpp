/*
 * Answers IMAPIProp calls by working on property maps that the derived object supplies and takes
 * back. Reads fetch a map through the virtual hooks and turn it into MAPI buffers; changes are
 * gathered first and handed to WriteProps in one call. The hooks run under the store's recursive
 * lock in the Get, Set, Delete and open calls, and copies hold it only while reading the source.
 * Streams work on bytes in memory, which reach the object only at Commit. A problem with a single
 * property is reported beside the results, while a failure of the whole call ends it.
 */
#include "mapi/objects/prop_object.h"

#include <cstring>
#include <mutex>

#include "mapi/local_store/local_objects.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/objects/mapi_tags.h"
#include "platform/code_page.h"

// Takes a property id, not a full tag, so the type plays no part. SetProps and DeleteProps refuse
// these ids and copies skip them; a newly computed property has to be listed here, or callers'
// values for it would reach WriteProps.
bool IsComputedProp(ULONG prop_id) {
  static const std::set<ULONG> kComputed = {
      PROP_ID(PR_ENTRYID),          PROP_ID(PR_RECORD_KEY),           PROP_ID(PR_SOURCE_KEY),
      PROP_ID(PR_PARENT_ENTRYID),   PROP_ID(PR_STORE_ENTRYID),        PROP_ID(PR_OBJECT_TYPE),
      PROP_ID(PR_CONTENT_COUNT),    PROP_ID(PR_CONTENT_UNREAD),       PROP_ID(PR_ASSOC_CONTENT_COUNT),
      PROP_ID(PR_SUBFOLDERS),       PROP_ID(PR_FOLDER_CHILD_COUNT),   PROP_ID(PR_HASATTACH),
      PROP_ID(PR_CREATION_TIME),    PROP_ID(PR_LAST_MODIFICATION_TIME), PROP_ID(PR_MESSAGE_SIZE),
      PROP_ID(PR_INSTANCE_KEY),     PROP_ID(PR_ATTACH_NUM),           PROP_ID(PR_ROWID),
      PROP_ID(PR_ATTACH_SIZE)};
  return kComputed.count(prop_id) != 0;
}

std::string MakeEntryId(const GUID& store_uid, int64_t object_id, size_t id_bytes) {
  // The four flag bytes stay zero.
  std::string bytes(20 + id_bytes, '\0');
  uint8_t uid[16];
  GuidToBytes(store_uid, uid);
  std::memcpy(&bytes[4], uid, 16);
  // The lowest byte goes first: object id 0x0102 puts 02 at byte 20 and 01 at byte 21. With
  // id_bytes of 4, only the low 32 bits are kept.
  for (size_t i = 0; i < id_bytes; ++i) bytes[20 + i] = static_cast<char>(static_cast<uint64_t>(object_id) >> (8 * i));
  return bytes;
}

bool ParseEntryId(const GUID& store_uid, ULONG cb, const void* entry_id, int64_t* object_id, size_t id_bytes) {
  *object_id = 0;
  // The length must match exactly: a 24-byte id made with id_bytes of 4 is refused when 8 is
  // expected. object_id is 0 whenever the answer is false.
  if (cb != 20 + id_bytes || entry_id == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(entry_id);
  uint8_t uid[16];
  GuidToBytes(store_uid, uid);
  // Only the store UID is compared; the flag bytes before it are not looked at.
  if (std::memcmp(bytes + 4, uid, 16) != 0) return false;
  uint64_t id = 0;
  // The bytes are taken as unsigned, so a four-byte id of FF FF FF FF becomes 4294967295, not -1.
  for (size_t i = 0; i < id_bytes; ++i) id |= static_cast<uint64_t>(bytes[20 + i]) << (8 * i);
  *object_id = static_cast<int64_t>(id);
  return true;
}

PropObjectBase::PropObjectBase(LocalStore* store) : store_(store) {
  // With a null store no reference is taken and store_ stays null. Such an object must set store_
  // before any call that locks the store.
  if (store != nullptr) hold_.Assign(store);
}
// Defined here because the header only declares LocalStore, and destroying hold_ needs the
// complete type.
PropObjectBase::~PropObjectBase() = default;

HRESULT NewProblems(const std::vector<SPropProblem>& problems, LPSPropProblemArray* out) {
  *out = nullptr;
  // No problems means a null array and S_OK, so callers test the pointer and not a count.
  if (problems.empty()) return S_OK;
  void* block = nullptr;
  // One block holds the count and the entries, with room for two ULONGs ahead of them. With 4-byte
  // ULONGs and 12-byte entries, two problems ask for 32 bytes.
  const SCODE sc = MAPIAllocateBuffer(
      static_cast<ULONG>(sizeof(ULONG) * 2 + problems.size() * sizeof(SPropProblem)), &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<SPropProblemArray*>(block);
  array->cProblem = static_cast<ULONG>(problems.size());
  for (size_t i = 0; i < problems.size(); ++i) array->aProblem[i] = problems[i];
  *out = array;
  return S_OK;
}

// Unlike NewProblems, an empty list still gives an array, with cValues 0. The caller frees it with
// MAPIFreeBuffer.
HRESULT NewTagArray(const std::vector<ULONG>& tags, LPSPropTagArray* out) {
  *out = nullptr;
  void* block = nullptr;
  const SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(tags.size()))), &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<SPropTagArray*>(block);
  array->cValues = static_cast<ULONG>(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) array->aulPropTag[i] = tags[i];
  *out = array;
  return S_OK;
}

namespace {

// A stream over one property's bytes; Commit writes them back to the object.
class PropertyStream : public MemoryStream {
 public:
  PropertyStream(PropObjectBase* owner, ULONG tag, bool writable) : owner_(owner), tag_(tag), writable_(writable) {
    // The owner is kept alive for as long as the stream. The reference goes through AsUnknown
    // because PropObjectBase has no count of its own.
    owner_->AsUnknown()->AddRef();
  }
  ~PropertyStream() override { owner_->AsUnknown()->Release(); }

  HRESULT Write(const void* data, uint32_t count, uint32_t* written) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    return MemoryStream::Write(data, count, written);
  }
  HRESULT WriteOwned(std::string bytes) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    return MemoryStream::WriteOwned(std::move(bytes));
  }
  HRESULT SetSize(uint64_t size) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    return MemoryStream::SetSize(size);
  }
  // What a writer wrote stays for its Commit.
  HRESULT TakeOwned(std::string* bytes) override {
    if (writable_) return STG_E_INVALIDFUNCTION;
    return MemoryStream::TakeOwned(bytes);
  }
  // Writes the whole contents back, not just what changed, and may be called again after further
  // writes. Releasing the stream without it discards what was written.
  HRESULT Commit(uint32_t) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    ScopedGlobalLock memory;
    uint64_t size = 0;
    HRESULT hr = memory.Lock(this, &size);
    if (FAILED(hr)) return hr;
    // Copied before Unlock, since the pointer is only good while the memory is locked.
    const std::string bytes(reinterpret_cast<const char*>(memory.get()), size);
    memory.Unlock();
    PropMap changed;
    // The bytes are interpreted by the type the stream was opened with, not by the type the
    // property had before.
    changed[PROP_ID(tag_)] = PropValFromStreamBytes(PROP_TYPE(tag_), bytes);
    return owner_->WriteProps(changed, {});
  }

 private:
  PropObjectBase* owner_;
  ULONG tag_;
  bool writable_;
};

}  // namespace

HRESULT GetPropsFromMap(const PropMap& props, const SPropTagArray* tags, size_t limit,
                        const std::function<HRESULT(ULONG)>& check, ULONG* count, LPSPropValue* values) {
  *count = 0;
  *values = nullptr;
  // The result has one entry for each wanted tag, at the same index, and a tag listed twice is
  // answered twice. For one present and one missing tag, count is 2, the second entry has type
  // PT_ERROR with MAPI_E_NOT_FOUND, and the call returns MAPI_W_ERRORS_RETURNED.
  std::vector<ULONG> wanted;
  if (tags == nullptr) {
    for (const auto& [id, value] : props) wanted.push_back(PROP_TAG(value.type, id));
  } else {
    wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  }
  void* block = nullptr;
  // Room for at least one value, so an empty request also yields a buffer to free, with count 0.
  SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>((wanted.empty() ? 1 : wanted.size()) * sizeof(SPropValue)), &block);
  if (FAILED(sc)) return sc;
  auto* out = static_cast<SPropValue*>(block);
  bool errors = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const ULONG tag = wanted[i];
    // Found by id alone; the requested type is dealt with when the value is converted.
    auto it = props.find(PROP_ID(tag));
    // The check comes before the lookup, so its error takes the place of both a value and
    // MAPI_E_NOT_FOUND.
    HRESULT item = check ? check(tag) : S_OK;
    if (SUCCEEDED(item)) {
      item = it == props.end() ? MAPI_E_NOT_FOUND : PropValToSPropValue(it->second, tag, limit, block, &out[i]);
    }
    if (FAILED(item)) {
      out[i].ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
      out[i].Value.err = item;
      errors = true;
    }
  }
  *count = static_cast<ULONG>(wanted.size());
  *values = out;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT CollectSetProps(ULONG count, const SPropValue* values, bool refuse_computed, PropMap* changed,
                        std::vector<SPropProblem>* problems) {
  // The return is S_OK even when entries are refused; only problems tells. The map is keyed by id,
  // so of two good values for one property the later wins.
  for (ULONG i = 0; i < count; ++i) {
    const ULONG tag = values[i].ulPropTag;
    if (PROP_TYPE(tag) == PT_NULL) continue;  // PR_NULL entries are placeholders
    if (refuse_computed && IsComputedProp(PROP_ID(tag))) {
      // The index is the position in the caller's array, skipped entries included: a placeholder
      // followed by PR_ENTRYID reports index 1.
      problems->push_back(SPropProblem{i, tag, MAPI_E_COMPUTED});
      continue;
    }
    PropVal value;
    const HRESULT item = PropValFromSPropValue(values[i], &value);
    if (FAILED(item)) {
      problems->push_back(SPropProblem{i, tag, item});
      continue;
    }
    (*changed)[PROP_ID(tag)] = std::move(value);
  }
  return S_OK;
}

HRESULT PropObjectBase::DoGetProps(const SPropTagArray* tags, ULONG, ULONG* count, LPSPropValue* values) {
  if (count != nullptr) *count = 0;
  if (values != nullptr) *values = nullptr;
  if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  StoreFile* file = store_->file();
  // Tag 0 asks about the call as a whole; the lambda at the end asks again for each tag.
  HRESULT hr = file->CheckFault("GetProps", FaultObjectId(), 0);
  if (FAILED(hr)) return hr;
  int64_t limit = kDefaultValueLimit;
  // Read from the file on each call, so a changed limit applies from the next GetProps.
  if (FAILED(hr = file->GetSetting("value_limit", kDefaultValueLimit, &limit))) return hr;
  PropMap props;
  // Points either at the local copy or at the object's own map. The latter may be used only under
  // the guard, which is why the output buffer is filled before returning.
  const PropMap* read = &props;
  if (tags == nullptr) {
    hr = ReadProps(&props);
  } else {
    std::vector<ULONG> ids;
    ids.reserve(tags->cValues);
    for (ULONG i = 0; i < tags->cValues; ++i) ids.push_back(PROP_ID(tags->aulPropTag[i]));
    read = StoredPropsFor(ids);
    if (read == nullptr) {
      read = &props;
      hr = ReadSomeProps(ids, &props);
    }
  }
  if (FAILED(hr)) return hr;
  return GetPropsFromMap(*read, tags, static_cast<size_t>(limit),
                         [&](ULONG tag) { return file->CheckFault("GetProps", FaultObjectId(), tag); }, count, values);
}

HRESULT PropObjectBase::DoGetPropList(LPSPropTagArray* tags) {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  *tags = nullptr;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  PropMap props;
  HRESULT hr = ReadPropTypes(&props);
  if (FAILED(hr)) return hr;
  std::vector<ULONG> list;
  // Only the type of each entry is used, as ReadPropTypes may leave the values out.
  for (const auto& [id, value] : props) list.push_back(PROP_TAG(value.type, id));
  return NewTagArray(list, tags);
}

HRESULT PropObjectBase::DoSetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (count > 0 && values == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = store_->file()->CheckFault("SetProps", FaultObjectId(), 0))) return hr;
  PropMap changed;
  std::vector<SPropProblem> found;
  // Refused values do not stop the others: with PR_ENTRYID second of three storable values, the
  // first and third are written and the problem has index 1. The call still succeeds, and a caller
  // that passes no problems pointer is not told.
  CollectSetProps(count, values, true, &changed, &found);
  if (FAILED(hr = WriteProps(changed, {}))) return hr;
  if (problems != nullptr) return NewProblems(found, problems);
  return S_OK;
}

HRESULT PropObjectBase::DoDeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  std::vector<ULONG> removed;
  std::vector<SPropProblem> found;
  // Ids are not checked for presence here; one the object lacks goes to WriteProps like the rest.
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    if (IsComputedProp(PROP_ID(tag))) found.push_back(SPropProblem{i, tag, MAPI_E_COMPUTED});
    else removed.push_back(PROP_ID(tag));
  }
  if (FAILED(hr = WriteProps({}, removed))) return hr;
  if (problems != nullptr) return NewProblems(found, problems);
  return S_OK;
}

// out is written at once, so it must not be null.
HRESULT PropObjectBase::DoOpenStream(ULONG tag, ULONG flags, void** out) {
  *out = nullptr;
  const ULONG type = PROP_TYPE(tag);
  if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE) return MAPI_E_NO_SUPPORT;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  // Either flag alone makes the stream writable. MAPI_CREATE also allows starting from nothing.
  const bool write = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  HRESULT hr = S_OK;
  if (write && FAILED(hr = CheckWritable())) return hr;
  if (FAILED(hr = store_->file()->CheckFault("OpenProperty", FaultObjectId(), tag))) return hr;
  PropMap props;
  if (FAILED(hr = ReadSomeProps({PROP_ID(tag)}, &props))) return hr;
  std::string bytes;
  // ReadSomeProps may return more than was asked for, so the property still has to be looked up.
  const auto it = props.find(PROP_ID(tag));
  if (it != props.end() && type == PT_BINARY && it->second.type == PT_BINARY && it->second.blobs.size() == 1) {
    // The value itself, not a copy: a binary can weigh megabytes.
    bytes = std::move(it->second.blobs[0]);
  } else if (it != props.end() && (it->second.type == type || (IsStringType(type) && IsStringType(it->second.type)))) {
    // The two string types can be opened as each other, with the bytes produced for the requested
    // one. A binary opened as a string, or the reverse, does not get here: it is MAPI_E_NOT_FOUND,
    // or an empty stream with MAPI_CREATE.
    if (FAILED(hr = PropValToStreamBytes(it->second, type, &bytes))) return hr;
  } else if ((flags & MAPI_CREATE) == 0) {
    return MAPI_E_NOT_FOUND;
  }
  // Frees whatever else was read before the stream is built, so that large values are not held
  // longer than needed.
  props.clear();
  // The stream is filled below through MemoryStream's own WriteOwned, because the override refuses
  // when the stream is read-only, and such a stream needs its contents too.
  auto* stream = new PropertyStream(this, tag, write);
  // The stream takes the value's memory as its own: no copy of it either.
  hr = stream->MemoryStream::WriteOwned(std::move(bytes));
  std::string().swap(bytes);
  // Back to the start, so that the first read begins at byte 0.
  if (SUCCEEDED(hr)) hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    stream->Release();
    return hr;
  }
  *out = static_cast<MemoryStream*>(stream);
  return S_OK;
}

HRESULT CopyPropMap(const PropMap& props, IMAPIProp* destination, const SPropTagArray* tags, bool tags_are_exclusions,
                    LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (destination == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::set<ULONG> listed;
  if (tags != nullptr) {
    // Matching is by id, so a listed tag applies whatever type it names.
    for (ULONG i = 0; i < tags->cValues; ++i) listed.insert(PROP_ID(tags->aulPropTag[i]));
  }
  void* parent = nullptr;
  // A one-byte buffer that serves as parent for the memory of the converted values. It must last
  // until SetProps has returned, and freeing it then releases them together.
  HRESULT hr = MAPIAllocateBuffer(1, &parent);
  if (FAILED(hr)) return hr;
  std::vector<SPropValue> values;
  for (const auto& [id, value] : props) {
    if (IsComputedProp(id)) continue;
    const bool in_list = listed.count(id) != 0;
    // For a map of A and B with A listed, exclusion copies B and inclusion copies A. Without a
    // list, exclusion copies both and inclusion neither.
    if (tags_are_exclusions ? in_list : !in_list) continue;
    SPropValue out{};
    // A failed conversion skips SetProps altogether, so the destination is not left with part of
    // the values.
    if (FAILED(hr = PropValToSPropValue(value, PROP_TAG(value.type, id), SIZE_MAX, parent, &out))) break;
    values.push_back(out);
  }
  if (SUCCEEDED(hr)) hr = destination->SetProps(static_cast<ULONG>(values.size()), values.data(), problems);
  MAPIFreeBuffer(parent);
  return hr;
}

HRESULT CopyPropsBetween(PropObjectBase* source, IMAPIProp* destination, const SPropTagArray* tags,
                         bool tags_are_exclusions, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (destination == nullptr) return MAPI_E_INVALID_PARAMETER;
  PropMap props;
  {
    // The lock covers only the read. It is released before the destination is called, which may
    // take the lock of another store; holding both could deadlock two copies running in opposite
    // directions.
    std::lock_guard<std::recursive_mutex> guard(source->store()->lock());
    const HRESULT hr = source->ReadProps(&props);
    if (FAILED(hr)) return hr;
  }
  return CopyPropMap(props, destination, tags, tags_are_exclusions, problems);
}

IMAPIProp* DestinationProp(const IID* iid, void* destination) {
  if (iid == nullptr || destination == nullptr) return nullptr;
  // The iid alone decides and the object is not queried. The pointer must really be of the named
  // interface, since a cast from void* adjusts nothing.
  if (*iid == IID_IMessage || *iid == IID_IMAPIProp || *iid == IID_IMAPIFolder || *iid == IID_IAttachment ||
      *iid == IID_IMAPIContainer) {
    return static_cast<IMAPIProp*>(destination);
  }
  return nullptr;
}

HRESULT PropObjectBase::DoCopyTo(const SPropTagArray* excluded, const IID* iid, void* destination,
                                 LPSPropProblemArray* problems) {
  IMAPIProp* target = DestinationProp(iid, destination);
  if (target == nullptr) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  // A null exclusion list copies every property that is not computed.
  return CopyPropsBetween(this, target, excluded, true, problems);
}

HRESULT PropObjectBase::DoCopyProps(const SPropTagArray* tags, const IID* iid, void* destination,
                                    LPSPropProblemArray* problems) {
  IMAPIProp* target = DestinationProp(iid, destination);
  if (target == nullptr) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  // A missing list is an error here, unlike in DoCopyTo, where it just means no exclusions.
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  return CopyPropsBetween(this, target, tags, false, problems);
}

HRESULT PropObjectBase::DoGetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  *tags = nullptr;
  // Asking for all names, by passing none, is not supported.
  if (count == 0 || names == nullptr) return MAPI_E_NO_SUPPORT;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  StoreFile* file = store_->file();
  file->counters().get_ids_from_names++;
  HRESULT hr = file->CheckFault("GetIDsFromNames", 0, 0);
  if (FAILED(hr)) return hr;
  const bool create = (flags & MAPI_CREATE) != 0;
  // New names are created together, so a failure leaves none behind.
  bool began = false;
  if (create && FAILED(hr = file->BeginNames(&began))) return hr;
  // Without a transaction of its own the call only reads (new names are
  // held in memory): one read of the file for all the names, not three
  // for each (nothing when the call began one).
  const StoreFile::ReadSnapshot snapshot(file);
  // One tag per name, in the same order, each starting out as an error. If the first name has id
  // 0x8001 and the second is unknown without MAPI_CREATE, the tags are PT_UNSPECIFIED with 0x8001
  // and PT_ERROR with 0, and the call returns MAPI_W_ERRORS_RETURNED.
  std::vector<ULONG> result(count, PROP_TAG(PT_ERROR, 0));
  bool errors = false;
  for (ULONG i = 0; i < count; ++i) {
    const MAPINAMEID* name = names[i];
    // A malformed entry spoils only its own slot; the names after it are still looked up.
    if (name == nullptr || name->lpguid == nullptr ||
        (name->ulKind == MNID_STRING && name->Kind.lpwstrName == nullptr) ||
        (name->ulKind != MNID_ID && name->ulKind != MNID_STRING)) {
      errors = true;
      continue;
    }
    NamedKey key;
    key.guid = *name->lpguid;
    key.kind = name->ulKind;
    if (key.kind == MNID_ID) key.id = name->Kind.lID;
    else key.name = Utf16ToUtf8(name->Kind.lpwstrName);
    ULONG id = 0;
    hr = file->FindOrCreateName(key, create, &id);
    // A real failure ends the whole call, whereas S_FALSE only marks this name as having no id.
    if (FAILED(hr)) break;
    if (hr == S_FALSE) errors = true;
    else result[i] = PROP_TAG(PT_UNSPECIFIED, id);
    hr = S_OK;
  }
  // Only a transaction begun by this call is ended here; otherwise nothing is committed or rolled
  // back.
  if (began) {
    if (FAILED(hr)) file->Rollback();
    else hr = file->Commit();
  }
  if (FAILED(hr)) return hr;
  if (FAILED(hr = NewTagArray(result, tags))) return hr;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropObjectBase::DoGetNamesFromIDs(LPSPropTagArray* tags, ULONG* count, LPMAPINAMEID** names) {
  if (count != nullptr) *count = 0;
  if (names != nullptr) *names = nullptr;
  if (tags == nullptr || *tags == nullptr || count == nullptr || names == nullptr) return MAPI_E_NO_SUPPORT;
  std::lock_guard<std::recursive_mutex> guard(store_->lock());
  const ULONG n = (*tags)->cValues;
  void* block = nullptr;
  // At least one slot is allocated, so zero tags still give a buffer the caller can free.
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>((n == 0 ? 1 : n) * sizeof(LPMAPINAMEID)), &block);
  if (FAILED(hr)) return hr;
  auto* out = static_cast<LPMAPINAMEID*>(block);
  bool errors = false;
  const StoreFile::ReadSnapshot snapshot(store_->file());
  for (ULONG i = 0; i < n; ++i) {
    // Set before the lookup, so an id without a name leaves a null entry at its index and the
    // others keep their places.
    out[i] = nullptr;
    NamedKey key;
    if (FAILED(store_->file()->GetName(PROP_ID((*tags)->aulPropTag[i]), &key))) {
      errors = true;
      continue;
    }
    void* item = nullptr;
    // The name and its GUID share one piece, the GUID right behind the structure. It is chained to
    // block, as one MAPIFreeBuffer by the caller has to release everything.
    if (FAILED(hr = MAPIAllocateMore(sizeof(MAPINAMEID) + sizeof(GUID), block, &item))) break;
    auto* name = static_cast<MAPINAMEID*>(item);
    name->lpguid = reinterpret_cast<GUID*>(name + 1);
    *name->lpguid = key.guid;
    name->ulKind = key.kind;
    if (key.kind == MNID_ID) name->Kind.lID = key.id;
    else if (FAILED(hr = CopyUnicodeMore(Utf8ToUtf16(key.name), block, &name->Kind.lpwstrName))) break;
    out[i] = name;
  }
  if (FAILED(hr)) {
    // Also releases the names already chained to the block, so nothing of a partial result
    // remains.
    MAPIFreeBuffer(block);
    return hr;
  }
  *count = n;
  *names = out;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}
