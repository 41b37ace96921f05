// A directory server of the test's own: slapd started on a local socket in
// a temporary folder (and on a plain 127.0.0.1 port without TLS), loaded
// with a small schema that knows legacyExchangeDN, with defaultNamingContext
// in its root entry, and stopped when the fixture goes. Its statistics log
// shows the binds, searches and StartTLS requests it received.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct DirectoryEntry {
  std::string cn;
  std::string legacy_dn;
  std::string mail;
};

class SlapdFixture {
 public:
  SlapdFixture() = default;
  ~SlapdFixture();
  SlapdFixture(const SlapdFixture&) = delete;
  SlapdFixture& operator=(const SlapdFixture&) = delete;

  // Creates the database in folder (short enough for a socket path) and starts the server.
  bool Start(const std::string& folder, const std::vector<DirectoryEntry>& entries);
  // Starts the server again on the same database and socket.
  bool Restart();
  void Stop();

  std::string LocalUri() const;
  std::string PlainUri() const;
  // Lines of the server's log that contain the text.
  int CountLog(const std::string& text) const;

 private:
  bool Launch();

  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};
