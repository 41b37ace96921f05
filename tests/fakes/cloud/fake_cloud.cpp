/*
 * Serves HTTP or HTTPS on the loopback address through libmicrohttpd, turning each exchange into a
 * Request for Answer and its Response back into bytes, with delays, false lengths and early closes
 * where the Response asks for them. OnUri creates the state of a request, OnRequest gathers the
 * body over several calls and then answers, and OnCompleted frees the state. Connections run on
 * their own threads, so routes, scripts, the request log and the items are reached under mutex_.
 * Stop raises stopping_ before it stops the daemon, so that paused answers end early.
 */
#include "fakes/cloud/fake_cloud.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fake_cloud {

namespace {

// A file that can't be opened reads as an empty string, just like an empty one; Start treats both
// as a failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one request gathers between libmicrohttpd's calls.
// The largest declared request body the fake makes room for up front.
constexpr unsigned long long kMaxReservedBody = 256ull << 20;

// One per request, owned through libmicrohttpd's context pointer from OnUri until OnCompleted.
struct RequestState {
  std::string raw_target;
  std::string body;
  // Tells the first call of OnRequest, which brings only the headers, from the later ones.
  bool started = false;
};

// The answer's bytes as the content reader hands them out.
struct BodySource {
  std::string bytes;
  size_t offset = 0;
  bool error_at_end = false;  // the connection closes after the bytes
  FakeCloud* cloud = nullptr;
  int pause_ms = 0;  // before each piece
  size_t piece_bytes = 0;  // the most bytes of one piece; 0: as many as asked
};

// Called until it reports an end, with position counting the bytes already handed out. Ten bytes
// with piece_bytes at 4 go out as 4, 4 and 2, and the next call finds the end.
ssize_t ReadBody(void* cls, uint64_t position, char* buffer, size_t max) {
  auto* source = static_cast<BodySource*>(cls);
  source->offset = static_cast<size_t>(position);
  if (source->offset >= source->bytes.size()) {
    // Ending with an error makes libmicrohttpd drop the connection, so the client sees a body cut
    // short instead of a finished one.
    return source->error_at_end ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
  }
  // The pause comes after the check for the end, so it is paid once per piece and an empty body
  // has none.
  if (source->pause_ms > 0) source->cloud->Pause(source->pause_ms);
  size_t count = std::min(max, source->bytes.size() - source->offset);
  if (source->piece_bytes > 0) count = std::min(count, source->piece_bytes);
  std::memcpy(buffer, source->bytes.data() + source->offset, count);
  return static_cast<ssize_t>(count);
}

// Runs once libmicrohttpd lets go of the response, which may be after OnRequest has returned.
void FreeBody(void* cls) { delete static_cast<BodySource*>(cls); }

// Headers keep their order and repeats. MHD_YES asks for the next one; MHD_NO would end the walk
// early.
enum MHD_Result CollectHeader(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<Header>*>(cls)->push_back({key != nullptr ? key : "", value != nullptr ? value : ""});
  return MHD_YES;
}

}  // namespace

// Being nested, its static callbacks can reach FakeCloud's private members through the cls
// pointer.
struct FakeCloud::Impl {
  MHD_Daemon* daemon = nullptr;
  // Certificate and key are members so that the pointers given to MHD_start_daemon outlive the
  // call.
  std::string cert;
  std::string key;
  // Counts from 1, so that a numbered connection's context is not null.
  std::atomic<uint64_t> next_connection_id{1};

  // The returned pointer becomes the context OnRequest starts with. The target is taken here
  // because this callback sees it as sent, before the path is decoded and the query split off.
  static void* OnUri(void* cls, const char* uri, MHD_Connection*) {
    (void)cls;
    auto* state = new RequestState();
    state->raw_target = uri != nullptr ? uri : "";
    return state;
  }

  // Called however the request ended, so a request the client abandoned frees its state as well.
  static void OnCompleted(void*, MHD_Connection*, void** context, enum MHD_RequestTerminationCode) {
    delete static_cast<RequestState*>(*context);
    *context = nullptr;
  }

  // The number is stored in the pointer value itself, so there is nothing to free when the
  // connection closes. Requests sent over one kept-alive connection share it.
  static void OnConnection(void* cls, MHD_Connection*, void** socket_context, enum MHD_ConnectionNotificationCode code) {
    auto* cloud = static_cast<FakeCloud*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      *socket_context = reinterpret_cast<void*>(static_cast<uintptr_t>(cloud->impl_->next_connection_id++));
    }
  }

  static enum MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* /*url*/, const char* method,
                                   const char* version, const char* upload_data, size_t* upload_data_size,
                                   void** context) {
    auto* cloud = static_cast<FakeCloud*>(cls);
    auto* state = static_cast<RequestState*>(*context);
    if (state == nullptr) return MHD_NO;
    // The first call has no body yet; returning MHD_YES without queueing an answer lets the upload
    // proceed.
    if (!state->started) {
      state->started = true;
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      // The body's room is made once, from its declared length (within
      // reason): megabytes grown piece by piece would be copied many times.
      if (state->body.empty()) {
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // Without a Content-Length, as in a chunked upload, nothing is reserved. A declared size
        // above the limit is not refused either: the body just grows as it arrives.
        const unsigned long long declared = length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
        if (declared <= kMaxReservedBody) state->body.reserve(static_cast<size_t>(declared));
      }
      state->body.append(upload_data, *upload_data_size);
      *upload_data_size = 0;
      // Setting the size to zero reports the piece as consumed. A later call that arrives with
      // zero means the body is complete, and falls through to the answer.
      return MHD_YES;
    }

    Request request;
    request.verb = method != nullptr ? method : "";
    request.version = version != nullptr ? version : "";
    request.target = state->raw_target;
    std::string origin = request.target;
    if (origin.compare(0, 7, "http://") == 0 || origin.compare(0, 8, "https://") == 0) {
      request.absolute_form = true;
      const size_t slash = origin.find('/', origin.find("//") + 2);
      origin = slash == std::string::npos ? "/" : origin.substr(slash);
    }
    const size_t question = origin.find('?');
    request.path = origin.substr(0, question);
    if (question != std::string::npos) request.query = origin.substr(question + 1);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &request.headers);
    request.body = std::move(state->body);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr) request.connection_id = reinterpret_cast<uintptr_t>(info->socket_context);

    const Response answer = cloud->Answer(request);
    // The wait holds up just this connection's thread, and Stop can cut it short.
    if (answer.delay_ms > 0) cloud->Pause(answer.delay_ms);
    // Refusing here closes the connection without a status line, although Answer has already
    // handled the request.
    if (answer.close_without_answer) return MHD_NO;

    auto* source = new BodySource();
    source->bytes = answer.body;
    source->cloud = cloud;
    // A pause set on the answer wins over the service-wide one.
    source->pause_ms = answer.body_pause_ms > 0 ? answer.body_pause_ms : cloud->answer_pause_ms_.load();
    source->piece_bytes = answer.body_piece_bytes > 0 ? static_cast<size_t>(answer.body_piece_bytes) : 0;
    uint64_t size = source->bytes.size();
    // With chunked framing there is no length to falsify, so a declared length above the real one
    // makes the body break off before its final chunk.
    if (answer.framing != Framing::kLength) {
      size = MHD_SIZE_UNKNOWN;
      source->error_at_end = answer.framing == Framing::kChunked && answer.declared_length > 0 &&
                             static_cast<uint64_t>(answer.declared_length) > source->bytes.size();
    } else if (answer.declared_length >= 0 && static_cast<uint64_t>(answer.declared_length) > size) {
      // Ten bytes declared as 25 announce 25, send 10 and then drop the connection. A declared
      // length no larger than the body changes nothing here.
      size = static_cast<uint64_t>(answer.declared_length);
      source->error_at_end = true;
    }
    // From here the response owns source and releases it through FreeBody. When creation fails
    // that callback doesn't run, hence the delete below.
    MHD_Response* response = MHD_create_response_from_callback(size, 32 * 1024, &ReadBody, source, &FreeBody);
    if (response == nullptr) {
      delete source;
      return MHD_NO;
    }
    bool own_length = false;
    for (const Header& header : answer.headers) {
      own_length = own_length || strcasecmp(header.name.c_str(), "Content-Length") == 0;
    }
    if (answer.framing == Framing::kNoLength) {
      // An HTTP/1.0 answer of unknown size has neither length nor chunks: closing the connection
      // marks its end.
      MHD_set_response_options(response, MHD_RF_HTTP_VERSION_1_0_RESPONSE, MHD_RO_END);
    } else if (own_length) {
      // libmicrohttpd manages Content-Length itself and accepts one from the headers only with
      // this flag, so it is set before they are added.
      MHD_set_response_options(response, MHD_RF_INSANITY_HEADER_CONTENT_LENGTH, MHD_RO_END);
    }
    for (const Header& header : answer.headers) {
      MHD_add_response_header(response, header.name.c_str(), header.value.c_str());
    }
    const enum MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Drops only this function's reference; a queued response keeps its own until it has been
    // sent.
    MHD_destroy_response(response);
    return queued;
  }
};

// Ignores case and returns the first match. An absent header and an empty one both give "", which
// HasHeader can tell apart.
std::string Request::HeaderValue(const std::string& name) const {
  for (const Header& header : headers) {
    if (strcasecmp(header.name.c_str(), name.c_str()) == 0) return header.value;
  }
  return std::string();
}

bool Request::HasHeader(const std::string& name) const {
  for (const Header& header : headers) {
    if (strcasecmp(header.name.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

Response Response::Status(int status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// Returns the same object, so calls can be chained.
Response& Response::WithHeader(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {
  InstallBuiltInRoutes();
  InstallOAuthRoutes();
  InstallMailRoutes();
}

FakeCloud::~FakeCloud() { Stop(); }

// Fails if already running, if a TLS file is missing or empty, or if no port was bound. After Stop
// it may be called again, and stopping_ is cleared first because Pause would otherwise return at
// once.
bool FakeCloud::Start(const Options& options) {
  if (impl_->daemon != nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system pick a free one, which is read back from the daemon below; several
  // fakes can thus run side by side.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
  tls_ = options.tls;
  if (tls_) {
    impl_->cert = ReadFile(std::string(FAKE_CLOUD_CERT_DIR) + "/server_cert.pem");
    impl_->key = ReadFile(std::string(FAKE_CLOUD_CERT_DIR) + "/server_key.pem");
    if (impl_->cert.empty() || impl_->key.empty()) return false;
    flags |= MHD_USE_TLS;
    impl_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::OnRequest, this, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::OnUri, this, MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, this, MHD_OPTION_HTTPS_MEM_KEY, impl_->key.c_str(),
        MHD_OPTION_HTTPS_MEM_CERT, impl_->cert.c_str(), MHD_OPTION_END);
  } else {
    impl_->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::OnRequest, this, MHD_OPTION_SOCK_ADDR,
                                     &address, MHD_OPTION_URI_LOG_CALLBACK, &Impl::OnUri, this,
                                     MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, this,
                                     MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, this, MHD_OPTION_END);
  }
  if (impl_->daemon == nullptr) return false;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : 0;
  return port_ != 0;
}

// The flag is set under the lock but the daemon is stopped outside it: stopping waits for the
// connection threads, and those may need mutex_ to finish.
void FakeCloud::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  if (impl_->daemon != nullptr) {
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
  }
}

std::string FakeCloud::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeCloud::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The lock is released during the wait, so other requests go on. The predicate ignores stray
  // wake-ups and ends the pause at once when stopping.
  stopping_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void FakeCloud::AddRoute(const std::string& verb, const std::string& pattern, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.push_back({verb, pattern, std::move(handler)});
}

void FakeCloud::Script(const std::string& verb, const std::string& path, const Response& response, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back({verb, path, response, count});
}

// Takes the first entry that matches and still has uses. With 503 once and then 429 once on a
// path, the requests get 503, 429 and then no script. The path must be equal, without patterns,
// and an empty verb fits any.
bool FakeCloud::FindScript(const Request& request, Response* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (ScriptEntry& script : scripts_) {
    if (script.remaining <= 0 || script.path != request.path) continue;
    if (!script.verb.empty() && script.verb != request.verb) continue;
    // Counted down under the lock, so two requests at the same moment can't share the last use.
    // Spent entries stay in the list until ClearScripts.
    --script.remaining;
    *response = script.response;
    if (response->echo_request_headers) {
      // Added to the copy, so the scripted body doesn't grow from one use to the next.
      for (const Header& header : request.headers) response->body += header.name + ": " + header.value + "\r\n";
    }
    return true;
  }
  return false;
}

void FakeCloud::ClearScripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.clear();
}

// Returns a copy, which stays as it was while further requests are logged.
std::vector<Request> FakeCloud::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t FakeCloud::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::map<std::string, size_t> FakeCloud::RequestCountsBySegment() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, size_t> counts;
  for (const Request& logged : requests_) {
    const size_t start = !logged.path.empty() && logged.path[0] == '/' ? 1 : 0;
    // Searching starts after the leading slash: "/v1/people:createContact" ends at index 3 and
    // counts as "v1", "/probe_204" has no end mark and counts whole, and "/" counts under the
    // empty name.
    const size_t end = logged.path.find_first_of("/:?", start);
    ++counts[logged.path.substr(start, end == std::string::npos ? std::string::npos : end - start)];
  }
  return counts;
}

void FakeCloud::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void FakeCloud::SetLogBodies(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_bodies_ = keep;
}

// Items are appended in order of arrival, and a repeated kind is kept as another entry.
void FakeCloud::StoreItem(const std::string& user, const std::string& kind, const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_[user].emplace_back(kind, json);
}

std::vector<std::pair<std::string, std::string>> FakeCloud::Items(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks up with find because operator[] would add an entry for an unknown user; such a user gets
  // an empty list.
  auto it = items_.find(user);
  return it == items_.end() ? std::vector<std::pair<std::string, std::string>>() : it->second;
}

}  // namespace fake_cloud
