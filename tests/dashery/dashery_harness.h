// Runs the built programs as an administrator would: make_sample_reports and
// dashery with the test's own data, settings and runtime folders (local time
// in UTC), standard output and error captured in files; a raw-socket HTTP
// client; and a headless browser. Every wait has a deadline and fails rather
// than hangs.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

// One HTTP reply as the socket delivered it.
struct RawReply {
  bool received = false;  // a status line arrived
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const;
};

// A TCP connection to 127.0.0.1:port with the harness's send and receive
// time-outs; -1 when it cannot be made.
int ConnectLoopback(int port);
// Sends the bytes to 127.0.0.1:port and reads the reply (up to its
// Content-Length, or until the server closes).
RawReply SendRaw(int port, const std::string& request);
// A GET of the target with this server's Host header.
RawReply Get(int port, const std::string& target);

// A started program with its captured output.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with the arguments and the environment's additions; each
  // pair of `descriptors` gives the child a copy of the first descriptor as
  // the second.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment, const std::string& output_prefix,
             const std::vector<std::pair<int, int>>& descriptors = {});
  // Waits for the end; -1000 when the deadline passed (the process is then
  // killed), else the exit code, or -signal.
  int Wait(std::chrono::milliseconds deadline);
  bool Signal(int signal_number) const;
  bool running() const { return pid_ > 0; }
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::string stdout_path_;
  std::string stderr_path_;
};

class BrowserSession;

// The test's folders and the sample report data in them.
class DasheryHarness {
 public:
  DasheryHarness();
  // Closes the browser the pages were loaded in (it must exit cleanly).
  ~DasheryHarness();
  DasheryHarness(const DasheryHarness&) = delete;
  DasheryHarness& operator=(const DasheryHarness&) = delete;

  const TempFolder& temp() const { return temp_; }
  std::map<std::string, std::string> Environment() const;
  // Writes the sample reports with make_sample_reports, passing it the
  // arguments ("--crowd=N": a run of N users after the sample's).
  bool WriteSample(const std::vector<std::string>& arguments = {});

  // Starts dashery with the arguments. With `serving`, waits for its
  // "Dashery is serving" line and reads the port from it.
  bool StartDashery(ChildProcess* process, const std::vector<std::string>& arguments, bool serving = true);
  // The port of the last "Dashery is serving" line of the process's output,
  // waiting for it; 0 when it does not come.
  int WaitForServingPort(const ChildProcess& process);
  // SIGTERM, then the exit code (and a sanitizer report fails the test).
  int Stop(ChildProcess* process);

  // Loads the page in the headless browser and returns its DOM after
  // loading, or "" when the browser failed (the failure is recorded). One
  // browser, started at the first page, loads every page of the harness.
  std::string BrowserDom(const std::string& url);
  // Takes a screenshot of the page into the file.
  bool BrowserScreenshot(const std::string& url, const std::string& png_path);

 private:
  bool RunBrowser(const std::vector<std::string>& arguments, std::string* output);
  // The browser's options and profile folder (a new one each time).
  std::vector<std::string> BrowserArguments(std::string* profile);

  TempFolder temp_;
  std::unique_ptr<BrowserSession> browser_;
  int processes_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();
