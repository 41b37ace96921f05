// Dashery's HTTP front end: a web server for the local machine only
// (127.0.0.1), on libmicrohttpd driven from the calling thread, answering one
// request at a time. It accepts GET with the machine's own Host header,
// splits the request target into a page name and parameters, has the page
// producer render the page and sends it back as UTF-8 HTML.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dashery/reply_buffers.h"
#include "migration/reports/page_url.h"
#include "platform/hresult.h"

struct MHD_Daemon;
struct MHD_Connection;

// Renders one page: S_OK or S_FALSE (an error page in its place) with the
// UTF-8 HTML in *body; a failure when the page cannot be produced.
using PageProducer =
    std::function<HRESULT(std::u16string_view page_name, const PageParameters& parameters, std::string* body)>;

// The texts of the replies that carry no page.
inline constexpr char kInvalidHostText[] = "Bad Request - Invalid Hostname";
inline constexpr char kMalformedEscapeText[] = "Bad Request - Malformed escape in the request";
// Where a request for the server's root is sent: the summary of the newest run.
inline constexpr char kMainPageTarget[] = "/main.html?run_id=0";
inline constexpr char kPageErrorText[] = "An error occurred. Please look at the Dashery trace file.";

class HttpServer {
 public:
  // How many connections are open at once, and how long one may stay idle.
  // Idle connections (a browser keeps a few open, a careless client many)
  // must neither fill the limit nor hold it: the limit is far above what
  // browsers open and an idle connection is closed after a few seconds, so
  // a new client is served while others idle.
  static constexpr unsigned kConnectionLimit = 256;
  static constexpr unsigned kConnectionTimeoutSeconds = 3;

  // The program's service: registers the report data providers and serves
  // the report pages on 127.0.0.1:port (0 takes a free port) until a signal
  // stop. Writes "Dashery is serving <url>" to standard output once
  // listening. A port outside 0-65535 or a failed bind is a line on
  // standard error naming the address and the error, and a failure; so is a
  // request loop that keeps failing. S_OK after a stop.
  static HRESULT StartHttpService(int32_t port);
  // Asks every running server to end after its current reply; safe inside a
  // signal handler.
  static void RequestStopFromSignal();

  // Request lines with a query go to `console`.
  HttpServer(PageProducer producer, FILE* console);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port and listens. E_INVALIDARG for a port outside
  // 0-65535 and E_FAIL when the server cannot start, with the reason in
  // *error.
  HRESULT Start(int32_t port, std::string* error);
  // The port listened on (the one taken for port 0).
  uint16_t port() const { return port_; }
  // Serves until Stop() or a signal stop (S_OK), or until waiting for
  // requests failed too often in a row (E_FAIL).
  HRESULT Run();
  // Ends Run() after its current reply; any thread.
  void Stop() { stop_.store(true); }

 private:
  struct Callbacks;

  int HandleRequest(MHD_Connection* connection, const char* method);
  // Sends the body, a buffer of replies_, which gets it back once sent.
  // `location`, when not empty, becomes the reply's Location header.
  int Reply(MHD_Connection* connection, unsigned status, std::unique_ptr<std::string> body, bool allow_get,
            const char* location = nullptr);
  int ReplyText(MHD_Connection* connection, unsigned status, std::string_view text, bool allow_get,
                const char* location = nullptr);
  bool IsOwnHost(const char* host) const;
  void WriteRequestLine(const std::u16string& page_path, const PageParameters& parameters);

  PageProducer producer_;
  FILE* console_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // The raw request target of each connection's current request, as the
  // client sent it (before any unescaping).
  std::map<MHD_Connection*, std::string> targets_;
  // The last error the library reported.
  std::string last_error_;
  // Declared last: the library gives the buffers of replies it still holds
  // back when the daemon stops, in the destructor.
  ReplyBuffers replies_;
};
