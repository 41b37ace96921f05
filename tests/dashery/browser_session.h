// One headless browser kept open for all the pages a test loads: starting a
// browser costs seconds of processor time, loading a page in it a fraction
// of one. The browser is driven over its debugging pipe (descriptors 3 and 4
// of the child, local sockets here; one JSON message per record, each ended by a NUL byte): one
// page target, each page loaded by navigating it and waiting for its load
// event, its DOM then serialised as the browser holds it. Every read has a
// deadline and fails rather than hangs.
#pragma once

#include <json/json.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "dashery_harness.h"

class BrowserSession {
 public:
  BrowserSession() = default;
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // Starts the browser with the arguments and the environment's additions
  // (its output in the files of the prefix) and opens its page.
  bool Start(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
             const std::string& output_prefix);
  bool started() const { return !session_.empty(); }
  // The page's DOM once loaded (the document type, if any, and the root
  // element's markup); "" on failure, which is recorded.
  std::string Dom(const std::string& url);
  // Asks the browser to close and waits for it: its exit code.
  int Close();

 private:
  // Sends the command (to the page's session unless `browser`) and reads
  // until its answer: its "result", or false on an error answer or failure.
  // `event`, when not empty, must also arrive after the command is sent.
  bool Call(const std::string& method, const Json::Value& params, bool browser, Json::Value* result,
            const std::string& event = "");
  bool Send(const Json::Value& message);
  // The next message, waiting until the deadline.
  bool Read(std::chrono::steady_clock::time_point deadline, Json::Value* message);

  ChildProcess process_;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::string pending_;
  int next_id_ = 0;
  std::string session_;
};
