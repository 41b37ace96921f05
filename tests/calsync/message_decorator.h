// A message that forwards every call to a real message of the store, counts
// the attachments opened by number and lets a test fail single OpenAttach
// calls.
#pragma once

#include <functional>
#include <map>

#include "mapi/mapi_interfaces.h"
#include "utilities/core/holders.h"

namespace mapiprops {

class MessageDecorator : public IMessage {
 public:
  static RefPtr<MessageDecorator> Wrap(IMessage* inner) {
    RefPtr<MessageDecorator> wrapper(new MessageDecorator());
    wrapper->inner_.Assign(inner);
    return wrapper;
  }

  // Answers OpenAttach in place of the real message when it returns a
  // result other than S_OK.
  std::function<HRESULT(ULONG number)> open_attach_failure;
  std::map<ULONG, int> open_attach_calls;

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
  MessageDecorator() = default;
  RefPtr<IMessage> inner_;
};

}  // namespace mapiprops
