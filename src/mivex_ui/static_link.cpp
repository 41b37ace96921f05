/*
 * Carries a link's click through to its effect and its visited state. Text and plain links finish
 * inside Click; a target link goes to a worker, whose result returns through PostToUi to OnOpened,
 * which settles visited_. opening_ spans that round trip. Once the timer runs, OnTimer keeps
 * parameters_ and the shown text in step with the trace file.
 */
#include "mivex_ui/static_link.h"

#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/page_model.h"
#include "mivex_ui/run_texts.h"
#include "mivex_ui/wizard_help.h"
#include "mivex_ui/wizard_ports.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/tracer.h"

StaticLink::~StaticLink() {
  if (timer_ && page_->sheet_ != nullptr) page_->sheet_->RemoveTimer(this);
}

void StaticLink::SetTarget(const std::u16string& target) {
  kind_ = Kind::kTarget;
  target_ = target;
}

void StaticLink::SetTextTarget(const std::u16string& text, int receiving_id) {
  kind_ = Kind::kText;
  text_ = text;
  receiving_id_ = receiving_id;
}

void StaticLink::StartRefreshTimer() {
  // Without a sheet timer_ stays false, so a later call can still start the refresh.
  if (timer_ || page_->sheet_ == nullptr) return;
  timer_ = true;
  page_->sheet_->AddTimer(this, kRefreshPeriodMs);
}

void StaticLink::Click() {
  switch (kind_) {
    case Kind::kText:
      page_->State(receiving_id_).text = text_;
      visited_ = true;
      return;
    case Kind::kPlain:
      visited_ = true;
      page_->OnClicked(id_);
      return;
    case Kind::kTarget:
      break;
  }
  // A second click is dropped until OnOpened has answered the first.
  if (opening_) return;
  // The file may have rolled over since the last refresh.
  if (timer_) OnTimer();
  ExchangeUISheet* sheet = page_->sheet_;
  DesktopOpener* opener = sheet != nullptr ? sheet->Ports().opener : nullptr;
  const std::u16string target = target_.empty() ? page_->Control(id_).text : target_;
  if (opener == nullptr) {
    OnOpened(E_FAIL);
    return;
  }
  opening_ = true;
  // The worker gets its own copies, since OnTimer may replace parameters_ on the UI thread
  // meanwhile.
  const std::u16string parameters = parameters_;
  const bool started = sheet->StartWorker([this, sheet, opener, target, parameters] {
    const HRESULT hr = opener->OpenTarget(target, parameters);
    sheet->PostToUi([this, hr] { OnOpened(hr); });
  });
  // No worker means no posted answer, so the failure is reported here; otherwise opening_ would
  // stay true and block later clicks.
  if (!started) OnOpened(E_OUTOFMEMORY);
}

void StaticLink::OnOpened(HRESULT result) {
  opening_ = false;
  if (SUCCEEDED(result)) {
    visited_ = true;
    return;
  }
  if (page_->sheet_ != nullptr && page_->sheet_->Ports().prompts != nullptr) page_->sheet_->Ports().prompts->Beep();
  const std::u16string target = target_.empty() ? page_->Control(id_).text : target_;
  TRACE_LINE("StaticLink::OnClicked", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"CStaticLink : Unable to open %s\n",
             target.c_str());
  visited_ = false;
}

void StaticLink::OnTimer() {
  CoTaskMemStringW path;
  if (FAILED(GetTraceFilePath(path.Receive())) || path.get() == nullptr) {
    TRACE_LINE("StaticLink::OnTimer", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"GlobalTracer failed to return logfile name.");
    return;
  }
  // An unchanged path returns before visited_ is reset, so a visited link stays visited until the
  // file really changes.
  if (parameters_ == path.get()) return;
  visited_ = false;
  parameters_ = path.get();
  page_->State(id_).text = parameters_;
}

void MakeTraceFileLink(PageModel* page, int id, std::u16string* shown) {
  StaticLink* link = page->AddLink(id);
  link->SetTarget(kNotepadTarget);
  CoTaskMemStringW path;
  if (SUCCEEDED(GetTraceFilePath(path.Receive())) && path.get() != nullptr) {
    link->SetParameters(path.get());
    *shown = path.get();
  }
  // Started even when no path was found above: the next successful refresh fills in the parameters
  // and the text.
  link->StartRefreshTimer();
}

void MakeHelpLink(PageModel* page, int id, const char16_t* article) {
  std::u16string url;
  if (SUCCEEDED(GetHelpArticleUrl(article, &url))) page->AddLink(id)->SetTarget(url);
}

