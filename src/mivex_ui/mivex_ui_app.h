// The start and end of a Mivex run: the configuration report, the
// single-instance guard, the command line, the choice between the console
// and the wizard, the binding of the message-store library and the console
// run. main() builds the tracer and the crash reporting around it.
#pragma once

#include <cstdint>
#include <string>

#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"

// InitializeMAPI's answers.
constexpr int kMapiBound = 0;
constexpr int kMapiFailed = 1;
// The process was started again virtualised; this instance ends quietly.
constexpr int kMapiRelaunched = 0x3705BB;

// The program's exit codes (the system keeps their low 8 bits).
constexpr int kMivexExitSuccess = 0;
// A failed run (message 2), a bad flag, a held or broken single-instance
// guard, an output log that cannot be opened, a source that cannot be bound.
constexpr int kMivexExitFailure = 1;
// Wizard mode asked of a build without the wizard's window, or without a
// display to show it on.
constexpr int kMivexExitNoWizard = 2;
// The run completed, but the migration of one or more users failed (an
// item of a selected data type counts): a script tells it from a run in
// which every user succeeded (0) and from a run that failed itself (1).
constexpr int kMivexExitUsersFailed = 3;
// No tracer or no framework: nothing ran.
constexpr int kMivexExitSetUpFailed = 1003;

// The wizard's window toolkit as the program's start sees it. The program
// hands one to the application; without one, wizard mode is refused.
class WizardFrontEnd {
 public:
  virtual ~WizardFrontEnd() = default;
  // Opens the display (after the flags were read, so the toolkit reads no
  // arguments); false when there is none.
  virtual bool Open() = 0;
  // A message box with a stop icon and the caption "Error", over no window.
  virtual void ShowError(const std::u16string& text) = 0;
  // The wizard until its window closes: the output log, the sheet and its
  // pages, the window; every worker joined on return. The exit code.
  virtual int RunWizard(bool mapi_initialized, int outlook_kind) = 0;
};

class MivexUIApp {
 public:
  explicit MivexUIApp(WizardFrontEnd* wizard = nullptr) : wizard_(wizard) {}

  // The whole run between the tracer's creation and its destruction: the
  // exit code. argv is the program's own (secrets in it are overwritten once
  // the flags are read).
  int InitInstance(int argc, char** argv);

  // Binds the store library and joins its virtual environment when needed:
  // kMapiBound, kMapiRelaunched, or kMapiFailed after the failure was shown
  // (a message box in wizard mode; on the console the message and a key).
  int InitializeMAPI(bool show_message_box, ULONG* state_flags);

  bool mapi_initialized() const { return mapi_initialized_; }
  bool desktop_outlook_2016() const { return desktop_outlook_2016_; }

 private:
  // The console run, its usage text and the closing key; the exit code.
  int UseConsoleUI();
  // The console migration and its exit code: failed run, failed users, or
  // success.
  int RunConsoleMigration();
  // Parses a fresh copy of the converted arguments (the parser removes what
  // it read); 0 when every argument was understood.
  int ParseArguments();
  // A bad command line's error and the usage text, or the usage asked for
  // with -help; the exit code (1 for a bad command line, else 0).
  int PrintUsage();

  WizardFrontEnd* wizard_;
  bool mapi_initialized_ = false;
  bool desktop_outlook_2016_ = false;
  int argc_ = 0;
  char16_t** wide_argv_ = nullptr;
  // ParseArguments' answer at the start, and the error line that names the
  // argument it stopped at.
  int parse_result_ = 0;
  std::u16string parse_error_;
};

// True when the command line asks for the console: help, or use_gui off.
bool IsConsoleMode();
