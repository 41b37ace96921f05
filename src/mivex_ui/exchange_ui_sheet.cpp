/*
 * Moves the wizard between its pages, applies saved settings and command-line switches, and runs
 * link timers and posted tasks. Next, Back and Cancel check the button state first, then let the
 * active page accept or refuse. The page, button and timer members have no lock, so other threads
 * come in through PostToUi.
 */
#include "mivex_ui/exchange_ui_sheet.h"

#include <algorithm>
#include <chrono>

#include "utilities/commandlineflags/flags.h"
#include "migration/engine/migration_main_flags.h"
#include "mivex_ui/page_model.h"
#include "mivex_ui/static_link.h"
#include "mivex_ui/wizard_ports.h"
#include "utilities/core/function_frame.h"

namespace {

// The flag's value when it was given on the command line.
HRESULT OverrideSwitch(const char16_t* flag_name, OwnedPtr<BooleanValueObject>* member) {
  // An unknown flag, or one not given, leaves the member as loaded. The flag's variable is read as
  // a bool, so the name must be that of a boolean flag.
  const Flag* flag = FindFlag(flag_name);
  if (flag == nullptr || !flag->given) return S_OK;
  return MigrationConfigurationData::SetSwitch(member, *static_cast<const bool*>(flag->variable));
}

}  // namespace

// The allocation does not throw, so Settings() can be null from the start.
ExchangeUISheet::ExchangeUISheet(const char16_t* title, const WizardPorts& ports)
    : title_(title), ports_(ports), settings_(new (std::nothrow) MigrationConfigurationData()) {}

// The host has stopped the run and joined the workers before the pages went;
// this join only covers a sheet used without a host.
ExchangeUISheet::~ExchangeUISheet() { workers_.JoinAll(); }

HRESULT ExchangeUISheet::LoadSettings() {
  FRAME_BEGIN("ExchangeUISheet::LoadSettings", TRACE_CAT_MIGRATION);
  // The old record is dropped before the load, so pointers taken from Settings() earlier must not
  // be used afterwards.
  settings_.Reset();
  MigrationConfigurationData* loaded = nullptr;
  const HRESULT hr = MigrationConfigurationData::LoadConfigDataFromFile(&loaded);
  settings_.Reset(loaded);
  if (!settings_) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(OverrideSwitch(u"migrate_to_kestrum", &settings_->is_migrate_to_kestrum));
  FRAME_CHECK_HR(OverrideSwitch(u"enable_hidden_folders_migration", &settings_->is_migrate_hidden_folders));
  // The load result is checked last, so the switches reach the record even when reading the file
  // failed.
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_RETURN();
}

MigrationConfigurationData* ExchangeUISheet::TakeSettings() { return settings_.Detach(); }

void ExchangeUISheet::PutSettings(MigrationConfigurationData* settings) { settings_.Reset(settings); }

void ExchangeUISheet::SetActivePage(size_t index) {
  if (index >= pages_.size()) return;
  // The index changes before the hooks run, so the page already finds itself active in them.
  // OnKillActive of the page being left is up to the caller.
  active_ = index;
  pages_[index]->EnsureInitialised();
  pages_[index]->OnSetActive();
}

void ExchangeUISheet::SetWizardButtons(bool back, bool next) {
  buttons_.back = back;
  buttons_.next = next;
}

void ExchangeUISheet::SetCancel(bool enabled, const std::u16string& caption) {
  buttons_.cancel = enabled;
  buttons_.cancel_caption = caption;
}

void ExchangeUISheet::ShowWizardButtons(bool back, bool next) {
  buttons_.back_shown = back;
  buttons_.next_shown = next;
}

void ExchangeUISheet::PostToUi(std::function<void()> task) {
  UiDispatcher* dispatcher = ports_.dispatcher;
  if (dispatcher == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  // The task holds no pointer to the sheet itself, only the weak token, which is tested when the
  // task runs.
  dispatcher->Post([alive, task = std::move(task)] {
    if (alive.lock()) task();
  });
}

void ExchangeUISheet::AddTimer(StaticLink* link, uint64_t period_ms) {
  for (const Timer& timer : timers_) {
    // A link registered twice keeps its first period and due time.
    if (timer.link == link) return;
  }
  timers_.push_back({link, period_ms, NowMs() + period_ms});
}

void ExchangeUISheet::RemoveTimer(StaticLink* link) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [link](const Timer& t) { return t.link == link; }),
                timers_.end());
}

void ExchangeUISheet::RunTimers() {
  const uint64_t now = NowMs();
  // A timer handler may not add or remove timers, so the list is stable.
  for (Timer& timer : timers_) {
    if (now < timer.due_ms) continue;
    // The next due time counts from now, so missed periods give one call. With period 1000 and due
    // 5000, a run at 7300 calls once and sets 8300.
    timer.due_ms = now + timer.period_ms;
    timer.link->OnTimer();
  }
}

uint64_t ExchangeUISheet::NowMs() const {
  if (ports_.clock != nullptr) return ports_.clock->NowMs();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void ExchangeUISheet::Next() {
  PageModel* page = ActivePage();
  if (closed_ || page == nullptr || !buttons_.next || !buttons_.next_shown) return;
  if (page->OnWizardNext() != 0) return;
  page->OnKillActive();
  SetActivePage(active_ + 1);
}

void ExchangeUISheet::Back() {
  PageModel* page = ActivePage();
  // The test for page 0 also keeps the unsigned index from wrapping below zero.
  if (closed_ || page == nullptr || !buttons_.back || !buttons_.back_shown || active_ == 0) return;
  if (page->OnWizardBack() != 0) return;
  page->OnKillActive();
  SetActivePage(active_ - 1);
}

void ExchangeUISheet::Cancel() {
  PageModel* page = ActivePage();
  if (closed_ || page == nullptr || !buttons_.cancel) return;
  if (page->OnQueryCancel()) closed_ = true;
}
