/*
 * Drives a Chromium process over its debugging pipe, with JSON messages that each end in a zero
 * byte. Start launches the browser, opens a page and attaches to it; page commands carry the
 * session id gained there, so Dom needs a successful Start. Call sends one numbered command and
 * reads until its answer has come, dropping what it doesn't wait for. The id counter, the unread
 * bytes and both descriptors are shared without a lock, so only one thread may use a session at a
 * time.
 */
#include "browser_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAnswerDeadline = std::chrono::seconds(60);
constexpr auto kCloseDeadline = std::chrono::seconds(30);

// A channel of two connected local sockets (a write to a browser that has
// gone then fails instead of raising SIGPIPE in the test), its ends
// close-on-exec descriptors above those the child gets, so that placing them
// at 3 and 4 clobbers nothing.
bool HighChannel(int* read_end, int* write_end) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  *read_end = fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
  *write_end = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  close(ends[0]);
  close(ends[1]);
  // When just one duplicate fails, the other stays open and the caller has to close it.
  return *read_end >= 0 && *write_end >= 0;
}

// The reset to -1 lets Start, Close and the destructor call this on the same descriptor without
// closing it twice.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

BrowserSession::~BrowserSession() {
  CloseFd(&to_browser_);
  CloseFd(&from_browser_);
}

bool BrowserSession::Start(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::string& output_prefix) {
  int commands_read = -1;
  int answers_write = -1;
  if (!HighChannel(&commands_read, &to_browser_) || !HighChannel(&from_browser_, &answers_write)) {
    ADD_FAILURE() << "no channels to the browser";
    CloseFd(&commands_read);
    CloseFd(&answers_write);
    return false;
  }
  std::vector<std::string> all = arguments;
  all.push_back("--remote-debugging-pipe");
  all.push_back("about:blank");
  // With the pipe switch, Chromium reads commands from descriptor 3 and writes answers and events
  // to descriptor 4.
  const bool started = process_.Start("chromium", all, environment, output_prefix, {{commands_read, 3}, {answers_write, 4}});
  // Only the child keeps these ends: the browser's exit then ends the reads.
  CloseFd(&commands_read);
  CloseFd(&answers_write);
  if (!started) return false;

  Json::Value target;
  Json::Value params;
  params["url"] = "about:blank";
  if (!Call("Target.createTarget", params, true, &target)) return false;
  Json::Value attach;
  attach["targetId"] = target["targetId"];
  // Flattened sessions share this one channel and are told apart by sessionId, so Call can treat
  // page and browser commands alike.
  attach["flatten"] = true;
  Json::Value attached;
  if (!Call("Target.attachToTarget", attach, true, &attached)) return false;
  session_ = attached["sessionId"].asString();
  Json::Value ignored;
  // Without Page.enable the browser sends no page events, and Dom would wait for the load event
  // until the deadline.
  if (session_.empty() || !Call("Page.enable", Json::Value(Json::objectValue), false, &ignored)) {
    ADD_FAILURE() << "the browser's page did not open";
    session_.clear();
    return false;
  }
  return true;
}

std::string BrowserSession::Dom(const std::string& url) {
  if (!started()) return "";
  Json::Value navigate;
  navigate["url"] = url;
  Json::Value navigated;
  // The answer may come before the page has loaded, so the load event is awaited as well.
  if (!Call("Page.navigate", navigate, false, &navigated, "Page.loadEventFired")) return "";
  // A failed navigation still counts as an answered command; the reason is inside the result.
  if (navigated.isMember("errorText")) {
    ADD_FAILURE() << url << ": " << navigated["errorText"].asString();
    return "";
  }
  Json::Value evaluate;
  // outerHTML leaves out the doctype, so it is serialized separately and put on a line before it.
  evaluate["expression"] =
      "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) + '\\n' : '') + "
      "document.documentElement.outerHTML";
  evaluate["returnByValue"] = true;
  Json::Value evaluated;
  if (!Call("Runtime.evaluate", evaluate, false, &evaluated)) return "";
  if (evaluated.isMember("exceptionDetails") || !evaluated["result"]["value"].isString()) {
    ADD_FAILURE() << url << ": no DOM";
    return "";
  }
  return evaluated["result"]["value"].asString();
}

int BrowserSession::Close() {
  if (!process_.running()) return -1000;
  Json::Value message;
  message["id"] = ++next_id_;
  message["method"] = "Browser.close";
  message["params"] = Json::Value(Json::objectValue);
  // This bypasses Call because the exit, not an answer, is what matters; even after a failed send
  // the exit is waited for.
  Send(message);
  CloseFd(&to_browser_);
  const int code = process_.Wait(kCloseDeadline);
  // The reading end stays open until the browser has exited, so its last writes still have a
  // receiver.
  CloseFd(&from_browser_);
  session_.clear();
  return code;
}

bool BrowserSession::Call(const std::string& method, const Json::Value& params, bool browser, Json::Value* result,
                          const std::string& event) {
  const int id = ++next_id_;
  Json::Value message;
  message["id"] = id;
  message["method"] = method;
  message["params"] = params;
  if (!browser) message["sessionId"] = session_;
  if (!Send(message)) return false;
  // One deadline covers the answer and the event together, and unrelated messages don't extend it.
  const auto deadline = Clock::now() + kAnswerDeadline;
  bool answered = false;
  bool event_seen = event.empty();
  // The event may arrive before or after the answer; either order ends the loop.
  while (!answered || !event_seen) {
    Json::Value received;
    if (!Read(deadline, &received)) {
      ADD_FAILURE() << "no answer to " << method << "\n" << process_.Stderr();
      return false;
    }
    // With id 5 outstanding, a late answer to 4 or an event of another name matches neither branch
    // and is dropped.
    if (received.isMember("id") && received["id"].asInt() == id) {
      if (received.isMember("error")) {
        ADD_FAILURE() << method << ": " << received["error"].toStyledString();
        return false;
      }
      *result = received["result"];
      answered = true;
    } else if (!event_seen && received["method"].asString() == event) {
      event_seen = true;
    }
  }
  return true;
}

bool BrowserSession::Send(const Json::Value& message) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, message);
  // A zero byte can mark the end because JSON escapes one that occurs inside a string.
  text.push_back('\0');
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(to_browser_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "the browser's channel is closed";
      return false;
    }
    // The socket may take only part of the text, so the next round goes on from there.
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool BrowserSession::Read(Clock::time_point deadline, Json::Value* message) {
  for (;;) {
    // Reads don't follow message borders. If two whole messages and half a third are pending, this
    // call returns the first, the next call returns the second without reading, and the half waits
    // for its rest.
    const size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      const std::string text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      Json::CharReaderBuilder builder;
      const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      std::string errors;
      if (!reader->parse(text.data(), text.data() + text.size(), message, &errors)) {
        ADD_FAILURE() << "the browser sent no JSON: " << errors;
        return false;
      }
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // This comes after the search, so a message already received is returned even past the
    // deadline.
    if (left <= 0) return false;
    pollfd fd{from_browser_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    // The time left is worked out anew each round, so signals can't stretch the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(from_browser_, buffer, sizeof(buffer));
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}
