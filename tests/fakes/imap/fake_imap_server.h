// A scripted IMAP server on 127.0.0.1 (port 0: the system picks) for what the
// Dovecot instances cannot show: XLIST with \AllMail \Spam \Trash, UID FETCH
// of the mail service's labels attribute, AUTHENTICATE XOAUTH2 checked
// against the tokens the fake cloud granted, a Cyrus-style "user/<name>" tree
// for an administrator, LIST in the order the test set, scripted NO and BAD
// answers, dropped and cut connections. It never offers STARTTLS; it speaks
// plain text, or TLS from the first byte with a certificate the test gives.
// Every command line received is logged (literals included).
// UID SEARCH knows ALL, sequence and UID sets, (UN)DELETED, ON, SINCE,
// BEFORE (against each message's internal date), SMALLER, LARGER, OR, NOT
// and parenthesised lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fake_cloud {
class FakeCloud;
}

namespace fake_imap {

struct Message {
  uint32_t uid = 0;
  std::string bytes;                // the RFC 5322 text
  std::vector<std::string> labels;  // answered for the labels attribute
  std::vector<std::string> flags;   // e.g. "\\Seen", "\\Deleted"
  std::string internal_date = "01-Jan-2024";  // the day SEARCH ON/SINCE/BEFORE compare
};

struct Folder {
  std::string name;                 // raw, as on the wire (modified UTF-7)
  std::vector<std::string> flags;   // list flags, e.g. "\\Noselect", "\\AllMail"
  std::vector<Message> messages;    // in sequence order
  uint32_t uid_validity = 1;        // answered on SELECT
  int64_t claimed_exists = -1;      // answered on SELECT in place of the count
  bool uid_next = true;             // UIDNEXT answered on SELECT
};

enum class Action {
  kNo,    // "<tag> NO <text>"
  kBad,   // "<tag> BAD <text>"
  kDrop,  // the connection closes without an answer
  kRaw,   // the text as it stands (lines ending "\r\n"), then no tagged answer
  kCut,   // the text as it stands, then the connection closes (with TLS,
          // after a clean TLS close)
  kUntagged,  // the text as it stands in place of the untagged answer, then
              // "<tag> OK <command> completed"
  kHang,      // the text as it stands, then nothing more on that connection:
              // later commands are logged and never answered (LOGOUT too)
  kEndless,   // the text as it stands, then `filler_bytes` bytes of "x" with
              // no line end, until the client closes the connection
  kAnswerThenCut,  // the normal answer, tagged line included, then the
                   // text as it stands (a BYE, say), then the connection
                   // closes (as kCut) before the next command
};

// Answers the next `count` (-1: every) commands named `command` ("SELECT",
// "UID SEARCH", "LIST", ...) whose first argument is `argument` ("" any) in
// place of the normal answer.
struct Scripted {
  std::string command;
  std::string argument;
  Action action = Action::kNo;
  std::string text = "scripted failure";
  int count = 1;
  uint64_t filler_bytes = 0;  // kEndless only
  // After this answer every later connection is closed as it is accepted,
  // before any greeting: the server went down.
  bool then_gone = false;
};

struct LoggedCommand {
  uint64_t connection = 0;
  std::string tag;
  std::string command;   // upper case, "UID " joined for UID commands
  std::vector<std::string> arguments;  // strings unquoted, lists as written
  std::string line;      // the whole command as received
};

class FakeImapServer {
 public:
  FakeImapServer();
  ~FakeImapServer();
  FakeImapServer(const FakeImapServer&) = delete;
  FakeImapServer& operator=(const FakeImapServer&) = delete;

  // TLS from the first byte with the PEM certificate and key (before Start).
  bool UseTls(const std::string& cert_file, const std::string& key_file);
  bool Start();
  // Closes the listener and every connection and waits for their threads.
  void Stop();
  uint16_t port() const { return port_; }

  // The server accepts connections and never greets: whatever a client
  // sends is left unanswered until it closes (before Start).
  void WithholdGreeting() { greeting_withheld_ = true; }
  // The hierarchy delimiter of every folder (0: NIL).
  void SetDelimiter(char delimiter);
  // Capabilities after "IMAP4rev1" (XLIST and AUTH=XOAUTH2 by default).
  // This and the delimiter are set before Start.
  void SetCapabilities(const std::vector<std::string>& capabilities);
  void AddUser(const std::string& user, const std::string& password);
  // The account's folders, listed in the order added; "INBOX" is created
  // with the account.
  void AddFolder(const std::string& user, const Folder& folder);
  // An administrator account that sees a Cyrus-style tree: for each user,
  // "user/<name>" (that user's INBOX) and "user/<name>/<folder>" for each
  // of the folders given, in the order given.
  void AddCyrusTree(const std::string& administrator, const std::string& password,
                    const std::vector<std::pair<std::string, std::vector<std::string>>>& users);
  // An account that may act for any other account: AUTHENTICATE PLAIN with
  // that account as the authorisation identity, authenticated as this one
  // (how Cyrus administrators and Dovecot master users log in for a user).
  void AddAdministrator(const std::string& administrator, const std::string& password);
  // AUTHENTICATE XOAUTH2 succeeds only for a bearer token that the fake
  // cloud granted the user for one of the scopes.
  void CheckTokensWith(fake_cloud::FakeCloud* cloud, const std::vector<std::string>& scopes);
  void Script(const Scripted& scripted);

  std::vector<LoggedCommand> Commands() const;
  // The commands received named so (e.g. "LOGIN").
  size_t CountOf(const std::string& command) const;
  uint64_t connections() const { return connections_.load(); }

  struct Connection;

 private:
  friend struct Connection;
  void AcceptLoop();
  bool TakeScript(const std::string& command, const std::string& argument, Scripted* out);
  bool CheckToken(const std::string& user, const std::string& token) const;

  void* tls_ = nullptr;  // the SSL_CTX of the TLS mode
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> connections_{0};
  std::atomic<bool> gone_{false};

  mutable std::mutex mutex_;
  char delimiter_ = '/';
  bool greeting_withheld_ = false;
  std::vector<std::string> capabilities_ = {"XLIST", "AUTH=XOAUTH2"};
  std::map<std::string, std::string> passwords_;
  std::set<std::string> administrators_;
  std::map<std::string, std::vector<Folder>> folders_;
  std::vector<Scripted> scripts_;
  std::vector<LoggedCommand> commands_;
  fake_cloud::FakeCloud* cloud_ = nullptr;
  std::vector<std::string> scopes_;
  std::vector<std::shared_ptr<Connection>> open_;
  std::vector<std::thread> workers_;
};

// IMAP wildcard match: "*" matches anything, "%" anything but the delimiter.
bool MatchesPattern(const std::string& name, const std::string& pattern, char delimiter);

}  // namespace fake_imap
