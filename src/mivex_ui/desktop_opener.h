// The desktop opener of the wizard on Linux: starts an absolute program with
// an argument vector (posix_spawn, never a shell) and judges it by its exit
// status within a time limit.
//
// - "notepad.exe" with an absolute file path: the opener program
//   (/usr/bin/xdg-open) with that path.
// - An https address (help articles): the opener program with the address.
// - "server.bat": unless the reports server answers on 127.0.0.1:<port>,
//   starts "dashery -port=<port>" from the program's own folder (detached, in
//   its own session), waits for the port, then opens
//   "http://127.0.0.1:<port>/main.html?run_id=0".
// - Anything else (a relative name, a text starting with "-", another
//   program) is refused with E_INVALIDARG and nothing runs: a bare name would
//   run whatever the current folder or PATH holds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mivex_ui/wizard_ports.h"

struct DesktopOpenerOptions {
  std::string opener_program = "/usr/bin/xdg-open";
  // Empty: the folder of the running program.
  std::string program_folder;
  uint16_t reports_port = 12345;
  // How long a started opener may take to answer, and how long the reports
  // server may take to listen.
  uint32_t exit_wait_ms = 10000;
  uint32_t port_wait_ms = 10000;
};

class SystemDesktopOpener final : public DesktopOpener {
 public:
  explicit SystemDesktopOpener(DesktopOpenerOptions options = DesktopOpenerOptions());
  // Reaps the children that ended meanwhile.
  ~SystemDesktopOpener() override;

  HRESULT Open(const std::u16string& address) override;
  HRESULT OpenTarget(const std::u16string& target, const std::u16string& parameters) override;

  // Runs the absolute program with the arguments and waits for its exit
  // within the limit: S_OK for exit status 0, E_FAIL for another status or a
  // signal, the spawn's error when it could not start. A program still
  // running at the limit counts as started (S_OK) and is reaped later.
  HRESULT RunAndWait(const std::string& program, const std::vector<std::string>& arguments);
  // Starts the absolute program in its own session without waiting.
  HRESULT StartDetached(const std::string& program, const std::vector<std::string>& arguments);
  // Whether something accepts connections on 127.0.0.1:port.
  static bool PortAnswers(uint16_t port);

 private:
  HRESULT OpenReportsServer();
  HRESULT Spawn(const std::string& program, const std::vector<std::string>& arguments, bool own_session,
                pid_t* pid);
  void ReapLeftOvers();

  DesktopOpenerOptions options_;
  std::mutex lock_;
  std::vector<pid_t> left_over_;
};
