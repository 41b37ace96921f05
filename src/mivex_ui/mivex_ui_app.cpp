#include "mivex_ui/mivex_ui_app.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "utilities/commandlineflags/flags.h"
#include "mapi_utilities/appv_integration_helpers.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/outlook_helpers.h"
#include "mivex_ui/store_library_failure.h"
#include "migration/engine/configuration_report.h"
#include "migration/engine/console_output_writer.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/output_messages.h"
#include "migration/single_instance/single_instance_limit.h"
#include "platform/code_page.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/tracer.h"

DEFINE_bool(use_gui, true, u"To run application in GUI mode.");

namespace {

constexpr char kOnlyOneInstance[] = "Only one instance of Mivex.exe allowed.";
constexpr char kNoWizard[] =
    "This build of Mivex has no wizard window: run it on the console with -nouse_gui (-help lists the flags).";
constexpr char kNoDisplay[] = "mivex: no display available; use -nouse_gui for the console mode.";

// Output message ids of the binding's failures and the closing prompts.
constexpr unsigned kMessageRunFailed = 2;
constexpr unsigned kMessagePressEnterToExit = 23;
constexpr unsigned kMessageText = 47;
constexpr unsigned kMessage64BitOutlook = 79;
constexpr unsigned kMessageBindFailed = 81;
constexpr unsigned kMessageOutlookMissing = 82;
constexpr unsigned kMessageVirtualizationFailed = 86;

constexpr HRESULT kHr64BitOutlook = MakeHresult(0x80041005);

// One key from standard input; a carriage return is followed by its line
// feed. End of input counts as the key.
void WaitForKey() {
  char c = 0;
  if (read(0, &c, 1) == 1 && c == '\r') (void)read(0, &c, 1);
}

// A stop box captioned "Error" in wizard mode; without a window toolkit its
// text goes to standard error.
void ShowStopBox(WizardFrontEnd* wizard, const std::u16string& text) {
  if (wizard != nullptr) {
    wizard->ShowError(text);
  } else {
    std::fprintf(stderr, "Error: %s\n", Utf16ToUtf8(text).c_str());
  }
}

}  // namespace

bool IsConsoleMode() { return FLAGS_help || !FLAGS_use_gui; }

int MivexUIApp::ParseArguments() {
  std::vector<char16_t*> arguments(wide_argv_, wide_argv_ + argc_ + 1);
  int count = argc_;
  return ParseCommandLineFlags(&count, arguments.data(), &parse_error_);
}

int MivexUIApp::PrintUsage() {
  // The bad argument is named first (console and output log), then the
  // usage; neither waits for a key nor for another run to end.
  if (parse_result_ != 0) {
    std::u16string error = parse_error_;
    while (!error.empty() && error.back() == u'\n') error.pop_back();
    NotifyGlobalOutputWriter(kMessageText, MakePrintable(error, kPrintableNoLimit).c_str());
  }
  NotifyGlobalOutputWriterLines(MigrationMain::GetUsageText());
  return parse_result_ != 0 ? kMivexExitFailure : kMivexExitSuccess;
}

int MivexUIApp::InitializeMAPI(bool show_message_box, ULONG* state_flags) {
  FRAME_BEGIN("MivexUIApp::InitializeMAPI", TRACE_CAT_MIGRATION);
  unsigned message = 0;
  HRESULT hr = MapiInit(state_flags);
  if (FAILED(hr)) {
    message = hr == kHr64BitOutlook ? kMessage64BitOutlook
              : hr == HR_FILE_NOT_FOUND ? kMessageOutlookMissing
                                        : kMessageBindFailed;
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Binding the message-store library failed with 0x%.8x",
                static_cast<unsigned>(hr));
  } else {
    hr = AppVIntegration::TryVirtualizeIfNeeded();
    if (FAILED(hr)) {
      message = kMessageVirtualizationFailed;
    } else if (hr == S_FALSE) {
      return kMapiRelaunched;
    } else {
      return kMapiBound;
    }
  }
  // The library that failed is ours, beside the program: it is named with
  // the cause, never a mail program to install. The console waits for no
  // key here: the caller ends the run, once and as -wait says.
  const char16_t* table_text = GetOutputMessageText(message);
  const std::u16string text = message == kMessageVirtualizationFailed && table_text != nullptr
                                  ? std::u16string(table_text)
                                  : StoreLibraryFailureText(hr);
  if (show_message_box) {
    ShowStopBox(wizard_, text);
  } else {
    NotifyGlobalOutputWriter(kMessageText, text.c_str());
  }
  return kMapiFailed;
}

int MivexUIApp::RunConsoleMigration() {
  int32_t failed_users = 0;
  if (!MigrationMain::RunConsoleMigration(&failed_users)) {
    NotifyGlobalOutputWriter(kMessageRunFailed);
    return kMivexExitFailure;
  }
  return failed_users > 0 ? kMivexExitUsersFailed : kMivexExitSuccess;
}

int MivexUIApp::UseConsoleUI() {
  FRAME_BEGIN("MivexUIApp::UseConsoleUI", TRACE_CAT_MIGRATION);
  int exit_code = kMivexExitSuccess;
  if (FLAGS_enable_imap) {
    FLAGS_enable_contact_migration = false;
    FLAGS_enable_calendar_migration = false;
    FLAGS_enable_email_migration = true;
    exit_code = RunConsoleMigration();
  } else if (mapi_initialized_) {
    exit_code = RunConsoleMigration();
  } else {
    // The binding's failure was shown; a run that could not start is no
    // success.
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"No migration ran: the message-store library is not bound.");
    exit_code = kMivexExitFailure;
  }
  if (FLAGS_wait) {
    NotifyGlobalOutputWriter(kMessagePressEnterToExit);
    WaitForKey();
  }
  return exit_code;
}

int MivexUIApp::InitInstance(int argc, char** argv) {
  LogConfiguration();
  SingleInstanceLimit* created = nullptr;
  if (FAILED(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &created))) {
    std::fprintf(stderr, "Error: the single-instance guard cannot be created.\n");
    return kMivexExitFailure;
  }
  std::unique_ptr<SingleInstanceLimit> guard(created);
  argc_ = argc;
  wide_argv_ = ConvertArgvToWide(argc, argv);
  // A command line that does not parse goes to the console, where the usage
  // text answers it. Secrets are overwritten before anything else runs.
  parse_result_ = ParseArguments();
  const bool parsed = parse_result_ == 0;
  ScrubSecretArguments(argc, argv);
  const bool console = !parsed || IsConsoleMode();
  if (!FLAGS_use_gui) MigrationMain::TraceAllFlags();

  std::unique_ptr<ConsoleOutputWriter> writer;
  if (!console) {
    if (wizard_ == nullptr) {
      TRACE_LINE("MivexUIApp::InitInstance", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"%S", kNoWizard);
      std::fprintf(stderr, "%s\n", kNoWizard);
      return kMivexExitNoWizard;
    }
    // The display is opened only now, after our own flags were read, and
    // before anything is written: without one nothing else happens.
    if (!wizard_->Open()) {
      TRACE_LINE("MivexUIApp::InitInstance", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"%S", kNoDisplay);
      std::fprintf(stderr, "%s\n", kNoDisplay);
      return kMivexExitNoWizard;
    }
    // There is no console to detach from: standard output stays as it is.
    TRACE_LINE("MivexUIApp::InitInstance", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION, u"GUI mode.");
  } else {
    writer = std::make_unique<ConsoleOutputWriter>();
    if (FAILED(writer->InitFileWriter())) {
      std::fprintf(stderr, "Error: the output log cannot be created.\n");
      return kMivexExitFailure;
    }
    SetGlobalOutputWriter(writer.get());
  }
  if (!parsed || FLAGS_help) {
    const int usage_exit = PrintUsage();
    SetGlobalOutputWriter(nullptr);
    return usage_exit;
  }

  int exit_code = kMivexExitSuccess;
  bool go_on = true;
  ULONG state_flags = 0;
  int outlook_kind = 0;
  if (!FLAGS_enable_imap || !console) {
    const int bound = InitializeMAPI(!console, &state_flags);
    if (bound == kMapiRelaunched) {
      go_on = false;
    } else if (bound == kMapiFailed && console) {
      // Only an IMAP run goes without the library, and a console IMAP run
      // never binds it: nothing can run. The run ends at once with 1, after
      // the one prompt -wait asks for.
      exit_code = kMivexExitFailure;
      go_on = false;
      if (FLAGS_wait) {
        NotifyGlobalOutputWriter(kMessagePressEnterToExit);
        WaitForKey();
      }
    } else if (bound == kMapiBound) {
      mapi_initialized_ = true;
      ULONG major = 0;
      if (FAILED(GetOutlookVersion(&outlook_kind, &major))) {
        exit_code = kMivexExitFailure;
        go_on = false;
      } else {
        desktop_outlook_2016_ = outlook_kind == OUTLOOK_VER_2016;
      }
    }
  }
  if (go_on) {
    TRACE_LINE("MivexUIApp::InitInstance", TRACE_LEVEL_INFO, TRACE_CAT_GENERIC,
               u"Waiting for previous instance to close.");
    if (guard->IsAnotherInstanceRunning(kMivexInstanceWaitMilliseconds)) {
      TRACE_LINE("MivexUIApp::InitInstance", TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC,
                 u"Previous instance is still running!");
      if (console) {
        std::fprintf(stderr, "Error: %s\n", kOnlyOneInstance);
      } else {
        ShowStopBox(wizard_, Utf8ToUtf16(kOnlyOneInstance));
      }
      exit_code = kMivexExitFailure;
    } else if (console) {
      exit_code = UseConsoleUI();
    } else {
      exit_code = wizard_->RunWizard(mapi_initialized_, outlook_kind);
    }
  }
  guard.reset();
  // The wizard unbinds the message-store library; a console run ends with it
  // bound.
  if (!console && mapi_initialized_) (void)MapiCleanup(&state_flags);
  SetGlobalOutputWriter(nullptr);
  writer.reset();
  return exit_code;
}
