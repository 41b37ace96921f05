/*
 * Plays an IMAP server on a loopback port from accounts, folders and messages held in memory, and
 * lets a test replace or break chosen replies. Start runs an accept thread, which gives each
 * connection a worker thread in Connection::Serve. Serve reads a command, logs it, asks TakeScript
 * for a scripted reply, and otherwise dispatches to a handler that returns untagged text and sets
 * the tagged line. The threads share the folders, passwords, scripts and log under mutex_, which
 * is not recursive, so helpers called with it held must not lock it again. Call UseTls before
 * Start, since connections read the TLS context without that lock.
 */
#include "fakes/imap/fake_imap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string_view>

#include "fakes/cloud/fake_cloud.h"

namespace fake_imap {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// Escapes quotes and backslashes as IMAP quoted strings need: the name a"b becomes "a\"b" with its
// outer quotes.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Collects six bits per character and emits a byte whenever eight are there. For "TWE=", T and W
// give 12 bits, of which the top 8 are "M" and 4 stay; E makes 10, giving "a", and "=" ends the
// input. One character outside the alphabet makes the whole result empty, which the callers then
// refuse as bad credentials.
std::string DecodeBase64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t index = kAlphabet.find(c);
    if (index == std::string::npos) return std::string();
    value = (value << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

std::string EncodeBase64(const std::string& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
  // for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  // One byte left over gives two characters and "==", two give three and "=": "M" becomes "TQ==".
  if (i < data.size()) {
    unsigned n = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Splits one line of a command into tokens: quoted strings (unquoted),
// parenthesised lists and atoms with bracketed sections (as written).
void Tokenize(const std::string& text, std::vector<std::string>* tokens) {
  // Tokens are appended and the vector is not cleared, because ReadCommand calls this once for
  // each stretch of text between literals.
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string token;
    // The token is pushed even when nothing stands between the quotes, so "" arrives as an empty
    // argument, as LIST needs for an empty reference.
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        token += text[i];
      }
      ++i;
    } else if (text[i] == '(') {
      // The list stays one token with its outer parentheses, for Fetch and MatchKey to strip and
      // split again. Parentheses inside a quoted string do not count towards the depth.
      int depth = 0;
      bool quoted = false;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        token += c;
        if (quoted) {
          if (c == '\\' && i + 1 < text.size()) token += text[++i];
          else if (c == '"') quoted = false;
        } else if (c == '"') {
          quoted = true;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
    } else {
      // Spaces inside brackets do not end an atom, so BODY[HEADER.FIELDS (FROM)] stays in one
      // piece.
      int brackets = 0;
      for (; i < text.size() && (text[i] != ' ' || brackets > 0); ++i) {
        if (text[i] == '[') ++brackets;
        if (text[i] == ']') --brackets;
        token += text[i];
      }
    }
    tokens->push_back(token);
  }
}

// "5-Jun-2023" (or "05-Jun-2023") as a comparable day number; -1 when it
// is not a date.
int DayNumber(const std::string& text) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const size_t dash = text.find('-');
  const size_t second = dash == std::string::npos ? dash : text.find('-', dash + 1);
  // The two dashes must enclose exactly three characters, the month name.
  if (second == std::string::npos || second - dash != 4) return -1;
  const std::string month = Upper(text.substr(dash + 1, 3));
  for (int m = 0; m < 12; ++m) {
    if (month == kMonths[m]) {
      // "5-Jun-2023" gives 2023 * 10000 + 6 * 100 + 5 = 20230605. The numbers order correctly but
      // their differences are not days. atoi stops at the first non-digit, so text after the year
      // does no harm.
      return std::atoi(text.c_str() + second + 1) * 10000 + (m + 1) * 100 + std::atoi(text.c_str());
    }
  }
  return -1;
}

// Whether the value is a member of the set ("1:3,7,9:*"; "*" is largest).
bool InSet(const std::string& set, uint32_t value, uint32_t largest) {
  // Tests one comma-separated range at a time, treating a single number as a range with equal
  // ends.
  size_t start = 0;
  for (;;) {
    const size_t comma = set.find(',', start);
    const std::string range = set.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t colon = range.find(':');
    auto number = [&](const std::string& text) -> uint32_t {
      return text == "*" ? largest : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    };
    uint32_t low = number(range.substr(0, colon));
    uint32_t high = colon == std::string::npos ? low : number(range.substr(colon + 1));
    // A range may be written either way round. With largest 4, "9:*" becomes 9 to 4 and is swapped
    // to 4 to 9, so the last message still matches, as IMAP prescribes for "*".
    if (low > high) std::swap(low, high);
    if (value >= low && value <= high) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// The members of a sequence set ("1:3,7,9:*") among the values present.
std::set<uint32_t> SetMembers(const std::string& set, const std::vector<uint32_t>& present) {
  // Walks the values present instead of expanding the set, so "1:4294967295" costs no more than
  // the folder has messages.
  std::set<uint32_t> chosen;
  const uint32_t largest = present.empty() ? 0 : *std::max_element(present.begin(), present.end());
  for (uint32_t v : present) {
    if (InSet(set, v, largest)) chosen.insert(v);
  }
  return chosen;
}

// Looks at the characters only; it serves to tell a bare set such as "2:5,9" from a search
// keyword.
bool IsSequenceSet(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789:,*") == std::string::npos;
}

}  // namespace

namespace {

// Views, not copies, and the literal run before each wildcard consumed in a
// loop: a name of 100 KB against "*" is one pass, not a copy per character.
bool MatchesFrom(std::string_view name, std::string_view pattern, char delimiter) {
  while (!pattern.empty() && pattern[0] != '*' && pattern[0] != '%') {
    if (name.empty() || name[0] != pattern[0]) return false;
    name.remove_prefix(1);
    pattern.remove_prefix(1);
  }
  if (pattern.empty()) return name.empty();
  // "*" may run across the delimiter, "%" stops at it. With delimiter 0, a flat hierarchy, "%"
  // finds no delimiter in ordinary names and behaves like "*".
  const bool crosses_levels = pattern[0] == '*';
  pattern.remove_prefix(1);
  // A wildcard that ends the pattern takes the rest ("%" only within a level).
  if (pattern.empty()) return crosses_levels || name.find(delimiter) == std::string_view::npos;
  for (size_t skip = 0; skip <= name.size(); ++skip) {
    if (MatchesFrom(name.substr(skip), pattern, delimiter)) return true;
    if (!crosses_levels && skip < name.size() && name[skip] == delimiter) break;
  }
  return false;
}

}  // namespace

bool MatchesPattern(const std::string& name, const std::string& pattern, char delimiter) {
  return MatchesFrom(name, pattern, delimiter);
}

// One client's session, used by its own worker thread. The server's open_ list and the worker
// share ownership. The destructor frees the TLS object but not the socket, which SSL_set_fd leaves
// to its owner; Stop closes it.
struct FakeImapServer::Connection {
  FakeImapServer* server;
  int fd;
  uint64_t id;
  // Bytes received but not yet consumed. A client may send several commands, or a command and its
  // literal, in one packet, so what follows the current line must be kept for the next read.
  std::string buffer;
  SSL* ssl = nullptr;      // with TLS
  std::string account;     // logged-in account, "" before
  std::string selected;    // selected folder name, "" none

  ~Connection() {
    if (ssl != nullptr) SSL_free(ssl);
  }

  // Loops because a send may take only part of the text; empty text succeeds without a write.
  bool Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the whole test process.
      const ssize_t n = ssl != nullptr ? SSL_write(ssl, text.data() + sent, static_cast<int>(text.size() - sent))
                                       : send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  ssize_t Receive(char* chunk, size_t size) {
    return ssl != nullptr ? SSL_read(ssl, chunk, static_cast<int>(size)) : recv(fd, chunk, size, 0);
  }

  // The TLS handshake of the TLS mode; true at once without it.
  bool Accept() {
    // Runs on the worker thread, so a client that stalls in the handshake does not hold up the
    // accept loop. After a failed handshake the destructor frees the object.
    if (server->tls_ == nullptr) return true;
    ssl = SSL_new(static_cast<SSL_CTX*>(server->tls_));
    return ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
  }

  // The end of a cut: a clean TLS close first, so the client reads the end
  // of its stream rather than an error.
  void Cut() {
    if (ssl != nullptr) SSL_shutdown(ssl);
  }

  // Returns the line without its CRLF; a lone LF does not end a line. False means that the
  // connection ended or failed before a whole line came.
  bool ReadLine(std::string* line) {
    for (;;) {
      const size_t end = buffer.find("\r\n");
      if (end != std::string::npos) {
        *line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return true;
      }
      char chunk[4096];
      const ssize_t n = Receive(chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Part or all of the count may already be in the buffer from an earlier read; a count of zero
  // returns at once.
  bool ReadBytes(size_t count, std::string* bytes) {
    while (buffer.size() < count) {
      char chunk[4096];
      const ssize_t n = Receive(chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    *bytes = buffer.substr(0, count);
    buffer.erase(0, count);
    return true;
  }

  // One whole command: its tokens (literals taken in, synchronising ones
  // acknowledged with "+") and its raw text.
  bool ReadCommand(std::vector<std::string>* tokens, std::string* raw) {
    // For "a1 LOGIN {3}" this stores the tokens a1 and LOGIN, sends "+", takes three bytes as the
    // next token, and then reads on, since the command continues on the line after the literal.
    // Literal bytes bypass Tokenize, so spaces, quotes and line ends in them survive.
    std::string line;
    if (!ReadLine(&line)) return false;
    for (;;) {
      *raw += line;
      size_t open = line.empty() || line.back() != '}' ? std::string::npos : line.rfind('{');
      if (open == std::string::npos) {
        Tokenize(line, tokens);
        return true;
      }
      std::string count_text = line.substr(open + 1, line.size() - open - 2);
      // A count ending in "+", as in "{12+}", marks a literal the client sends without waiting, so
      // no "+" line may be sent for it.
      const bool non_sync = !count_text.empty() && count_text.back() == '+';
      if (non_sync) count_text.pop_back();
      Tokenize(line.substr(0, open), tokens);
      if (!non_sync && !Send("+ Ready for literal data\r\n")) return false;
      std::string literal;
      if (!ReadBytes(std::strtoul(count_text.c_str(), nullptr, 10), &literal)) return false;
      tokens->push_back(literal);
      *raw += "\r\n" + literal;
      if (!ReadLine(&line)) return false;
    }
  }

  // Call with mutex_ held and use the pointer only while it stays held: AddFolder can grow the
  // vector and move its elements. INBOX matches in any case, other names exactly.
  Folder* FindFolder(const std::string& name) {
    auto& folders = server->folders_[account];
    for (Folder& folder : folders) {
      if (folder.name == name || (EqualNoCase(name, "INBOX") && EqualNoCase(folder.name, "INBOX"))) return &folder;
    }
    return nullptr;
  }

  // Takes no lock, because the login paths call it while they hold mutex_.
  std::string Capabilities() {
    std::string text = "IMAP4rev1";
    for (const std::string& capability : server->capabilities_) text += " " + capability;
    return text;
  }

  std::string Delimiter() const {
    return server->delimiter_ == 0 ? "NIL" : Quote(std::string(1, server->delimiter_));
  }

  std::string List(const std::string& verb, const std::vector<std::string>& arguments) {
    std::lock_guard<std::mutex> lock(server->mutex_);
    // An error is returned in place of the listing; Serve recognises it by its "BAD" start, which
    // a listing beginning with "* " cannot have.
    if (arguments.size() < 2) return "BAD LIST needs a reference and a pattern";
    const std::string& pattern = arguments[1];
    std::string answer;
    // An empty pattern asks only for the hierarchy delimiter, so no folder is listed.
    if (pattern.empty()) return "* " + verb + " (\\Noselect) " + Delimiter() + " \"\"\r\n";
    for (const Folder& folder : server->folders_[account]) {
      // The reference is simply put in front of the pattern: "Work/" and "%" search for "Work/%".
      const std::string full = arguments[0] + pattern;
      // The second test lets a pattern such as "inbox" find INBOX in any spelling, while other
      // names stay case-sensitive.
      const bool match = MatchesPattern(folder.name, full, server->delimiter_) ||
                         (EqualNoCase(folder.name, "INBOX") && MatchesPattern("INBOX", Upper(full), server->delimiter_));
      if (!match) continue;
      std::string flags;
      for (const std::string& flag : folder.flags) flags += (flags.empty() ? "" : " ") + flag;
      answer += "* " + verb + " (" + flags + ") " + Delimiter() + " " + Quote(folder.name) + "\r\n";
    }
    return answer;
  }

  std::string Select(const std::string& verb, const std::vector<std::string>& arguments, std::string* tagged) {
    std::lock_guard<std::mutex> lock(server->mutex_);
    // Cleared before the lookup, so a failed SELECT leaves no folder selected, as IMAP requires,
    // and a later FETCH is refused.
    selected.clear();
    Folder* folder = arguments.empty() ? nullptr : FindFolder(arguments[0]);
    if (folder == nullptr || std::find(folder->flags.begin(), folder->flags.end(), "\\Noselect") != folder->flags.end()) {
      *tagged = "NO Mailbox doesn't exist";
      return std::string();
    }
    selected = folder->name;
    uint32_t next = 1;
    // One past the largest UID: UIDs 3 and 9 give 10, and an empty folder gives 1.
    for (const Message& message : folder->messages) next = std::max(next, message.uid + 1);
    *tagged = std::string("OK [") + (verb == "EXAMINE" ? "READ-ONLY" : "READ-WRITE") + "] " + verb + " completed";
    // A claimed_exists of zero or more replaces the real count, so a test can announce a number of
    // messages that the folder does not hold.
    const int64_t exists =
        folder->claimed_exists >= 0 ? folder->claimed_exists : static_cast<int64_t>(folder->messages.size());
    return "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* " + std::to_string(exists) +
           " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY " + std::to_string(folder->uid_validity) + "] UIDs valid\r\n" +
           (folder->uid_next ? "* OK [UIDNEXT " + std::to_string(next) + "] Predicted next UID\r\n" : std::string());
  }

  // SEARCH keys: ALL, UID <set>, <sequence set>, DELETED, UNDELETED.
  // Whether message i matches the key at keys[*k] (which is consumed);
  // false with *error set for a key the fake does not know.
  // The largest UID and sequence number of the folder, found once per
  // search ("*" in a set names them).
  struct Largest {
    uint32_t uid = 0;
    uint32_t sequence = 0;
  };

  bool MatchKey(const Folder& folder, const Largest& largest, size_t i, const std::vector<std::string>& keys,
                size_t* k, std::string* error) {
    if (*k >= keys.size()) {
      *error = "missing search key";
      return false;
    }
    // Uppercases a parenthesised group as a whole, dates included, which DayNumber accepts because
    // it compares months in upper case.
    const std::string key = Upper(keys[(*k)++]);
    const Message& message = folder.messages[i];
    auto argument = [&]() -> std::string {
      if (*k >= keys.size()) {
        *error = "missing argument of " + key;
        return std::string();
      }
      return keys[(*k)++];
    };
    if (key == "ALL") return true;
    if (!key.empty() && key.front() == '(') {
      std::vector<std::string> inner;
      // Splits the group without its parentheses and matches the inner keys with an index of their
      // own, so the outer search sees the group as one key.
      Tokenize(key.substr(1, key.size() - 2), &inner);
      bool all = true;
      // The call stands left of "&& all" so that it runs even after a mismatch; skipped, it would
      // not advance j and the loop would not end.
      for (size_t j = 0; j < inner.size() && error->empty();) all = MatchKey(folder, largest, i, inner, &j, error) && all;
      return all;
    }
    if (key == "UID" || IsSequenceSet(key)) {
      // UID sets are compared with the message's UID, bare sets with its sequence number, which is
      // the index plus one.
      if (key == "UID") return InSet(argument(), message.uid, largest.uid);
      return InSet(key, static_cast<uint32_t>(i + 1), largest.sequence);
    }
    if (key == "DELETED" || key == "UNDELETED") {
      const bool deleted = std::find(message.flags.begin(), message.flags.end(), "\\Deleted") != message.flags.end();
      // Comparing the two booleans serves both keys: an unflagged message gives false == false for
      // UNDELETED and so matches.
      return deleted == (key == "DELETED");
    }
    if (key == "SMALLER" || key == "LARGER") {
      const uint64_t size = std::strtoull(argument().c_str(), nullptr, 10);
      // Both comparisons are strict, so a message of exactly 100 bytes matches neither SMALLER 100
      // nor LARGER 100.
      return key == "SMALLER" ? message.bytes.size() < size : message.bytes.size() > size;
    }
    if (key == "ON" || key == "SINCE" || key == "BEFORE") {
      const int date = DayNumber(argument());
      const int internal = DayNumber(message.internal_date);
      if (date < 0 || internal < 0) {
        *error = "bad date";
        return false;
      }
      // Whole days are compared: a message of 5-Jun-2023 matches ON and SINCE that date but not
      // BEFORE it.
      return key == "ON" ? internal == date : key == "SINCE" ? internal >= date : internal < date;
    }
    if (key == "OR") {
      // Both sides are evaluated before they are combined. Short-circuiting would leave the second
      // key unread, and the caller would then take it as a further condition.
      const bool first = MatchKey(folder, largest, i, keys, k, error);
      const bool second = MatchKey(folder, largest, i, keys, k, error);
      return first || second;
    }
    // An error below comes out as true here, so callers must look at *error before they use the
    // result.
    if (key == "NOT") return !MatchKey(folder, largest, i, keys, k, error);
    *error = "Unsupported search key " + key;
    return false;
  }

  // Every message is tested against all keys, which combine as AND; without keys each message
  // matches. UID SEARCH and SEARCH differ only in the number reported.
  std::string Search(bool by_uid, const std::vector<std::string>& keys, std::string* tagged) {
    std::lock_guard<std::mutex> lock(server->mutex_);
    Folder* folder = selected.empty() ? nullptr : FindFolder(selected);
    if (folder == nullptr) {
      *tagged = "BAD No mailbox selected";
      return std::string();
    }
    size_t first = 0;
    // CHARSET and its value are skipped; the charset has no influence on the search.
    if (keys.size() >= 2 && Upper(keys[0]) == "CHARSET") first = 2;
    Largest largest;
    largest.sequence = static_cast<uint32_t>(folder->messages.size());
    for (const Message& message : folder->messages) largest.uid = std::max(largest.uid, message.uid);
    std::string answer = "* SEARCH";
    for (size_t i = 0; i < folder->messages.size(); ++i) {
      bool all = true;
      std::string error;
      // MatchKey moves k past the key and its arguments, so the loop has no increment. The call
      // comes before "&& all" for the same reason as in a group.
      for (size_t k = first; k < keys.size() && error.empty();) {
        all = MatchKey(*folder, largest, i, keys, &k, &error) && all;
      }
      if (!error.empty()) {
        *tagged = "BAD " + error;
        return std::string();
      }
      if (all) answer += " " + std::to_string(by_uid ? folder->messages[i].uid : static_cast<uint32_t>(i + 1));
    }
    *tagged = "OK SEARCH completed";
    return answer + "\r\n";
  }

  // Builds the whole answer under the lock and leaves the folder unchanged; in particular,
  // fetching BODY[] does not set \Seen.
  std::string Fetch(bool by_uid, const std::vector<std::string>& arguments, std::string* tagged) {
    std::lock_guard<std::mutex> lock(server->mutex_);
    Folder* folder = selected.empty() ? nullptr : FindFolder(selected);
    if (folder == nullptr || arguments.size() < 2) {
      *tagged = folder == nullptr ? "BAD No mailbox selected" : "BAD FETCH needs a set and items";
      return std::string();
    }
    std::vector<std::string> items;
    std::string list = arguments[1];
    // Items may come as a list or alone, so "(UID FLAGS)" and "FLAGS" both reach Tokenize without
    // parentheses.
    if (!list.empty() && list.front() == '(') list = list.substr(1, list.size() - 2);
    Tokenize(list, &items);
    std::vector<uint32_t> keys;
    for (size_t i = 0; i < folder->messages.size(); ++i) {
      // keys[i] is the number by which the client addresses message i, a UID or a sequence number,
      // and the loops below rely on that shared index.
      keys.push_back(by_uid ? folder->messages[i].uid : static_cast<uint32_t>(i + 1));
    }
    const std::set<uint32_t> chosen = SetMembers(arguments[0], keys);
    // Written straight into one answer reserved for the bodies it carries:
    // a message of tens of megabytes is copied once, not once per
    // concatenation, so the answer starts soon even on a busy machine.
    size_t body_bytes = 0;
    for (size_t i = 0; i < folder->messages.size(); ++i) {
      if (chosen.count(keys[i]) != 0) body_bytes += folder->messages[i].bytes.size();
    }
    std::string answer;
    // Allows 256 bytes a message for the text around the body; longer text still fits, at the
    // price of a reallocation.
    answer.reserve(body_bytes + chosen.size() * 256);
    for (size_t i = 0; i < folder->messages.size(); ++i) {
      if (chosen.count(keys[i]) == 0) continue;
      const Message& message = folder->messages[i];
      answer += "* " + std::to_string(i + 1) + " FETCH (";
      bool first = true;
      auto add = [&](const std::string& text) {
        if (!first) answer += ' ';
        first = false;
        answer += text;
      };
      // IMAP requires the UID in each UID FETCH response even when it was not asked for; the UID
      // item below then adds nothing, so it does not appear twice.
      if (by_uid) add("UID " + std::to_string(message.uid));
      for (const std::string& item_text : items) {
        const std::string item = Upper(item_text);
        if (item == "UID") {
          if (!by_uid) add("UID " + std::to_string(message.uid));
        } else if (item == "FLAGS") {
          std::string flags;
          for (const std::string& flag : message.flags) flags += (flags.empty() ? "" : " ") + flag;
          add("FLAGS (" + flags + ")");
        } else if (item == "RFC822.SIZE") {
          add("RFC822.SIZE " + std::to_string(message.bytes.size()));
        } else if (item == "INTERNALDATE") {
          add("INTERNALDATE \"" + message.internal_date + " 10:00:00 +0000\"");
        } else if (item == "X-LT-LABELS" || item == "X-GM-LABELS") {
          std::string labels;
          for (const std::string& label : message.labels) {
            // A label stays unquoted unless it is empty or holds a space, quote or parenthesis. A
            // label starting with a backslash thus goes out as it is, where Quote would double the
            // backslash.
            const bool atom = !label.empty() && label.find_first_of(" \"()") == std::string::npos;
            labels += (labels.empty() ? "" : " ") + (atom ? label : Quote(label));
          }
          add(item + " (" + labels + ")");
        } else if (item == "RFC822" || item == "BODY[]" || item == "BODY.PEEK[]") {
          // The response to BODY.PEEK[] is named BODY[], as the protocol has it. The braces carry
          // the exact byte count, by which the client finds the end of the body.
          add((item == "RFC822" ? "RFC822" : "BODY[]") + std::string(" {") + std::to_string(message.bytes.size()) +
              "}\r\n");
          // Appended directly instead of through add, which would put a space before the body when
          // items precede it and so spoil the literal.
          answer += message.bytes;
        } else {
          *tagged = "BAD Unsupported fetch item " + item;
          return std::string();
        }
      }
      answer += ")\r\n";
    }
    *tagged = "OK FETCH completed";
    return answer;
  }

  // XOAUTH2 with or without the initial response; a refused token gets the
  // error challenge, whose empty answer ends in NO.
  // PLAIN: "authzid NUL authcid NUL password", with or without the initial
  // response. An authorisation identity other than the authenticated
  // account is allowed to administrators only, for an account that exists.
  bool AuthenticatePlain(const std::vector<std::string>& arguments, std::string* tagged) {
    // False means that the connection is lost and Serve must end; a refusal returns true with a NO
    // in *tagged.
    std::string response = arguments.size() > 1 ? arguments[1] : std::string();
    if (arguments.size() < 2) {
      if (!Send("+ \r\n") || !ReadLine(&response)) return false;
    }
    const std::string decoded = DecodeBase64(response);
    // For NUL "ann" NUL "pw", first is 0 and second is 4: the authorisation identity is empty, the
    // user is "ann" and the password is the rest.
    const size_t first = decoded.find('\0');
    const size_t second = first == std::string::npos ? first : decoded.find('\0', first + 1);
    *tagged = "NO [AUTHENTICATIONFAILED] Authentication failed.";
    if (second == std::string::npos) return true;
    const std::string authzid = decoded.substr(0, first);
    const std::string authcid = decoded.substr(first + 1, second - first - 1);
    const std::string password = decoded.substr(second + 1);
    // Locked only after the client's response has been read, so a client that is slow to answer
    // blocks no other connection.
    std::lock_guard<std::mutex> lock(server->mutex_);
    const auto found = server->passwords_.find(authcid);
    if (found == server->passwords_.end() || found->second != password) return true;
    if (authzid.empty() || authzid == authcid) {
      account = authcid;
    } else if (server->administrators_.count(authcid) > 0 && server->folders_.count(authzid) > 0) {
      account = authzid;
    } else {
      *tagged = "NO [AUTHORIZATIONFAILED] Not allowed to act for that user.";
      return true;
    }
    *tagged = "OK [CAPABILITY " + Capabilities() + "] Authenticated";
    return true;
  }

  bool Authenticate(const std::vector<std::string>& arguments, std::string* tagged) {
    if (!arguments.empty() && EqualNoCase(arguments[0], "PLAIN")) return AuthenticatePlain(arguments, tagged);
    if (arguments.empty() || !EqualNoCase(arguments[0], "XOAUTH2")) {
      *tagged = "NO Unsupported authentication mechanism";
      return true;
    }
    std::string response = arguments.size() > 1 ? arguments[1] : std::string();
    if (arguments.size() < 2) {
      if (!Send("+ \r\n") || !ReadLine(&response)) return false;
    }
    const std::string decoded = DecodeBase64(response);
    std::string user;
    std::string token;
    const size_t user_end = decoded.find('\x01');
    // Two literals, because a hex escape takes in all hex digits after it and the "a" of "auth"
    // would become part of "\x01".
    const std::string bearer = "\x01" "auth=Bearer ";
    // Expects "user=ann", byte 1, "auth=Bearer tok" and two bytes 1. There user_end is 8 and
    // bearer is 13 long, so the token starts at 21 and, in 26 bytes, has length 26 - 2 - 21 = 3.
    // The size test keeps that subtraction from wrapping. Other shapes leave user empty and are
    // refused.
    if (decoded.rfind("user=", 0) == 0 && user_end != std::string::npos &&
        decoded.compare(user_end, bearer.size(), bearer) == 0 && decoded.size() >= user_end + bearer.size() + 2 &&
        decoded.compare(decoded.size() - 2, 2, "\x01\x01") == 0) {
      user = decoded.substr(5, user_end - 5);
      token = decoded.substr(user_end + bearer.size(), decoded.size() - 2 - user_end - bearer.size());
    }
    // Called before mutex_ is taken, since CheckToken locks it itself.
    if (!user.empty() && server->CheckToken(user, token)) {
      account = user;
      std::lock_guard<std::mutex> lock(server->mutex_);
      server->folders_[account];
      // An account that first appears through a valid token gets an INBOX here, so it need not be
      // added beforehand.
      if (server->folders_[account].empty()) server->folders_[account].push_back(Folder{"INBOX", {}, {}});
      *tagged = "OK [CAPABILITY " + Capabilities() + "] Authenticated";
      return true;
    }
    std::string ignored;
    // The refusal is sent as a challenge, and the client must answer it with a line, whose content
    // is ignored, before the tagged NO follows.
    if (!Send("+ " + EncodeBase64("{\"status\":\"401\",\"schemes\":\"Bearer\"}") + "\r\n") || !ReadLine(&ignored)) {
      return false;
    }
    *tagged = "NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)";
    return true;
  }

  // Reads (and drops) what the client sends until it closes.
  void Ignore() {
    char chunk[4096];
    // Also ends when Stop shuts the socket down, so a client that keeps the connection open cannot
    // hold up the join there.
    while (Receive(chunk, sizeof(chunk)) > 0) {
    }
  }

  // The text, then `filler` bytes of "x" without a line end, in pieces,
  // until they are sent or the client closes.
  void SendEndless(const std::string& text, uint64_t filler) {
    if (!Send(text)) return;
    const std::string piece(64 * 1024, 'x');
    // The last piece is cut to size: a filler of 100000 goes out as 65536 and 34464 bytes. A
    // filler of 0 sends just the text.
    for (uint64_t sent = 0; sent < filler; sent += piece.size()) {
      if (!Send(filler - sent < piece.size() ? piece.substr(0, static_cast<size_t>(filler - sent)) : piece)) return;
    }
  }

  void Serve() {
    // Once a script with then_gone was taken, new connections end here without a greeting.
    if (server->gone_.load()) return;
    if (!Accept()) return;
    if (server->greeting_withheld_) {
      Ignore();
      return;
    }
    if (!Send("* OK [CAPABILITY " + Capabilities() + "] Fake IMAP ready.\r\n")) return;
    bool hung = false;
    for (;;) {
      std::vector<std::string> tokens;
      std::string raw;
      if (!ReadCommand(&tokens, &raw)) return;
      // With fewer than two tokens there is no command to answer by tag, so the reply is untagged
      // and the session goes on.
      if (tokens.size() < 2) {
        if (!Send("* BAD Missing command\r\n")) return;
        continue;
      }
      LoggedCommand logged;
      logged.connection = id;
      logged.tag = tokens[0];
      logged.command = Upper(tokens[1]);
      size_t first = 2;
      // UID is joined with the word after it, so scripts, the log and CountOf see "UID FETCH" as
      // one command, and the arguments start one token later.
      if (logged.command == "UID" && tokens.size() > 2) {
        logged.command += " " + Upper(tokens[2]);
        first = 3;
      }
      logged.arguments.assign(tokens.begin() + static_cast<long>(first), tokens.end());
      logged.line = raw;
      {
        // Logged before any script is looked up, so commands that are dropped or left hanging are
        // recorded too.
        std::lock_guard<std::mutex> lock(server->mutex_);
        server->commands_.push_back(logged);
      }
      const std::string& tag = logged.tag;
      const std::string& command = logged.command;
      const std::vector<std::string>& arguments = logged.arguments;
      // After a hang, commands are still read and logged, but they get no answer and use up no
      // script.
      if (hung) continue;
      Scripted scripted;
      const bool taken = server->TakeScript(command, arguments.empty() ? std::string() : arguments[0], &scripted);
      // Set before the reply goes out, so a client that reconnects as soon as it sees the reply
      // already finds the server gone.
      if (taken && scripted.then_gone) server->gone_.store(true);
      // Answered as usual, then cut.
      const bool cut_after_answer = taken && scripted.action == Action::kAnswerThenCut;
      if (taken && !cut_after_answer) {
        if (scripted.action == Action::kDrop) return;
        if (scripted.action == Action::kEndless) {
          SendEndless(scripted.text, scripted.filler_bytes);
          Cut();
          return;
        }
        if (scripted.action == Action::kHang) {
          if (!Send(scripted.text)) return;
          hung = true;
          continue;
        }
        if (scripted.action == Action::kCut) {
          // The result is not checked, because the connection ends here either way.
          Send(scripted.text);
          Cut();
          return;
        }
        // kRaw sends the text alone, so it must bring its own tag and line ends. kUntagged puts
        // the text before a normal OK. Otherwise the text follows the tag and status: kNo with
        // "Try later" for tag a1 gives "a1 NO Try later".
        const std::string answer =
            scripted.action == Action::kRaw        ? scripted.text
            : scripted.action == Action::kUntagged ? scripted.text + tag + " OK " + command + " completed\r\n"
                                                   : tag + (scripted.action == Action::kNo ? " NO " : " BAD ") +
                                                         scripted.text + "\r\n";
        if (!Send(answer)) return;
        continue;
      }
      std::string untagged;
      std::string tagged = "OK " + command + " completed";
      const bool authenticated = !account.empty();
      if (command == "CAPABILITY") {
        untagged = "* CAPABILITY " + Capabilities() + "\r\n";
      } else if (command == "NOOP" || command == "CHECK") {
      } else if (command == "LOGOUT") {
        Send("* BYE Logging out\r\n" + tag + " OK Logout completed\r\n");
        return;
      } else if (command == "LOGIN") {
        std::lock_guard<std::mutex> lock(server->mutex_);
        // A wrong number of arguments is treated like an unknown user, which also keeps
        // arguments[1] below from being read when it is absent.
        const auto found = arguments.size() == 2 ? server->passwords_.find(arguments[0]) : server->passwords_.end();
        if (!authenticated && found != server->passwords_.end() && found->second == arguments[1]) {
          account = arguments[0];
          tagged = "OK [CAPABILITY " + Capabilities() + "] Logged in";
        } else {
          tagged = "NO [AUTHENTICATIONFAILED] Authentication failed.";
        }
      } else if (command == "AUTHENTICATE") {
        if (authenticated) tagged = "BAD Already authenticated";
        else if (!Authenticate(arguments, &tagged)) return;
      } else if (!authenticated) {
        // Reached by commands that need a login; those handled above this branch work without one.
        tagged = command == "STARTTLS" ? "BAD STARTTLS is not offered" : "BAD Log in first";
      } else if (command == "LIST" || command == "XLIST") {
        untagged = List(command, arguments);
        // Moves an error from List into the tagged line, so that it is not sent as untagged data.
        if (untagged.rfind("BAD", 0) == 0) {
          tagged = untagged;
          untagged.clear();
        }
      } else if (command == "SELECT" || command == "EXAMINE") {
        untagged = Select(command, arguments, &tagged);
      } else if (command == "UID SEARCH" || command == "SEARCH") {
        untagged = Search(command == "UID SEARCH", arguments, &tagged);
      } else if (command == "UID FETCH" || command == "FETCH") {
        untagged = Fetch(command == "UID FETCH", arguments, &tagged);
      } else if (command == "CLOSE" || command == "UNSELECT") {
        selected.clear();
      } else {
        tagged = "BAD Unknown command " + command;
      }
      // One send: appended in place (a FETCH answer has room reserved).
      untagged += tag + " " + tagged + "\r\n";
      if (!Send(untagged)) return;
      if (cut_after_answer) {
        // The extra text follows a complete answer, so the client has its tagged line before the
        // stream ends.
        if (!scripted.text.empty()) Send(scripted.text);
        Cut();
        return;
      }
    }
  }
};

FakeImapServer::FakeImapServer() = default;

FakeImapServer::~FakeImapServer() {
  // Stop joins the workers before the TLS context is freed, as they create their sessions from it.
  Stop();
  if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

// Loads certificate and key into a new context and swaps it in only when both succeeded, so a
// failure keeps the former setting. The certificate goes first so that OpenSSL can check the key
// against it.
bool FakeImapServer::UseTls(const std::string& cert_file, const std::string& key_file) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return false;
  if (SSL_CTX_use_certificate_chain_file(context, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    return false;
  }
  if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
  tls_ = context;
  return true;
}

bool FakeImapServer::Start() {
  // Close-on-exec keeps programs started by the test from inheriting the listener and holding the
  // port open.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port in address is still zero, so the system picks a free one and getsockname reads it
  // back for port_.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void FakeImapServer::AcceptLoop() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Stop's shutdown of the listener makes accept4 fail, and the flag tells that expected end
      // from an error.
      if (stopping_.load()) return;
      // These two concern a single attempt, not the listener, so accepting goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection accepted while Stop is already running is closed at once instead of getting a
    // worker.
    if (stopping_.load()) {
      close(fd);
      return;
    }
    auto connection = std::make_shared<Connection>();
    connection->server = this;
    connection->fd = fd;
    connection->id = ++connections_;
    open_.push_back(connection);
    // The lambda holds its own shared_ptr, so the connection lives at least as long as its thread.
    workers_.emplace_back([connection] {
      connection->Serve();
      // Shut down but not closed: the client sees the end, while the descriptor number stays taken
      // until Stop closes it. Otherwise Stop could shut down an unrelated socket that had reused
      // the number.
      shutdown(connection->fd, SHUT_RDWR);
    });
  }
}

// The order matters: the acceptor is joined first, so no connection can be added afterwards; then
// the sockets are shut down to wake workers blocked in a read; the descriptors are closed only
// when no thread uses them. Without a listener, as after a first Stop, it does nothing.
void FakeImapServer::Stop() {
  if (listener_ < 0) return;
  stopping_.store(true);
  shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& connection : open_) shutdown(connection->fd, SHUT_RDWR);
    // The threads are moved out so they can be joined without mutex_, which a worker may still
    // need to finish its command.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  for (const auto& connection : open_) close(connection->fd);
  open_.clear();
  close(listener_);
  listener_ = -1;
}

// Folder names already stored are not rewritten, so set the delimiter before AddCyrusTree, which
// builds it into its names.
void FakeImapServer::SetDelimiter(char delimiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  delimiter_ = delimiter;
}

void FakeImapServer::SetCapabilities(const std::vector<std::string>& capabilities) {
  std::lock_guard<std::mutex> lock(mutex_);
  capabilities_ = capabilities;
}

// Adding a user again changes the password and keeps the folders; INBOX is created only when the
// list is empty.
void FakeImapServer::AddUser(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  passwords_[user] = password;
  auto& folders = folders_[user];
  if (folders.empty()) folders.push_back(Folder{"INBOX", {}, {}});
}

// A folder of exactly the same name is replaced together with its messages; a new one goes to the
// end, and LIST follows that order. No password is set, so this alone does not let the user log
// in.
void FakeImapServer::AddFolder(const std::string& user, const Folder& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& folders = folders_[user];
  for (Folder& existing : folders) {
    if (existing.name == folder.name) {
      existing = folder;
      return;
    }
  }
  folders.push_back(folder);
}

void FakeImapServer::AddCyrusTree(const std::string& administrator, const std::string& password,
                                  const std::vector<std::pair<std::string, std::vector<std::string>>>& users) {
  std::lock_guard<std::mutex> lock(mutex_);
  passwords_[administrator] = password;
  auto& folders = folders_[administrator];
  for (const auto& [user, names] : users) {
    // With delimiter "/", the user "ann" and the name "Sent", the administrator's own list gets
    // "user/ann" and "user/ann/Sent". No account is created for "ann".
    const std::string base = "user" + std::string(1, delimiter_) + user;
    folders.push_back(Folder{base, {}, {}});
    for (const std::string& name : names) folders.push_back(Folder{base + std::string(1, delimiter_) + name, {}, {}});
  }
}

void FakeImapServer::AddAdministrator(const std::string& administrator, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  passwords_[administrator] = password;
  // Membership here is what lets AuthenticatePlain switch to another account, provided that
  // account has an entry in folders_.
  administrators_.insert(administrator);
  auto& folders = folders_[administrator];
  if (folders.empty()) folders.push_back(Folder{"INBOX", {}, {}});
}

// Keeps the pointer without owning it, so the cloud must outlive the logins that use it. Without a
// cloud, every token is refused.
void FakeImapServer::CheckTokensWith(fake_cloud::FakeCloud* cloud, const std::vector<std::string>& scopes) {
  std::lock_guard<std::mutex> lock(mutex_);
  cloud_ = cloud;
  scopes_ = scopes;
}

// Copies the settings under the lock and asks the cloud without it, so other connections are not
// held up meanwhile. One accepted scope is enough; an empty scope list refuses the token.
bool FakeImapServer::CheckToken(const std::string& user, const std::string& token) const {
  fake_cloud::FakeCloud* cloud = nullptr;
  std::vector<std::string> scopes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cloud = cloud_;
    scopes = scopes_;
  }
  if (cloud == nullptr || token.empty()) return false;
  fake_cloud::Request request;
  request.headers.push_back({"Authorization", "Bearer " + token});
  for (const std::string& scope : scopes) {
    fake_cloud::Response refusal;
    if (cloud->CheckAccess(request, user, scope, &refusal)) return true;
  }
  return false;
}

void FakeImapServer::Script(const Scripted& scripted) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(scripted);
}

// The first match in the order of the Script calls wins, so a specific script must be added before
// a general one. An empty argument in the script matches any. The command must be passed in upper
// case, as Serve does.
bool FakeImapServer::TakeScript(const std::string& command, const std::string& argument, Scripted* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if (Upper(it->command) != command || (!it->argument.empty() && it->argument != argument)) continue;
    *out = *it;
    // A count of 2 serves two commands and is then erased; a count of zero or less is not
    // decremented, so that script stays for good.
    if (it->count > 0 && --it->count == 0) scripts_.erase(it);
    return true;
  }
  return false;
}

// Returns a copy, so a test can go through it while connections add to the log.
std::vector<LoggedCommand> FakeImapServer::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

// Compares exactly with the logged form, so pass upper case, and "UID FETCH" and "FETCH" are
// counted apart.
size_t FakeImapServer::CountOf(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(commands_.begin(), commands_.end(),
                                           [&](const LoggedCommand& logged) { return logged.command == command; }));
}

}  // namespace fake_imap
