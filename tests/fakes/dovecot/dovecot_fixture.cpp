/*
 * Brings up a pair of servers and sees to it that something ends them. One root folder holds the
 * certificates and both instances, and the location file in the fixture folder carries its path
 * from the starting process to the test programs and to the stopping one. Shared tries that file
 * first and otherwise starts a pair of its own, kept in a global for the rest of the process. Both
 * ways fork a watchdog that works from the folder alone.
 */
#include "fakes/dovecot/dovecot_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fakes/dovecot/test_certificates.h"

namespace dovecot_test {
namespace {

namespace fs = std::filesystem;

constexpr int kPrivateLimitSeconds = 3600;

// Gives an empty text when the file is missing, which callers take as no fixture.
std::string ReadLocation(const std::string& fixture_dir) {
  std::ifstream in(fixture_dir + "/location");
  std::string root;
  std::getline(in, root);
  return root;
}

bool MakeRoot(std::string* root) {
  char pattern[] = "/tmp/mivex-dovecot-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  // mkdtemp makes the folder 0700; under root the mail processes run as another user and must be
  // able to pass through it.
  chmod(pattern, 0755);
  *root = pattern;
  return true;
}

// The test CA, A's certificate for DNS:localhost only, then both instances
// started side by side.
bool StartInstances(SharedInstances* shared, std::string* error) {
  test_certs::KeyPair ca;
  test_certs::KeyPair server;
  test_certs::CertificateRequest request;
  request.common_name = "Mivex test IMAP server";
  request.dns_names = {"localhost"};
  shared->ca_file = shared->root + "/test_ca.pem";
  const std::string cert_file = shared->root + "/a_cert.pem";
  const std::string key_file = shared->root + "/a_key.pem";
  if (!test_certs::MakeCertificateAuthority("Mivex test CA", &ca) ||
      !test_certs::MakeServerCertificate(request, &ca, &server) ||
      !test_certs::WriteFile(shared->ca_file, ca.certificate_pem) ||
      !test_certs::WriteFile(cert_file, server.certificate_pem) || !test_certs::WriteFile(key_file, server.key_pem)) {
    *error = "cannot make the test certificates";
    return false;
  }
  chmod(key_file.c_str(), 0600);
  // Each start has its own error text and result, so the two threads share nothing they write;
  // started_a is read only after the join.
  std::string error_a;
  std::string error_b;
  bool started_a = false;
  std::thread start_a([&] { started_a = shared->a.Start(shared->root + "/a", InstanceA(cert_file, key_file), &error_a); });
  const bool started_b = shared->b.Start(shared->root + "/b", InstanceB(), &error_b);
  start_a.join();
  if (!started_a || !started_b) {
    *error = "instance a: " + error_a + " instance b: " + error_b;
    // One of the two may be running. Stop returns at once for an instance without a live master.
    shared->a.Stop();
    shared->b.Stop();
    return false;
  }
  return true;
}

void StopAndRemove(const std::string& root) {
  // Fresh objects find the servers through the files under root, so this works in a process that
  // did not start them.
  DovecotInstance a;
  DovecotInstance b;
  // Side by side: each stop waits for its server's processes to end.
  std::thread stop_a([&] {
    if (a.Attach(root + "/a")) a.Stop();
  });
  if (b.Attach(root + "/b")) b.Stop();
  stop_a.join();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// A child process of its own session that stops the instances when the time
// is up, when the owner process (if any) has ended, or when nobody names the
// root any more (the fixture stopped them itself).
void StartWatchdog(const std::string& root, const std::string& fixture_dir, pid_t owner, int limit_seconds) {
  const pid_t pid = fork();
  if (pid != 0) return;
  // A session of its own keeps the watchdog out of reach of signals sent to the starter's terminal
  // group.
  setsid();
  const int null = open("/dev/null", O_RDWR);
  // Letting go of the inherited streams keeps a caller that reads the starter's output to its end
  // from waiting for the watchdog.
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!fs::exists(root)) _exit(0);
    // An owner above 0 is checked by process id. With 0, the location file decides: once it is
    // gone or names another root, this pair has been given up.
    const bool abandoned = owner > 0 ? kill(owner, 0) != 0 : ReadLocation(fixture_dir) != root;
    if (abandoned || std::chrono::steady_clock::now() > deadline) {
      StopAndRemove(root);
      _exit(0);
    }
  }
}

// Held through the whole of Shared, so threads that ask at the same time wait for one start and
// get the same pair.
std::mutex g_shared_mutex;
std::unique_ptr<SharedInstances> g_shared;

}  // namespace

bool StartFixture(const std::string& fixture_dir, int limit_seconds, std::string* error) {
  StopFixture(fixture_dir);  // what a killed run may have left
  std::error_code ignored;
  fs::create_directories(fixture_dir, ignored);
  SharedInstances shared;
  if (!MakeRoot(&shared.root)) {
    *error = "cannot make a folder under /tmp";
    return false;
  }
  if (!StartInstances(&shared, error)) {
    StopAndRemove(shared.root);
    return false;
  }
  // Written after both servers run, and before the watchdog starts, which would take a missing
  // location as a sign to stop them.
  std::ofstream(fixture_dir + "/location") << shared.root << "\n";
  StartWatchdog(shared.root, fixture_dir, 0, limit_seconds);
  // The instances belong to the fixture now, not to this object.
  shared.a.Attach(shared.root + "/a");
  // Attach clears owned_, which the destructors test at the end of this function.
  shared.b.Attach(shared.root + "/b");
  return true;
}

bool StopFixture(const std::string& fixture_dir) {
  const std::string root = ReadLocation(fixture_dir);
  std::error_code ignored;
  fs::remove(fixture_dir + "/location", ignored);
  // Only a folder with MakeRoot's prefix goes on to be deleted; any other text in the location
  // file counts as nothing to stop.
  if (root.empty() || root.rfind("/tmp/mivex-dovecot-", 0) != 0) return true;
  StopAndRemove(root);
  return true;
}

SharedInstances* Shared(std::string* error) {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  if (g_shared) return g_shared.get();
  auto shared = std::make_unique<SharedInstances>();
  const char* configured = getenv("MIVEX_DOVECOT_FIXTURE");
  const std::string fixture_dir = configured != nullptr && configured[0] != '\0' ? configured : MIVEX_DOVECOT_FIXTURE_DIR;
  shared->root = ReadLocation(fixture_dir);
  // Attach fails when the server no longer runs, so a stale location leads to a private pair.
  if (!shared->root.empty() && shared->a.Attach(shared->root + "/a") && shared->b.Attach(shared->root + "/b")) {
    shared->ca_file = shared->root + "/test_ca.pem";
    g_shared = std::move(shared);
    return g_shared.get();
  }
  // A new object drops what the failed attempt may have filled in.
  shared = std::make_unique<SharedInstances>();
  if (!MakeRoot(&shared->root)) {
    *error = "cannot make a folder under /tmp";
    return nullptr;
  }
  if (!StartInstances(shared.get(), error)) {
    StopAndRemove(shared->root);
    return nullptr;
  }
  StartWatchdog(shared->root, fixture_dir, getpid(), kPrivateLimitSeconds);
  g_shared = std::move(shared);
  // Stopped with the process (the instances' destructors stop what they own).
  static const struct Remover {
    // This static is built after g_shared and so destroyed before it, while the pair is still
    // there. The fixture's own pair returns earlier and is left running.
    ~Remover() {
      if (g_shared) {
        const std::string root = g_shared->root;
        g_shared.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
      }
    }
  } remover;
  return g_shared.get();
}

}  // namespace dovecot_test
