/*
 * Turns engine events into progress-bar updates on the output page. Notify maps an event id to a
 * slot and a data type, CountItem adds one to that slot's counter, and Show passes a risen
 * percentage to the page's matching setter. The slot value also indexes counters_ and the local
 * totals, so the enum must keep running from 0 to 2.
 */
#include "mivex_ui/mivex_ui_event_listener.h"

#include <new>

#include "migration/engine/migration_params.h"
#include "mivex_ui/estimation_event_listener.h"
#include "mivex_ui/migration_output_dialog.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT MivexUIEventListener::CreateInstance(MigrationOutputDialog* page, ServerMigrationConfig* config,
                                             MivexUIEventListener** out) {
  // Cleared before the checks, so a caller that passed a valid pointer finds null there after a
  // failure.
  if (out != nullptr) *out = nullptr;
  if (page == nullptr || config == nullptr || out == nullptr) return E_INVALIDARG;
  MivexUIEventListener* listener = new (std::nothrow) MivexUIEventListener();
  if (listener == nullptr) return E_OUTOFMEMORY;
  listener->page_ = page;
  listener->config_.Assign(config);
  *out = listener;
  return S_OK;
}

void MivexUIEventListener::Show(Slot slot, uint8_t percent) {
  switch (slot) {
    case kEmail:
      page_->SetEmailProgress(percent);
      break;
    case kCalendar:
      page_->SetCalendarProgress(percent);
      break;
    case kContacts:
      page_->SetContactsProgress(percent);
      break;
  }
}

HRESULT MivexUIEventListener::CountItem(Slot slot, int32_t data_type) {
  uint32_t total = 0;
  // The total is fetched before the lock is taken; if that fails, the item is not counted.
  const HRESULT hr = config_->GetAggregatedItemCount(data_type, &total);
  if (FAILED(hr)) return hr;
  Counter& counter = counters_[slot];
  CriticalSectionLock guard(counter.lock);
  ++counter.done;
  const uint8_t percent = PercentOf(counter.done, total);
  // Equal or lower values post nothing, so a large run sends far fewer updates than it has items.
  if (percent > counter.last_percent) {
    counter.last_percent = percent;
    // Posted under the type's lock, so the bar only grows.
    Show(slot, percent);
  }
  return S_OK;
}

HRESULT MivexUIEventListener::Notify(unsigned event_id, const void* /*data*/) {
  FRAME_BEGIN("MivexUIEventListener::Notify", TRACE_CAT_MIGRATION);
  switch (event_id) {
    case 0:
    case 1:
      FRAME_CHECK_HR_NO_ASSERT(CountItem(kEmail, kDataTypeEmail));
      break;
    case 2:
    case 3:
      FRAME_CHECK_HR_NO_ASSERT(CountItem(kCalendar, kDataTypeCalendar));
      break;
    case 4:
    case 5:
      FRAME_CHECK_HR_NO_ASSERT(CountItem(kContacts, kDataTypeContacts));
      break;
    case kEventRunEnded: {
      const std::pair<Slot, int32_t> types[] = {
          {kEmail, kDataTypeEmail}, {kCalendar, kDataTypeCalendar}, {kContacts, kDataTypeContacts}};
      uint32_t totals[3] = {0, 0, 0};
      // All three totals are read before the first bar changes.
      for (const auto& [slot, type] : types) FRAME_CHECK_HR_NO_ASSERT(config_->GetAggregatedItemCount(type, &totals[slot]));
      const int32_t selected = config_->params()->data_types;
      for (const auto& [slot, type] : types) {
        // With email and contacts selected and totals of 0 and 40, email jumps to 100, contacts
        // keeps its counted percentage and calendar is left alone.
        if ((selected & type) == 0 || totals[slot] != 0) continue;
        CriticalSectionLock guard(counters_[slot].lock);
        counters_[slot].last_percent = 100;
        Show(slot, 100);
      }
      break;
    }
    default:
      break;
  }
  FRAME_RETURN();
}
