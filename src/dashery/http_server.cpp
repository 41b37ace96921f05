#include "dashery/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <utility>

#include "dashery/report_page_producer.h"
#include "dashery/request_loop.h"
#include "migration/reports/db_providers/migration_data_factory.h"
#include "utilities/core/printable_text.h"
#include "migration/reports/url_split.h"
#include "platform/code_page.h"
#include "platform/sync.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// A stop asked for by a signal, for every server of the process.
std::atomic<bool> g_signal_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal stop must be lock-free");

// How long one wait for requests lasts before the stop flags are read again.
constexpr int32_t kWaitMilliseconds = 200;

constexpr char kLoopbackAddress[] = "127.0.0.1";

void TraceText(const char* function, unsigned level, const std::u16string& text) {
  TRACE_LINE(function, level, TRACE_CAT_MIGRATION, u"%s", MakePrintable(text).c_str());
}

// A reply's body while the library sends it.
struct SentBody {
  ReplyBuffers* owner;
  std::unique_ptr<std::string> text;
};

void GiveBodyBack(void* sent) {
  std::unique_ptr<SentBody> body(static_cast<SentBody*>(sent));
  body->owner->Give(std::move(body->text));
}

MHD_Result CountHostHeader(void* count, MHD_ValueKind, const char* key, const char*) {
  if (key != nullptr && strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) ++*static_cast<int*>(count);
  return MHD_YES;
}

int CountHostHeaders(MHD_Connection* connection) {
  int count = 0;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHostHeader, &count);
  return count;
}

}  // namespace

// The library's callbacks, which reach the server through their closure.
struct HttpServer::Callbacks {
  // The library closes a connection whose reply was queued in the first
  // call for its request, which has seen the headers only: a GET is
  // answered in the call after, so the connection can be kept alive. Any
  // other method is refused at once (the connection then closes, and a body
  // the client sent is never read).
  static MHD_Result Access(void* closure, MHD_Connection* connection, const char*, const char* method, const char*,
                           const char*, size_t* upload_size, void** request) {
    static int headers_seen;
    const bool get = method != nullptr && std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    if (*request == nullptr && get) {
      *request = &headers_seen;
      return MHD_YES;
    }
    if (upload_size != nullptr && *upload_size != 0) {
      *upload_size = 0;  // a body of a GET is dropped
      return MHD_YES;
    }
    return static_cast<HttpServer*>(closure)->HandleRequest(connection, method) != 0 ? MHD_YES : MHD_NO;
  }

  // Called with the request target as the client sent it, before the
  // library splits or unescapes anything.
  static void* LogUri(void* closure, const char* uri, MHD_Connection* connection) {
    static_cast<HttpServer*>(closure)->targets_[connection] = uri != nullptr ? uri : "";
    return nullptr;
  }

  // Leaves every escape as it is: the request target is decoded by SplitUrl.
  static size_t KeepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

  static void Completed(void*, MHD_Connection*, void**, MHD_RequestTerminationCode code) {
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK || code == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN) return;
    TRACE_LINE("HttpServer::SendHttpResponse", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"The client went away before the reply was complete (termination code %d)", static_cast<int>(code));
  }

  static void Connection(void* closure, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) static_cast<HttpServer*>(closure)->targets_.erase(connection);
  }

  static void Log(void* closure, const char* format, va_list arguments) {
    char text[1024];
    vsnprintf(text, sizeof(text), format, arguments);
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
    static_cast<HttpServer*>(closure)->last_error_ = text;
    TraceText("HttpServer::StartHttpService", TRACE_LEVEL_ERROR, Utf8ToUtf16(text));
  }
};

HttpServer::HttpServer(PageProducer producer, FILE* console) : producer_(std::move(producer)), console_(console) {}

HttpServer::~HttpServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

void HttpServer::RequestStopFromSignal() { g_signal_stop.store(true); }

HRESULT HttpServer::Start(int32_t port, std::string* error) {
  FRAME_BEGIN("HttpServer::Start", TRACE_CAT_MIGRATION);
  if (error != nullptr) error->clear();
  FRAME_CHECK_ARG(error != nullptr && daemon_ == nullptr);
  if (port < 0 || port > 65535) {
    *error = "the port must lie between 0 and 65535";
    FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kLoopbackAddress, &address.sin_addr);
  last_error_.clear();
  daemon_ = MHD_start_daemon(
      MHD_USE_ERROR_LOG | MHD_USE_AUTO, 0, nullptr, nullptr, &Callbacks::Access, this,
      MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::Log, this,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
      MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::LogUri, this,
      MHD_OPTION_UNESCAPE_CALLBACK, &Callbacks::KeepEscapes, this,
      MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::Completed, this,
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::Connection, this,
      MHD_OPTION_END);
  if (daemon_ == nullptr) {
    const int code = errno;
    *error = !last_error_.empty() ? last_error_ : std::strerror(code);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr && info->port != 0 ? info->port : static_cast<uint16_t>(port);
  FRAME_RETURN();
}

HRESULT HttpServer::Run() {
  FRAME_BEGIN("HttpServer::Run", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(daemon_ != nullptr);
  RequestLoopHooks hooks;
  hooks.wait_once = [this] { return MHD_run_wait(daemon_, kWaitMilliseconds) == MHD_YES; };
  hooks.stop_requested = [this] { return stop_.load() || g_signal_stop.load(); };
  hooks.sleep = [](uint32_t milliseconds) { SleepMilliseconds(milliseconds); };
  FRAME_CHECK_HR_NO_ASSERT(RunRequestLoop(hooks));
  FRAME_RETURN();
}

bool HttpServer::IsOwnHost(const char* host) const {
  if (host == nullptr) return false;
  // The names of the loopback interface only, with this server's port: a
  // page of another site that a browser was led to send here (a rebound
  // name) carries its own name.
  const std::string port = std::to_string(port_);
  for (const char* name : {kLoopbackAddress, "localhost"}) {
    std::string expected(name);
    expected += ':';
    expected += port;
    if (strcasecmp(host, expected.c_str()) == 0) return true;
  }
  return false;
}

void HttpServer::WriteRequestLine(const std::u16string& page_path, const PageParameters& parameters) {
  if (console_ == nullptr) return;
  const std::u16string line =
      MakePrintable(u"Url path : " + page_path + u" ; Url parameters : " + FormatParameters(parameters));
  std::fprintf(console_, "%s\n", Utf16ToUtf8(line).c_str());
  std::fflush(console_);
}

int HttpServer::ReplyText(MHD_Connection* connection, unsigned status, std::string_view text, bool allow_get,
                          const char* location) {
  std::unique_ptr<std::string> body = replies_.Take();
  body->assign(text);
  return Reply(connection, status, std::move(body), allow_get, location);
}

int HttpServer::Reply(MHD_Connection* connection, unsigned status, std::unique_ptr<std::string> body,
                      bool allow_get, const char* location) {
  const size_t size = body->size();
  char* data = body->data();
  auto* sent = new SentBody{&replies_, std::move(body)};
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(size, data, &GiveBodyBack, sent);
  if (response == nullptr) {
    GiveBodyBack(sent);
    TRACE_LINE("HttpServer::SendHttpResponse", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"HttpSendHttpResponse failed: the reply %u could not be made", status);
    return 0;
  }
  bool made = MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8") == MHD_YES;
  if (allow_get) made = made && MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET") == MHD_YES;
  if (location != nullptr) made = made && MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, location) == MHD_YES;
  const bool queued = made && MHD_queue_response(connection, status, response) == MHD_YES;
  MHD_destroy_response(response);
  if (!queued) {
    // The connection is closed; the server goes on with the next one.
    TRACE_LINE("HttpServer::SendHttpResponse", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"HttpSendHttpResponse failed: the reply %u could not be queued", status);
    return 0;
  }
  return 1;
}

int HttpServer::HandleRequest(MHD_Connection* connection, const char* method) {
  FRAME_BEGIN("HttpServer::HandleRequest", TRACE_CAT_MIGRATION);
  const auto found = targets_.find(connection);
  const std::u16string target = Utf8ToUtf16(found != targets_.end() ? found->second : std::string());
  TraceText("HttpServer::HandleRequest", TRACE_LEVEL_INFO,
            Utf8ToUtf16(method != nullptr ? method : "") + u" " + target);
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  // A second Host header is refused whatever the first says: a proxy or a
  // cache in front may have read the other one.
  if (CountHostHeaders(connection) != 1 || !IsOwnHost(host)) {
    TraceText("HttpServer::HandleRequest", TRACE_LEVEL_ERROR,
              u"Refused host: " + Utf8ToUtf16(host != nullptr ? host : "<none>"));
    return ReplyText(connection, MHD_HTTP_BAD_REQUEST, kInvalidHostText, false);
  }
  if (method == nullptr || std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
    return ReplyText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, std::string_view(), true);
  }
  std::u16string page_path;
  PageParameters parameters;
  if (FAILED(SplitUrl(target, &page_path, &parameters))) {
    TraceText("HttpServer::HandleRequest", TRACE_LEVEL_ERROR, u"Malformed escape in request " + target);
    return ReplyText(connection, MHD_HTTP_BAD_REQUEST, kMalformedEscapeText, false);
  }
  if (page_path == u"/" && parameters.empty()) {
    return ReplyText(connection, MHD_HTTP_FOUND, std::string_view(), false, kMainPageTarget);
  }
  if (target.find(u'?') != std::u16string::npos) WriteRequestLine(page_path, parameters);
  const std::u16string page_name = page_path.empty() ? page_path : page_path.substr(1);
  // The page is written into a kept buffer, emptied first: a producer that
  // appends writes its page alone.
  std::unique_ptr<std::string> body = replies_.Take();
  const HRESULT hr = producer_(page_name, parameters, body.get());
  if (FAILED(hr) || body->empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Content could not be generated. (0x%.8x)", static_cast<unsigned>(hr));
    body->assign(kPageErrorText);
    return Reply(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, std::move(body), false);
  }
  return Reply(connection, MHD_HTTP_OK, std::move(body), false);
}

HRESULT HttpServer::StartHttpService(int32_t port) {
  FRAME_BEGIN("HttpServer::StartHttpService", TRACE_CAT_MIGRATION);
  RegisterDataProviders();
  HttpServer server(&ProduceReportPage, stdout);
  std::string error;
  const HRESULT started = server.Start(port, &error);
  if (FAILED(started)) {
    std::fprintf(stderr, "Dashery cannot serve on %s:%d: %s\n", kLoopbackAddress, port, error.c_str());
    std::fflush(stderr);
    TraceText("HttpServer::StartHttpService", TRACE_LEVEL_ERROR,
              u"Serving on " + Utf8ToUtf16(kLoopbackAddress) + u":" + FormatInt(port) + u" failed: " +
                  Utf8ToUtf16(error));
    FRAME_FAIL_NO_ASSERT(started);
  }
  std::printf("Dashery is serving http://%s:%u/main.html?run_id=0\n", kLoopbackAddress,
              static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  FRAME_CHECK_HR_NO_ASSERT(server.Run());
  FRAME_RETURN();
}
