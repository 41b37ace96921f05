// The two Dovecot instances the IMAP connection tests share. A CTest fixture
// starts them once per run ("dovecot_fixture start <dir>", about a second)
// and stops them at the end; the instances live in a new folder under /tmp
// that <dir>/location names. A test program run without the fixture starts
// its own pair for the process instead. A watchdog stops the instances when
// their time is up, or when the process that started them for itself ends,
// so no server outlives a run that was killed.
#pragma once

#include <memory>
#include <string>

#include "fakes/dovecot/dovecot_instance.h"

namespace dovecot_test {

struct SharedInstances {
  std::string root;     // the instances' folder under /tmp
  std::string ca_file;  // the test CA that issued A's certificate (DNS:localhost)
  DovecotInstance a;    // "/", STARTTLS and implicit TLS
  DovecotInstance b;    // ".", prefix "INBOX."
};

// Starts both instances under a new folder of /tmp and records it in
// fixture_dir/location; a watchdog stops them after limit_seconds.
bool StartFixture(const std::string& fixture_dir, int limit_seconds, std::string* error);
// Stops the instances fixture_dir/location names and removes their folder.
bool StopFixture(const std::string& fixture_dir);

// The fixture's instances (MIVEX_DOVECOT_FIXTURE, else the build's fixture
// folder), or a pair started for this process and stopped when it exits.
// Null when neither can be had (error says why).
SharedInstances* Shared(std::string* error);

}  // namespace dovecot_test
