// The fake cloud service: an HTTP server on 127.0.0.1 (a port of its own,
// optionally TLS) that the clients' tests talk to. Routes match the raw
// request target as it came off the wire (before any unescaping; a route
// decodes its segments itself). Before the routes, count-limited scripts
// answer a verb and path with a chosen failure (status, headers, body, gzip
// forms, a short body, chunked or close-delimited framing, delays, a closed
// connection). Every request is logged (verb, raw target, headers in order,
// body, connection id), and "/_fake/" routes read the log and the users'
// stored items out as JSON for other processes.
//
// Later clients add their API by registering routes (AddRoute) and keeping
// what they receive per user (StoreItem).
//
// The OAuth 2.0 token endpoint (POST "/token") grants bearer tokens to
// registered service accounts for the JWT bearer grant: it checks the
// assertion's RS256 signature against the account's public key and its
// claims against the fake's clock, its users and the account's domains and
// scopes. API routes check the tokens with CheckAccess. GET "/probe_204"
// answers 204 (the connectivity probe).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fake_cloud {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string verb;
  std::string version;  // "HTTP/1.1"
  std::string target;  // raw, as sent (absolute-form through a proxy)
  std::string path;    // raw path without the query (origin form)
  std::string query;   // raw, without "?"
  std::vector<Header> headers;  // in the order received
  std::string body;
  uint64_t connection_id = 0;
  bool absolute_form = false;

  // The first header of that name (ignoring case), or "".
  std::string HeaderValue(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

enum class Framing {
  kLength,    // Content-Length (the declared length may exceed the body)
  kChunked,   // chunked transfer coding
  kNoLength,  // neither: the body ends when the connection closes
};

enum class GzipForm {
  kNone,           // the body as given
  kWhole,          // gzip, when the request asks for it
  kCutShort,       // gzip missing its last bytes
  kTrailingBytes,  // gzip followed by extra bytes
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  Framing framing = Framing::kLength;
  GzipForm gzip = GzipForm::kNone;
  // With kLength: a length above the body's sends the body, then closes.
  // With kChunked: any length above the body's closes the connection after
  // the body's chunks, without the last (empty) chunk. A "Content-Length"
  // in headers is sent as written in place of the fake's own.
  int64_t declared_length = -1;
  int delay_ms = 0;             // before the answer
  int body_pause_ms = 0;        // before each piece (up to 32 KB) of the body
  int body_piece_bytes = 0;     // a smaller piece (a dripping answer); 0: 32 KB
  bool close_without_answer = false;
  // The request's header lines ("Name: value\r\n", credentials and all)
  // follow the body, as a debugging proxy or a web firewall echoes them.
  bool echo_request_headers = false;

  static Response Status(int status, std::string body = std::string());
  Response& WithHeader(std::string name, std::string value);
};

// A service account the token endpoint knows: its public key (PEM, or a PEM
// private key whose public half is used), the domains whose users it may act
// for, and the scopes granted to it (empty: every scope).
struct ServiceAccount {
  std::string email;
  std::string public_key_pem;
  std::vector<std::string> domains;
  std::vector<std::string> scopes;
};

// What a granted token stands for.
struct IssuedToken {
  std::string subject;
  std::vector<std::string> scopes;
  int64_t expiry = 0;  // seconds since 1970 on the fake's clock
};

// A message the import or archive insert kept for a user.
struct StoredMessage {
  std::string id;
  std::string bytes;  // the message part's content
  std::vector<std::string> label_ids;
  bool deleted = false;
};

class FakeCloud;
using Handler = std::function<Response(const Request&, FakeCloud&)>;

struct Options {
  bool tls = false;  // the test CA's server certificate (certs/)
};

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  bool Start(const Options& options = Options());
  // Ends delays, stops the server and waits for its threads.
  void Stop();
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...".
  std::string BaseUrl() const;

  // A route for a verb ("" any) and a raw path: exact, or a prefix when the
  // pattern ends in "*". The most recently added matching route answers.
  void AddRoute(const std::string& verb, const std::string& pattern, Handler handler);
  // The next `count` requests of the verb ("" any) and exact raw path get
  // this answer, before any route.
  void Script(const std::string& verb, const std::string& path, const Response& response, int count = 1);
  // Drops the scripted answers not yet given.
  void ClearScripts();

  // Every later answer to a request of the verb ("" any) and raw path
  // pattern (as for AddRoute; scripted answers too) waits a number of
  // milliseconds drawn evenly from [min_ms, max_ms] (equal bounds: a fixed
  // delay) before it is sent. The most recently set matching rule applies;
  // the "/_fake/" read-outs never wait.
  void SetAnswerDelay(const std::string& verb, const std::string& pattern, int min_ms, int max_ms);
  // The delay those rules give the request (0 without one): a new draw on
  // every call.
  int AnswerDelay(const Request& request);

  // Called for every request (the "/_fake/" read-outs aside) before it is
  // handled (handled false) and again once handled, before its answer is
  // sent (handled true). Answering true drops the request there: before, it
  // is neither handled nor answered; after, its effect stays but no answer
  // is sent; either way the connection closes. A test kills its client at a
  // chosen request this way. Null removes the watcher. Returns once no
  // request is still being handled with the watcher it replaces, so what
  // that one captured may end then.
  using RequestWatcher = std::function<bool(const Request& request, bool handled)>;
  void WatchRequests(RequestWatcher watcher);

  std::vector<Request> Requests() const;
  size_t RequestCount() const;
  // The logged requests counted by the first segment of their path
  // ("calendar" for "/calendar/v3/...", "v1" for "/v1/people:createContact").
  std::map<std::string, size_t> RequestCountsBySegment() const;
  void ClearRequests();
  // Whether the log keeps each request's body (the default). Without, a
  // logged request has everything but its body: a benchmark's passes of
  // megabytes are not copied again for a log nobody reads.
  void SetLogBodies(bool keep);

  // Items a route keeps for a user (JSON text), read back by tests and by
  // "/_fake/users/<user>/items".
  void StoreItem(const std::string& user, const std::string& kind, const std::string& json);
  std::vector<std::pair<std::string, std::string>> Items(const std::string& user) const;

  // The counting sink ("/_fake/sink...", any verb; never logged).
  uint64_t sink_requests() const { return sink_requests_.load(); }
  uint64_t sink_bytes() const { return sink_bytes_.load(); }

  // Waits up to ms unless the server stops first (delays use it).
  void Pause(int ms);
  // A pause before each piece of every answer's body that has none of its
  // own (a slow service); 0 ends it.
  void SetAnswerPause(int ms) { answer_pause_ms_ = ms; }

  // The token endpoint. False when the key cannot be read.
  bool RegisterServiceAccount(const ServiceAccount& account);
  // A user the service knows (e-mail, compared without regard to case).
  void AddUser(const std::string& email);
  // Lifetime of granted tokens ("expires_in"); 3600 by default.
  void SetTokenLifetime(int64_t seconds);
  // The fake's clock, seconds since 1970 (the system clock by default).
  void SetClock(std::function<int64_t()> clock);
  int64_t Now() const;
  // The endpoint's own URL: where tokens are requested and the "aud" it wants.
  std::string TokenUrl() const { return BaseUrl() + "/token"; }
  // For API routes: true when the request's bearer token was granted, has
  // not expired and (for a non-empty user) was granted for that user and
  // (for a non-empty scope) that scope; otherwise *refusal is 401 (unknown
  // or expired token) or 403 (another user or scope).
  bool CheckAccess(const Request& request, const std::string& user, const std::string& scope,
                   Response* refusal) const;
  std::vector<IssuedToken> IssuedTokens() const;
  // For the groups and directory routes: CheckAccess for the scope, and the
  // token's subject must be an administrator (else 403, reason "forbidden").
  bool CheckAdminAccess(const Request& request, const std::string& scope, Response* refusal) const;

  // The mail, groups and directory API (fake_cloud_mail.cpp). Mail routes
  // want a token granted for the path's user, each route its service's scope
  // (fake_cloud_scopes.h); the import answers 400 to a message that does not
  // open with an RFC 822 header field.
  void AddAdministrator(const std::string& email);
  // A user label (the id is made here and returned).
  std::string AddLabel(const std::string& user, const std::string& name);
  // The user's labels (name, id) in creation order, system labels left out.
  std::vector<std::pair<std::string, std::string>> Labels(const std::string& user) const;
  std::vector<StoredMessage> Messages(const std::string& user) const;
  // How many messages the user has, without copying them: for tests that
  // poll while a run uploads (a copy of every body under the lock each time
  // would slow the imports the test is waiting for).
  size_t MessageCount(const std::string& user) const;
  // Imports are parsed and answered, their bytes not kept (the benchmark).
  void SetDiscardMessages(bool discard);
  void AddGroup(const std::string& domain, const std::string& id, const std::string& name, const std::string& email);
  // The messages posted into the group's archive, in order.
  std::vector<std::string> GroupArchive(const std::string& group_email) const;
  // A directory user's resource (JSON text); "" when there is none.
  void PutDirectoryUser(const std::string& key, const std::string& json);
  std::string DirectoryUser(const std::string& key) const;

  struct Impl;

 private:
  friend struct Impl;
  bool FindScript(const Request& request, Response* response);
  Response Answer(const Request& request);
  void InstallBuiltInRoutes();
  void InstallOAuthRoutes();
  void InstallMailRoutes();
  Response AnswerTokenRequest(const Request& request);

  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  bool tls_ = false;

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  struct Route {
    std::string verb;
    std::string pattern;
    Handler handler;
  };
  struct ScriptEntry {
    std::string verb;
    std::string path;
    Response response;
    int remaining;
  };
  std::vector<Route> routes_;
  std::vector<ScriptEntry> scripts_;
  struct DelayRule {
    std::string verb;
    std::string pattern;
    int min_ms;
    int max_ms;
  };
  std::vector<DelayRule> delays_;
  uint64_t delay_draws_ = 0;
  std::vector<Request> requests_;
  bool log_bodies_ = true;
  // Each request's handling holds the watcher it started with; a watcher
  // replaced is waited for until no handling holds it (WatchRequests).
  std::shared_ptr<const RequestWatcher> watcher_;
  std::condition_variable watcher_released_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> items_;
  struct Account;
  std::vector<std::shared_ptr<Account>> accounts_;
  std::vector<std::string> users_;
  std::map<std::string, IssuedToken> tokens_;
  int64_t token_lifetime_ = 3600;
  std::function<int64_t()> clock_;
  std::atomic<uint64_t> sink_requests_{0};
  std::atomic<uint64_t> sink_bytes_{0};
  std::atomic<int> answer_pause_ms_{0};
  struct MailState;
  std::shared_ptr<MailState> mail_;
};

// Percent-escapes decoded (a path segment or a query value, "+" kept).
std::string PercentDecode(const std::string& text);

// gzip of the bytes (for tests that build their own compressed answers).
std::string GzipBytes(const std::string& data);

}  // namespace fake_cloud
