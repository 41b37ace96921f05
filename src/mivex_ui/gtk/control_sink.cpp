#include "mivex_ui/gtk/control_sink.h"

#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/static_link.h"
#include "mivex_ui/wizard_ports.h"

bool PageSink::LinkVisited(int id) const {
  const StaticLink* link = page_->Link(id);
  return link != nullptr && link->visited();
}

void PageSink::OpenAddress(const std::u16string& address) {
  ExchangeUISheet* sheet = page_->Sheet();
  DesktopOpener* opener = sheet != nullptr ? sheet->Ports().opener : nullptr;
  if (opener == nullptr) return;
  // The desktop's opener may wait for the program it starts: off the UI
  // thread, like a link's own open.
  sheet->StartWorker([opener, address] { (void)opener->Open(address); });
}
