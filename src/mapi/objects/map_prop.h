// IMAPIProp over a property map kept in memory: GetProps, GetPropList,
// copies out, and (when writable) SetProps and DeleteProps, with SaveChanges
// handing the map to Save. Named properties and property streams are not
// supported.
#pragma once

#include <mutex>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/prop_object.h"
#include "mapi/objects/prop_value.h"

// IMAPIProp over a property map; read-only unless made writable.
template <typename Base>
class MapProp : public Base {
 public:
  // With the default, SetProps, DeleteProps and SaveChanges answer MAPI_E_NO_ACCESS.
  explicit MapProp(PropMap props, bool writable = false) : props_(std::move(props)), writable_(writable) {}

  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    if (error != nullptr) *error = nullptr;
    return S_OK;
  }
  // Save runs on a copy after the lock is released, so an override may call GetProps or SetProps
  // on this object without deadlocking on the non-recursive mutex.
  HRESULT SaveChanges(ULONG) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    PropMap props;
    {
      std::lock_guard<std::mutex> guard(lock_);
      props = props_;
    }
    return Save(props);
  }
  HRESULT GetProps(const SPropTagArray* tags, ULONG, ULONG* count, LPSPropValue* values) override {
    // Cleared before the null check, so a call with one null pointer still resets the other
    // output.
    if (count != nullptr) *count = 0;
    if (values != nullptr) *values = nullptr;
    if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(lock_);
    return GetPropsFromMap(props_, tags, SIZE_MAX, nullptr, count, values);
  }
  HRESULT GetPropList(ULONG, LPSPropTagArray* tags) override {
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    *tags = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ULONG> list;
    // The map is keyed by id alone, so the full tag is rebuilt from the key and the type of the
    // stored value.
    for (const auto& [id, value] : props_) list.push_back(PROP_TAG(value.type, id));
    return NewTagArray(list, tags);
  }
  HRESULT OpenProperty(ULONG, const IID*, ULONG, ULONG, void** out) override {
    if (out != nullptr) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    if (count > 0 && values == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    // Values are collected outside the map and the lock, so a failing call leaves props_
    // unchanged.
    PropMap changed;
    std::vector<SPropProblem> found;
    const HRESULT hr = CollectSetProps(count, values, false, &changed, &found);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The whole batch goes in under one lock, so GetProps sees all of it or none. A value
      // replaces the one with the same id even when its type differs.
      for (auto& [id, value] : changed) props_[id] = std::move(value);
    }
    // Without a problems pointer, the problems found are dropped and the call still succeeds.
    return problems != nullptr ? NewProblems(found, problems) : S_OK;
  }
  HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::lock_guard<std::mutex> guard(lock_);
    // Only the id counts: a tag of another type still removes the property, and an absent id is no
    // problem.
    for (ULONG i = 0; i < tags->cValues; ++i) props_.erase(PROP_ID(tags->aulPropTag[i]));
    return S_OK;
  }
  // Excluded interfaces, flags and progress arguments have no effect; a null exclusion list is
  // passed on as it is.
  HRESULT CopyTo(ULONG, const IID*, const SPropTagArray* excluded, ULONG, void*, const IID* iid, void* destination,
                 ULONG, LPSPropProblemArray* problems) override {
    return CopyOut(excluded, true, iid, destination, problems);
  }
  HRESULT CopyProps(const SPropTagArray* tags, ULONG, void*, const IID* iid, void* destination, ULONG,
                    LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    // A null list is refused here, unlike in CopyTo, because it would name nothing to copy.
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    return CopyOut(tags, false, iid, destination, problems);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, const GUID*, ULONG, ULONG* count, LPMAPINAMEID** names) override {
    if (count != nullptr) *count = 0;
    if (names != nullptr) *names = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray* tags) override {
    if (tags != nullptr) *tags = nullptr;
    return MAPI_E_NO_SUPPORT;
  }

 protected:
  // Called by SaveChanges without the lock held. This default accepts the changes, which then live
  // only in memory; an override can store them or fail the save.
  virtual HRESULT Save(const PropMap&) { return S_OK; }

  // Shared by CopyTo and CopyProps; exclusions tells whether tags lists what to leave out or what
  // to take. The target is used only after the lock is released, so an object copied onto itself
  // can take its own lock again.
  HRESULT CopyOut(const SPropTagArray* tags, bool exclusions, const IID* iid, void* destination,
                  LPSPropProblemArray* problems) {
    if (problems != nullptr) *problems = nullptr;
    IMAPIProp* target = DestinationProp(iid, destination);
    if (target == nullptr) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    PropMap props;
    {
      std::lock_guard<std::mutex> guard(lock_);
      props = props_;
    }
    return CopyPropMap(props, target, tags, exclusions, problems);
  }

  // Guards props_. The methods here never change writable_, so they read it without the lock.
  std::mutex lock_;
  PropMap props_;
  bool writable_;
};

