// The base of the test decorators over real objects of the message store:
// every property call is forwarded to the wrapped object; a decorator adds
// the calls of its own interface and replaces single ones.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "utilities/core/holders.h"

namespace mapiprops {

// Interface must declare the property calls below as virtual with these exact signatures, or the
// overrides do not compile. AddRef and Release are not forwarded here, so counting references to
// the decorator is left to the derived class or to Interface.
template <typename Interface>
class PropDecorator : public Interface {
 public:
  // The pointer handed out is the wrapped object's own. Calls made through it bypass the
  // decorator, including any method a derived class has replaced, unless that class overrides this
  // one as well.
  HRESULT QueryInterface(REFIID iid, void** out) override { return inner_->QueryInterface(iid, out); }
  HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) override {
    return inner_->GetLastError(hr, flags, error);
  }
  HRESULT SaveChanges(ULONG flags) override { return inner_->SaveChanges(flags); }
  HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    return inner_->GetProps(tags, flags, count, values);
  }
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override { return inner_->GetPropList(flags, tags); }
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, void** out) override {
    return inner_->OpenProperty(tag, iid, options, flags, out);
  }
  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {
    return inner_->SetProps(count, values, problems);
  }
  HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) override {
    return inner_->DeleteProps(tags, problems);
  }
  HRESULT CopyTo(ULONG n, const IID* iids, const SPropTagArray* excluded, ULONG ui, void* progress, const IID* iid,
                 void* destination, ULONG flags, LPSPropProblemArray* problems) override {
    // The wrapped object does the copying itself, so a GetProps replaced in a decorator has no
    // influence on what is copied.
    return inner_->CopyTo(n, iids, excluded, ui, progress, iid, destination, flags, problems);
  }
  HRESULT CopyProps(const SPropTagArray* tags, ULONG ui, void* progress, const IID* iid, void* destination,
                    ULONG flags, LPSPropProblemArray* problems) override {
    return inner_->CopyProps(tags, ui, progress, iid, destination, flags, problems);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, const GUID* set, ULONG flags, ULONG* count,
                          LPMAPINAMEID** names) override {
    return inner_->GetNamesFromIDs(tags, set, flags, count, names);
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {
    return inner_->GetIDsFromNames(count, names, flags, tags);
  }

  // Gives out the bare pointer without a reference for the caller, so it should not be used beyond
  // the life of the decorator's own reference.
  Interface* inner() const { return inner_.get(); }

 protected:
  // Protected, so only a derived decorator can be built. The wrapped object must not be null,
  // since no forwarding method checks for it.
  explicit PropDecorator(Interface* inner) { inner_.Assign(inner); }

  RefPtr<Interface> inner_;
};

}  // namespace mapiprops
