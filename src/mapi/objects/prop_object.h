// The IMAPIProp behaviour shared by the store, folders, messages and
// attachments: each object supplies its properties (stored and computed) and
// takes changed ones; this base answers GetProps, SetProps, DeleteProps,
// property streams, copies and named properties from those two hooks.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/prop_value.h"
#include "utilities/core/holders.h"

class LocalStore;

// Properties the store computes: SetProps reports MAPI_E_COMPUTED for them.
bool IsComputedProp(ULONG prop_id);

// Entry ids: 4 flag bytes, the store UID, the object id (little-endian, in
// id_bytes bytes: 8 in a local store, 4 (the NID) in a PST).
constexpr size_t kEntryIdSize = 28;
std::string MakeEntryId(const GUID& store_uid, int64_t object_id, size_t id_bytes = 8);
// False when the bytes are not an entry id of this store.
bool ParseEntryId(const GUID& store_uid, ULONG cb, const void* entry_id, int64_t* object_id, size_t id_bytes = 8);

class PropObjectBase {
 public:
  explicit PropObjectBase(LocalStore* store);
  virtual ~PropObjectBase();

  HRESULT DoGetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values);
  HRESULT DoGetPropList(LPSPropTagArray* tags);
  HRESULT DoSetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems);
  HRESULT DoDeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems);
  HRESULT DoOpenStream(ULONG tag, ULONG flags, void** out);
  HRESULT DoCopyTo(const SPropTagArray* excluded, const IID* iid, void* destination, LPSPropProblemArray* problems);
  // After CopyTo's properties: what the object holds besides them (a
  // message's recipients and attachments). Nothing by default.
  virtual HRESULT CopyPartsTo(const SPropTagArray* /*excluded*/, const IID* /*iid*/, void* /*destination*/) {
    return S_OK;
  }
  HRESULT DoCopyProps(const SPropTagArray* tags, const IID* iid, void* destination, LPSPropProblemArray* problems);
  HRESULT DoGetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags);
  HRESULT DoGetNamesFromIDs(LPSPropTagArray* tags, ULONG* count, LPMAPINAMEID** names);

  // Stored properties plus the computed ones, under the store lock.
  virtual HRESULT ReadProps(PropMap* props) = 0;
  // At least the properties with these ids, with the same values ReadProps
  // gives; objects that hold large values (messages and attachments, with
  // their bodies and data) copy only these.
  virtual HRESULT ReadSomeProps(const std::vector<ULONG>& ids, PropMap* props) {
    (void)ids;
    return ReadProps(props);
  }
  // The object's own values when every one of these ids is of a value it
  // holds as stored (none computed): GetProps reads them there instead of
  // from a copy. Null when they are read through ReadSomeProps.
  virtual const PropMap* StoredPropsFor(const std::vector<ULONG>& ids) {
    (void)ids;
    return nullptr;
  }
  // At least the ids and types of the properties ReadProps gives, the
  // values not necessarily: what a property list is made of. Objects that
  // hold large values list them without copying them.
  virtual HRESULT ReadPropTypes(PropMap* props) { return ReadProps(props); }
  // Takes changed values and removed ids (not computed ones).
  virtual HRESULT WriteProps(const PropMap& changed, const std::vector<ULONG>& removed) = 0;
  // MAPI_E_NO_ACCESS on a read-only open, MAPI_E_INVALID_OBJECT when closed.
  virtual HRESULT CheckWritable() = 0;
  virtual int64_t FaultObjectId() const = 0;
  // The object as an interface, for holders that keep it alive.
  virtual IUnknown* AsUnknown() = 0;

  LocalStore* store() const { return store_; }

 protected:
  LocalStore* store_ = nullptr;  // the store itself has no reference on itself
  RefPtr<LocalStore> hold_;
};

// GetProps over a property map: the listed tags (every property when tags is
// null) with PT_ERROR values for the missing, mistyped or over-limit ones;
// check, when set, may fail a single tag. MAPI_W_ERRORS_RETURNED with any
// PT_ERROR value.
HRESULT GetPropsFromMap(const PropMap& props, const SPropTagArray* tags, size_t limit,
                        const std::function<HRESULT(ULONG)>& check, ULONG* count, LPSPropValue* values);
// The values SetProps takes into changed; PR_NULL entries are skipped, and
// computed properties (when refused) and unstorable types become problems.
HRESULT CollectSetProps(ULONG count, const SPropValue* values, bool refuse_computed, PropMap* changed,
                        std::vector<SPropProblem>* problems);
// Buffers handed out: a problem array (null when there are none) and a tag array.
HRESULT NewProblems(const std::vector<SPropProblem>& problems, LPSPropProblemArray* out);
HRESULT NewTagArray(const std::vector<ULONG>& tags, LPSPropTagArray* out);
// The destination of CopyTo and CopyProps as a property object, or null when
// the interface named is not one.
IMAPIProp* DestinationProp(const IID* iid, void* destination);
// Sets every listed or every non-excluded property of the map, computed
// ones aside, on the destination.
HRESULT CopyPropMap(const PropMap& props, IMAPIProp* destination, const SPropTagArray* tags, bool tags_are_exclusions,
                    LPSPropProblemArray* problems);
// Copies every listed or every non-excluded stored property from source.
HRESULT CopyPropsBetween(PropObjectBase* source, IMAPIProp* destination, const SPropTagArray* tags,
                         bool tags_are_exclusions, LPSPropProblemArray* problems);

// Implements the IMAPIProp virtuals of an interface through PropObjectBase.
#define VX_PROP_OBJECT_METHODS                                                                                   \
  IUnknown* AsUnknown() override { return this; }                                                              \
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {                                          \
    if (error != nullptr) *error = nullptr;                                                                     \
    return S_OK;                                                                                               \
  }                                                                                                            \
  HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) override {       \
    return DoGetProps(tags, flags, count, values);                                                             \
  }                                                                                                            \
  HRESULT GetPropList(ULONG, LPSPropTagArray* tags) override { return DoGetPropList(tags); }                   \
  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {             \
    return DoSetProps(count, values, problems);                                                                \
  }                                                                                                            \
  HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) override {                      \
    return DoDeleteProps(tags, problems);                                                                      \
  }                                                                                                            \
  HRESULT CopyTo(ULONG, const IID*, const SPropTagArray* excluded, ULONG, void*, const IID* iid, void* dest,    \
                 ULONG, LPSPropProblemArray* problems) override {                                              \
    const HRESULT copied = DoCopyTo(excluded, iid, dest, problems);                                            \
    return FAILED(copied) ? copied : CopyPartsTo(excluded, iid, dest);                                         \
  }                                                                                                            \
  HRESULT CopyProps(const SPropTagArray* tags, ULONG, void*, const IID* iid, void* dest, ULONG,                \
                    LPSPropProblemArray* problems) override {                                                  \
    return DoCopyProps(tags, iid, dest, problems);                                                             \
  }                                                                                                            \
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, const GUID*, ULONG, ULONG* count, LPMAPINAMEID** names)        \
      override {                                                                                               \
    return DoGetNamesFromIDs(tags, count, names);                                                              \
  }                                                                                                            \
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {      \
    return DoGetIDsFromNames(count, names, flags, tags);                                                       \
  }
