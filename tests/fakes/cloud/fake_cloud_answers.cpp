// The fake's answer to one request: the counting sink, the log, the scripts,
// then the routes (the built-in "/_fake/" read-outs among them), and the
// gzip forms applied to whatever answers.
#include <json/json.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_route_support.h"

namespace fake_cloud {

namespace {

constexpr char kFakePrefix[] = "/_fake/";
constexpr char kSinkPrefix[] = "/_fake/sink";

void ApplyGzip(const Request& request, Response* response) {
  if (response->gzip == GzipForm::kNone || request.HeaderValue("Accept-Encoding").find("gzip") == std::string::npos) {
    return;
  }
  std::string compressed = GzipBytes(response->body);
  if (response->gzip == GzipForm::kCutShort) compressed.resize(compressed.size() > 12 ? compressed.size() - 12 : 0);
  if (response->gzip == GzipForm::kTrailingBytes) compressed += "trailing bytes after the gzip stream";
  response->body = std::move(compressed);
  response->WithHeader("Content-Encoding", "gzip");
}

}  // namespace

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string GzipBytes(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

Response FakeCloud::Answer(const Request& request) {
  if (request.path.compare(0, sizeof(kSinkPrefix) - 1, kSinkPrefix) == 0) {
    // The benchmark's sink: counted, never kept.
    ++sink_requests_;
    sink_bytes_ += request.body.size();
    return Response::Status(200);
  }
  const bool read_out = request.path.compare(0, sizeof(kFakePrefix) - 1, kFakePrefix) == 0;
  // The watcher this request is handled with, held to the end of its
  // handling and let go under the lock, so that WatchRequests can wait.
  struct HeldWatcher {
    FakeCloud& cloud;
    std::shared_ptr<const RequestWatcher> watcher;
    ~HeldWatcher() {
      if (watcher == nullptr) return;
      std::lock_guard<std::mutex> lock(cloud.mutex_);
      watcher.reset();
      cloud.watcher_released_.notify_all();
    }
    bool operator()(const Request& request, bool handled) const { return watcher && (*watcher)(request, handled); }
  } watcher{*this, nullptr};
  if (!read_out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log_bodies_) {
      requests_.push_back(request);
    } else {
      Request& logged = requests_.emplace_back();
      logged.verb = request.verb;
      logged.version = request.version;
      logged.target = request.target;
      logged.path = request.path;
      logged.query = request.query;
      logged.headers = request.headers;
      logged.connection_id = request.connection_id;
      logged.absolute_form = request.absolute_form;
    }
    watcher.watcher = watcher_;
  }
  Response dropped;
  dropped.close_without_answer = true;
  if (watcher(request, false)) return dropped;
  Response response;
  if (!FindScript(request, &response)) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = routes_.rbegin(); it != routes_.rend() && !handler; ++it) {
        if ((it->verb.empty() || it->verb == request.verb) && PatternMatches(it->pattern, request.path)) {
          handler = it->handler;
        }
      }
    }
    // A fault of a route is the fake's own: answered 500 and told on
    // standard error, never the end of the process that serves it.
    try {
      response = handler ? handler(request, *this) : Response::Status(404);
    } catch (const std::exception& fault) {
      std::fprintf(stderr, "fake cloud: %s %s failed: %s\n", request.verb.c_str(), request.target.c_str(),
                   fault.what());
      response = ErrorAnswer(500, "Internal error");
    }
  }
  if (watcher(request, true)) return dropped;
  if (!read_out) response.delay_ms += AnswerDelay(request);
  ApplyGzip(request, &response);
  return response;
}

void FakeCloud::WatchRequests(RequestWatcher watcher) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<const RequestWatcher> replaced = std::move(watcher_);
  watcher_ = watcher ? std::make_shared<const RequestWatcher>(std::move(watcher)) : nullptr;
  // Every handling that holds the replaced watcher lets it go under this
  // lock; then this is the last holder.
  watcher_released_.wait(lock, [&] { return replaced == nullptr || replaced.use_count() == 1; });
}

void FakeCloud::InstallBuiltInRoutes() {
  AddRoute("GET", "/_fake/requests", [](const Request&, FakeCloud& cloud) {
    Json::Value list(Json::arrayValue);
    for (const Request& logged : cloud.Requests()) {
      Json::Value entry;
      entry["verb"] = logged.verb;
      entry["version"] = logged.version;
      entry["target"] = logged.target;
      entry["connection"] = static_cast<Json::UInt64>(logged.connection_id);
      entry["body"] = logged.body;
      Json::Value headers(Json::arrayValue);
      for (const Header& header : logged.headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(header.name);
        pair.append(header.value);
        headers.append(pair);
      }
      entry["headers"] = headers;
      list.append(entry);
    }
    return JsonAnswer(200, list);
  });
  // "/_fake/request-counts": how many requests were logged, by the first
  // segment of their path ("upload", "calendar", "v1", "token", ...), so a
  // watcher of another process can follow a run's progress without
  // reading every request's body.
  AddRoute("GET", "/_fake/request-counts", [](const Request&, FakeCloud& cloud) {
    Json::Value counts(Json::objectValue);
    for (const auto& [segment, count] : cloud.RequestCountsBySegment()) {
      counts[segment] = static_cast<Json::UInt64>(count);
    }
    return JsonAnswer(200, counts);
  });
  // "/_fake/users/<user>/items": the items kept for the user, in order;
  // "/_fake/users/<user>/messages": the mail imported for the user, in order
  // (bytes, label ids).
  AddRoute("GET", "/_fake/users/*", [](const Request& request, FakeCloud& cloud) {
    const std::string rest = request.path.substr(sizeof("/_fake/users/") - 1);
    const size_t slash = rest.find('/');
    if (slash != std::string::npos && rest.substr(slash) == "/messages") {
      Json::Value messages(Json::arrayValue);
      for (const StoredMessage& message : cloud.Messages(PercentDecode(rest.substr(0, slash)))) {
        Json::Value entry;
        entry["id"] = message.id;
        entry["bytes"] = message.bytes;
        Json::Value labels(Json::arrayValue);
        for (const std::string& label : message.label_ids) labels.append(label);
        entry["label_ids"] = labels;
        entry["deleted"] = message.deleted;
        messages.append(entry);
      }
      return JsonAnswer(200, messages);
    }
    if (slash == std::string::npos || rest.substr(slash) != "/items") return Response::Status(404);
    Json::Value list(Json::arrayValue);
    for (const auto& [kind, json] : cloud.Items(PercentDecode(rest.substr(0, slash)))) {
      Json::Value entry;
      entry["kind"] = kind;
      Json::Value parsed;
      Json::CharReaderBuilder reader;
      std::string errors;
      std::istringstream in(json);
      entry["item"] = Json::parseFromStream(reader, in, &parsed, &errors) ? parsed : Json::Value(json);
      list.append(entry);
    }
    return JsonAnswer(200, list);
  });
}

}  // namespace fake_cloud
