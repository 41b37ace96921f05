// A calendar sync controller for the translator tests: recipient rows give
// their own SMTP address and name, the sender comes from the item's
// sent-representing properties, and the switches are the migration's
// (fan-out as set).
#pragma once

#include "mapi/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/cal_sync_controller.h"
#include "sync/recipient_helper.h"

class TestCalSyncController : public CalSyncController {
 public:
  static RefPtr<TestCalSyncController> Create(bool fan_out) {
    RefPtr<TestCalSyncController> controller(new TestCalSyncController());
    controller->fan_out = fan_out;
    return controller;
  }

  HRESULT TryGetRecipientEmailAndDisplayName(const SRow* row, char16_t** email, char16_t** display_name) override {
    return RecipientHelper::TryGetEmailAndDisplayName(row, email, display_name);
  }
  HRESULT GetSentRepresentingInfo(IMessage* item, const SPropTagArray* tags, char16_t** email,
                                  char16_t** display_name) override {
    ++sent_representing_calls;
    if (email != nullptr) *email = nullptr;
    if (display_name != nullptr) *display_name = nullptr;
    if (item == nullptr || tags == nullptr || email == nullptr || display_name == nullptr) return E_INVALIDARG;
    bool found = false;
    HRESULT hr = GetPropertyString(item, tags->aulPropTag[1], &found, display_name);
    if (FAILED(hr)) return hr;
    hr = GetPropertyString(item, tags->aulPropTag[3], &found, email);
    if (FAILED(hr)) return hr;
    return found ? S_OK : S_FALSE;
  }
  bool IsCalendarFanOutEnabled() override { return fan_out; }
  bool IsPrivateCopyImportDisabled() override { return false; }
  bool ShouldSkipMismatchedOrganizer() override { return true; }

  bool fan_out = false;
  int sent_representing_calls = 0;

 private:
  TestCalSyncController() = default;
};
