#include "mivex_ui/gtk/gtk_wizard_front_end.h"

#include <gtk/gtk.h>

#include <memory>

#include "migration/engine/migration_common.h"
#include "migration/engine/migration_output_writer.h"
#include "mivex_ui/desktop_opener.h"
#include "mivex_ui/gtk/gtk_prompts.h"
#include "mivex_ui/gtk/gtk_ui_dispatcher.h"
#include "mivex_ui/gtk/wizard_window.h"
#include "mivex_ui/gui_output_writer.h"
#include "mivex_ui/wizard_host.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "platform/code_page.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/error_text.h"
#include "platform/known_folders.h"
#include "platform/win_format.h"
#include "utilities/core/tracer.h"

namespace {

// Holds the default main context for the wizard's thread, so that the
// thread counts as the UI thread also outside the main loop.
class MainContextOwner {
 public:
  MainContextOwner() : acquired_(g_main_context_acquire(g_main_context_default()) != FALSE) {}
  ~MainContextOwner() {
    if (acquired_) g_main_context_release(g_main_context_default());
  }
  MainContextOwner(const MainContextOwner&) = delete;
  MainContextOwner& operator=(const MainContextOwner&) = delete;

 private:
  bool acquired_;
};

}  // namespace

std::u16string OutputLogFailureText(HRESULT hr) {
  CoTaskMemStringW base;
  std::u16string folder = u"Status";
  if (SUCCEEDED(MigrationCommon::GetMigrationLogPath(base.Receive())) && base.get() != nullptr) {
    folder = JoinPath(base.get(), kStatusFolderName);
  }
  const char* system_text = SystemErrorText(hr);
  std::u16string reason;
  if (system_text != nullptr) {
    reason = Utf8ToUtf16(system_text);
  } else {
    FormatWide(&reason, u"error 0x%.8x", static_cast<unsigned>(hr));
  }
  return u"The output log cannot be created in the Status folder \"" + folder + u"\": " + reason;
}

bool GtkWizardFrontEnd::Open() { return gtk_init_check(nullptr, nullptr) != FALSE; }

void GtkWizardFrontEnd::ShowError(const std::u16string& text) {
  MainContextOwner owner;
  ShowStopMessage(nullptr, text, kErrorCaption);
}

int GtkWizardFrontEnd::RunWizard(bool mapi_initialized, int outlook_kind) {
  MainContextOwner owner;
  // The output log first: without it the administrator is told where it
  // should have been and why it is not, and the program ends.
  GuiOutputWriter writer;
  const HRESULT opened = writer.InitFileWriter();
  if (FAILED(opened)) {
    TRACE_LINE("MivexUIApp::RunWizard", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"The output log cannot be opened: 0x%.8x", static_cast<unsigned>(opened));
    ShowStopMessage(nullptr, OutputLogFailureText(opened), kErrorCaption);
    return kMivexExitFailure;
  }
  SetGlobalOutputWriter(&writer);

  int exit_code = kMivexExitSuccess;
  {
    // Declared first, gone last: workers still post while the host stops
    // them.
    GtkUiDispatcher dispatcher;
    GtkPrompts prompts;
    SystemDesktopOpener opener;
    WizardStart start;
    start.mapi_initialized = mapi_initialized;
    start.outlook_kind = outlook_kind;
    // This program's store layer reaches an Exchange organisation through
    // its lab organisation file, by server name and administrator, as the
    // console's -source_server and -exchange_admin_login do.
    start.layer_opens_servers = true;
    start.ports = WizardPorts{&prompts, &dispatcher, &opener, GetStoreProfileSource(), nullptr};
    WizardHost* created = nullptr;
    if (FAILED(WizardHost::CreateInstance(start, &created))) {
      exit_code = kMivexExitFailure;
    } else {
      std::unique_ptr<WizardHost> host(created);
      {
        WizardWindow window(host.get(), &dispatcher);
        prompts.SetParent(GTK_WINDOW(window.Window()));
        window.SetOnDestroyed([] { gtk_main_quit(); });
        window.Show();
        gtk_main();
        prompts.SetParent(nullptr);
      }
      // The host stops what still runs and joins every worker.
      host.reset();
    }
  }
  SetGlobalOutputWriter(nullptr);
  return exit_code;
}
