// A message that forwards every call to a real message of the store, counts
// the attachments opened by number and the values written per property
// tag, and lets a test fail single OpenAttach calls.
#pragma once

#include <functional>
#include <map>

#include "../mapiprops/prop_decorator.h"
#include "mapi/objects/mapi_interfaces.h"
#include "utilities/core/holders.h"

namespace mapiprops {

class MessageDecorator : public PropDecorator<IMessage> {
 public:
  static RefPtr<MessageDecorator> Wrap(IMessage* inner) { return RefPtr<MessageDecorator>(new MessageDecorator(inner)); }

  // Answers OpenAttach in place of the real message when it returns a
  // result other than S_OK.
  std::function<HRESULT(ULONG number)> open_attach_failure;
  std::map<ULONG, int> open_attach_calls;
  // Answers GetProps in place of the real message when set.
  std::function<HRESULT(const SPropTagArray*, ULONG, ULONG*, LPSPropValue*)> get_props;

  HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    return get_props ? get_props(tags, flags, count, values) : inner_->GetProps(tags, flags, count, values);
  }

  std::map<ULONG, int> set_props_calls;

  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {
    for (ULONG i = 0; i < count && values != nullptr; ++i) ++set_props_calls[values[i].ulPropTag];
    return inner_->SetProps(count, values, problems);
  }

  HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table) override {
    return inner_->GetAttachmentTable(flags, table);
  }
  HRESULT OpenAttach(ULONG number, const IID* iid, ULONG flags, IAttach** attach) override {
    ++open_attach_calls[number];
    if (open_attach_failure) {
      const HRESULT hr = open_attach_failure(number);
      if (hr != S_OK) {
        if (attach != nullptr) *attach = nullptr;
        return hr;
      }
    }
    return inner_->OpenAttach(number, iid, flags, attach);
  }
  HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* number, IAttach** attach) override {
    return inner_->CreateAttach(iid, flags, number, attach);
  }
  HRESULT DeleteAttach(ULONG number, ULONG ui, void* progress, ULONG flags) override {
    return inner_->DeleteAttach(number, ui, progress, flags);
  }
  HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) override {
    return inner_->GetRecipientTable(flags, table);
  }
  HRESULT ModifyRecipients(ULONG flags, const ADRLIST* recipients) override {
    return inner_->ModifyRecipients(flags, recipients);
  }
  HRESULT SubmitMessage(ULONG flags) override { return inner_->SubmitMessage(flags); }
  HRESULT SetReadFlag(ULONG flags) override { return inner_->SetReadFlag(flags); }

 private:
  explicit MessageDecorator(IMessage* inner) : PropDecorator(inner) {}
};

}  // namespace mapiprops
