// Starts or stops the Dovecot instances that the IMAP connection tests share.
// Usage: dovecot_fixture start|stop <fixture-folder> [limit-seconds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fakes/dovecot/dovecot_fixture.h"

// Checks the command, hands the folder to StartFixture or StopFixture, and turns the result into
// the exit code: 0 for done, 1 for failed, 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
    std::fprintf(stderr, "usage: %s start|stop <fixture-folder> [limit-seconds]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[2];
  if (std::strcmp(argv[1], "stop") == 0) return dovecot_test::StopFixture(folder) ? 0 : 1;
  // atoi gives 0 for text that is no number, so "abc", "0" and "-5" all end up as 3600 below.
  const int limit = argc > 3 ? std::atoi(argv[3]) : 3600;
  std::string error;
  if (!dovecot_test::StartFixture(folder, limit > 0 ? limit : 3600, &error)) {
    std::fprintf(stderr, "dovecot_fixture: %s\n", error.c_str());
    return 1;
  }
  std::printf("dovecot_fixture: instances started (%s/location)\n", folder.c_str());
  return 0;
}
