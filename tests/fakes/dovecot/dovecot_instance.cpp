/*
 * Runs a Dovecot server out of one folder and lets other processes find it again through that
 * folder. Start picks loopback ports, writes the configuration, spawns the server and polls its
 * greeting before it writes instance.state; Attach reads that state back and checks the process id
 * in run/master.pid. The owned_ flag marks the object whose destructor stops the server: Start
 * sets it, Attach and Stop clear it. Users are files that the server looks up at login, while
 * mailboxes and messages go through doveadm with the same configuration, so both need Start or
 * Attach first.
 */
#include "fakes/dovecot/dovecot_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace dovecot_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kDoveadm = "/usr/bin/doveadm";
constexpr int kReadyTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 15000;

bool IsRoot() { return geteuid() == 0; }

// A port nobody listens on now: bound to port 0 and released.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Stays 0 when a call fails, which Start treats as a lost attempt.
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // From here until the server binds the port, another process may take it; that is why Start
  // makes several attempts.
  close(fd);
  return port;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The flush brings a failed write, such as on a full disk, into the result.
  return static_cast<bool>(out.flush());
}

// The greeting of the plain port: true once it says the server is ready
// (the first greeting of a fresh server may only say that authentication
// is still starting).
bool Greets(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Each recv waits at most one second, so a server that accepts but stays silent cannot block the
  // polling in WaitUntilReady for good.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ready = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    std::string received;
    char buffer[512];
    // The text is gathered across reads, because "ready." may arrive in two pieces; the size bound
    // ends the loop on a peer that keeps talking.
    while (received.find("ready.") == std::string::npos && received.size() < 4096) {
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<size_t>(got));
    }
    ready = received.find("ready.") != std::string::npos;
    const char logout[] = "z LOGOUT\r\n";
    if (send(fd, logout, sizeof(logout) - 1, MSG_NOSIGNAL) < 0) ready = ready && true;
  }
  close(fd);
  return ready;
}

// Gives 0 when the file is missing or unreadable. Callers must test for a value above 0 before
// kill, since kill with pid 0 addresses the caller's own process group.
pid_t MasterPid(const std::string& folder) {
  std::ifstream in(folder + "/run/master.pid");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// A null owner means the server runs as the current user, so there is nothing to hand over.
bool HandTo(const std::string& path, const passwd* owner) {
  return owner == nullptr || chown(path.c_str(), owner->pw_uid, owner->pw_gid) == 0;
}

}  // namespace

InstanceOptions InstanceA(const std::string& cert_file, const std::string& key_file) {
  InstanceOptions options;
  options.name = "a";
  options.separator = '/';
  // LAYOUT=fs stores nested mailboxes as nested folders instead of Maildir++'s dotted names.
  options.fs_layout = true;
  options.tls = true;
  options.cert_file = cert_file;
  options.key_file = key_file;
  return options;
}

InstanceOptions InstanceB() {
  InstanceOptions options;
  options.name = "b";
  options.separator = '.';
  // Mailboxes other than INBOX are then named with this in front, as in "INBOX.Work".
  options.prefix = "INBOX.";
  options.fs_layout = false;
  return options;
}

// Builds the text without writing it; Start passes the ports and whether it runs as root. A
// tls_port of 0 stands for no TLS listener.
std::string ConfigText(const InstanceOptions& options, const std::string& folder, uint16_t plain_port,
                       uint16_t tls_port, bool as_root) {
  std::ostringstream conf;
  conf << "# Test instance \"" << options.name << "\": loopback only, nothing outside this folder.\n"
       << "base_dir = " << folder << "/run\n"
       << "state_dir = " << folder << "/state\n"
       << "instance_name = mivex-test-" << options.name << "-" << plain_port << "\n"
       << "log_path = " << folder << "/dovecot.log\n"
       << "listen = 127.0.0.1\n"
       << "protocols = imap\n"
       << "disable_plaintext_auth = no\n"
       << "auth_mechanisms = plain login\n"
       << "auth_verbose = yes\n"
       << "auth_failure_delay = 0\n"
       << "mail_location = maildir:~/Maildir" << (options.fs_layout ? ":LAYOUT=fs" : "") << "\n";
  if (options.tls) {
    // The "<" tells Dovecot to read the value from the file instead of taking the path as the
    // value.
    conf << "ssl = yes\n"
         << "ssl_cert = <" << options.cert_file << "\n"
         << "ssl_key = <" << options.key_file << "\n";
  } else {
    conf << "ssl = no\n";
  }
  if (as_root) {
    // Dovecot refuses mail uids below first_valid_uid, and a system account's uid is usually low,
    // so the limit is set to that very uid.
    const passwd* mail_owner = getpwnam("dovecot");
    conf << "default_internal_user = dovecot\n"
         << "default_internal_group = dovecot\n"
         << "default_login_user = dovenull\n"
         << "mail_uid = dovecot\n"
         << "mail_gid = dovecot\n"
         << "first_valid_uid = " << (mail_owner != nullptr ? mail_owner->pw_uid : 100) << "\n";
  } else {
    // Without root the server can neither switch users nor chroot, so each role is given to the
    // current user and the chroot settings are emptied.
    const passwd* me = getpwuid(geteuid());
    const group* my_group = getgrgid(getegid());
    const std::string user = me != nullptr ? me->pw_name : "nobody";
    conf << "default_internal_user = " << user << "\n"
         << "default_internal_group = " << (my_group != nullptr ? my_group->gr_name : user) << "\n"
         << "default_login_user = " << user << "\n"
         << "first_valid_uid = " << geteuid() << "\n"
         << "first_valid_gid = " << getegid() << "\n"
         << "mail_uid = " << geteuid() << "\n"
         << "mail_gid = " << getegid() << "\n"
         << "service anvil {\n  chroot =\n}\n"
         << "service imap-login {\n  chroot =\n}\n";
  }
  // One passwd-file per user: a user added while the server runs is never
  // missed by a reread of one shared file changed twice in a second.
  // Master users (one passwd-file each) log in for any user with SASL
  // PLAIN's authorisation identity, the user's own passdb entry checked too.
  conf << "passdb {\n  driver = passwd-file\n  master = yes\n  pass = yes\n  args = scheme=PLAIN username_format=%u "
       << folder << "/masters/%u\n}\n";
  // %u becomes the login name, so the lookup for "user1" opens users/user1. The home comes from
  // default_fields, because the entries leave that field empty.
  conf << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << folder << "/users/%u\n}\n"
       << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << folder << "/users/%u\n"
       << "  default_fields = home=" << folder << "/home/%u\n}\n"
       << "namespace inbox {\n  inbox = yes\n  separator = " << options.separator << "\n";
  if (!options.prefix.empty()) conf << "  prefix = " << options.prefix << "\n";
  // Port 0 turns a listener off in Dovecot, so the imaps block can stay in the text for an
  // instance without TLS.
  conf << "}\n"
       << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << plain_port
       << "\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << tls_port << "\n"
       << (tls_port != 0 ? "    ssl = yes\n" : "") << "  }\n}\n"
       // No growing delay after failed logins from 127.0.0.1 (the tests fail
       // logins on purpose).
       << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
       << "service stats {\n  unix_listener stats-reader {\n    mode = 0600\n  }\n"
       << "  unix_listener stats-writer {\n    mode = 0600\n  }\n}\n";
  return conf.str();
}

namespace {

// Starts the program with standard input from input_fd (or from the file
// named, "" for /dev/null when input_fd is -1) and its output appended to
// output_file; 0 when it could not start.
pid_t SpawnProgram(const char* const* argv, int input_fd, const std::string& input_file,
                   const std::string& output_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_fd >= 0) {
    // dup2 clears close-on-exec on descriptor 0, so the program keeps this one copy while the
    // original closes at exec.
    posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, input_file.empty() ? "/dev/null" : input_file.c_str(), O_RDONLY,
                                     0);
  }
  const char* output = output_file.empty() ? "/dev/null" : output_file.c_str();
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so standard error follows standard output only
  // after that has been opened.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

// Gives the exit code, or -1 when a signal ended the program or the wait failed; an interrupted
// wait is taken up again.
int ExitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Real exit codes run from 0 to 255, so -1 is free to mean that the program did not start or did
// not exit by itself.
int RunProgram(const char* const* argv, const std::string& input_file, const std::string& output_file) {
  const pid_t pid = SpawnProgram(argv, -1, input_file, output_file);
  return pid == 0 ? -1 : ExitStatus(pid);
}

int RunProgramFed(const char* const* argv, const std::string& input, const std::string& output_file) {
  int ends[2];
  // A socket pair instead of a pipe, because MSG_NOSIGNAL works with send on sockets.
  // Close-on-exec keeps the program from inheriting ends[0], which would hold its own input open
  // and hide the end of it.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  const pid_t pid = SpawnProgram(argv, ends[1], "", output_file);
  // With this copy closed, the program holds the last one, so a send after it has ended fails
  // instead of filling a buffer nobody reads.
  close(ends[1]);
  if (pid == 0) {
    close(ends[0]);
    return -1;
  }
  // The output goes to a file, so writing all of the input first cannot
  // stall; a program that ends early makes the send fail, not a signal.
  size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n = send(ends[0], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Tells the program that its input is complete; without it a reader that waits for the end would
  // keep ExitStatus waiting too.
  shutdown(ends[0], SHUT_WR);
  const int status = ExitStatus(pid);
  close(ends[0]);
  // Input that was not fully taken counts as a failure even when the program exits with 0.
  return sent < input.size() ? -1 : status;
}

DovecotInstance::~DovecotInstance() {
  if (owned_) Stop();
}

bool DovecotInstance::Start(const std::string& folder, const InstanceOptions& options, std::string* error) {
  folder_ = folder;
  options_ = options;
  std::error_code ignored;
  // Whatever the folder held is lost: each start begins with no users, mail or state.
  fs::remove_all(folder, ignored);
  const passwd* mail_owner = IsRoot() ? getpwnam("dovecot") : nullptr;
  if (IsRoot() && mail_owner == nullptr) {
    *error = "no user \"dovecot\" (is dovecot-core installed?)";
    return false;
  }
  fs::create_directories(folder + "/home", ignored);
  fs::create_directories(folder + "/state", ignored);
  fs::create_directories(folder + "/users", ignored);
  fs::create_directories(folder + "/masters", ignored);
  // The server's mail processes (another user when run as root) reach the
  // homes through this folder; its parents must let them pass (a folder
  // under /tmp does).
  chmod(folder.c_str(), 0755);
  // The mail processes create each user's Maildir below home, so under root this folder must
  // belong to their user.
  if (!HandTo(folder + "/home", mail_owner)) {
    *error = "cannot prepare " + folder;
    return false;
  }
  // Judge the outcome by the return value: the error text of a failed attempt stays in place when
  // a later one succeeds.
  for (int attempt = 0; attempt < 3; ++attempt) {
    plain_port_ = FreePort();
    tls_port_ = options.tls ? FreePort() : 0;
    // The first port is already released when the second is asked for, so both can come out the
    // same; that uses up an attempt.
    if (plain_port_ == 0 || (options.tls && (tls_port_ == 0 || tls_port_ == plain_port_))) continue;
    if (!WriteAll(config_path(), ConfigText(options, folder, plain_port_, tls_port_, IsRoot()))) {
      *error = "cannot write " + config_path();
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = folder + "/dovecot.out";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the server outlives the process that started it and
    // never holds the starter's terminal or pipes.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const std::string conf = config_path();
    // -F keeps the server in the foreground, so the spawned pid is the master itself and
    // WaitUntilReady can watch it with waitpid.
    const char* argv[] = {kDovecot, "-F", "-c", conf.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kDovecot, &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      *error = std::string("cannot start dovecot: ") + std::strerror(spawned);
      return false;
    }
    if (WaitUntilReady(pid, error)) {
      // Set before the state is written: if that write fails, the destructor still stops the
      // server.
      owned_ = true;
      return WriteState();
    }
  }
  // With an error text that was empty on entry, this is reached only when every attempt failed at
  // choosing ports.
  if (error->empty()) *error = "no free ports";
  return false;
}

// Polls for two outcomes, the child's end and a ready greeting. On both failing paths the child
// has been reaped, so Start can go on to its next attempt without leaving a process behind.
bool DovecotInstance::WaitUntilReady(pid_t child, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended.
    if (waitpid(child, &status, WNOHANG) == child) {
      *error = "dovecot ended at start: " + ReadAll(folder_ + "/dovecot.out") + ReadAll(log_path());
      return false;  // a port taken meanwhile: the caller tries others
    }
    if (Greets(plain_port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The wait after the signal lets the old server finish before a new one is started in the same
  // folder.
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  *error = "dovecot did not greet within the time limit: " + ReadAll(log_path());
  return false;
}

bool DovecotInstance::WriteState() const {
  // Instance b on port 41000 gives the lines name=b, plain_port=41000, tls_port=0, separator=. and
  // prefix=INBOX. for Attach to read.
  std::ostringstream state;
  state << "name=" << options_.name << "\nplain_port=" << plain_port_ << "\ntls_port=" << tls_port_
        << "\nseparator=" << options_.separator << "\nprefix=" << options_.prefix << "\n";
  return WriteAll(folder_ + "/instance.state", state.str());
}

bool DovecotInstance::Attach(const std::string& folder) {
  std::ifstream in(folder + "/instance.state");
  if (!in) return false;
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    // The first "=" splits and lines without one are skipped; a missing key later reads as an
    // empty text.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  folder_ = folder;
  // An attached object leaves the server running when it is destroyed, even if this same object
  // started it.
  owned_ = false;
  // The TLS flag, certificate paths and layout are not in the state file, so they return to their
  // defaults here; tls_port_ still tells whether there is a TLS port.
  options_ = InstanceOptions();
  options_.name = values["name"];
  options_.separator = values["separator"].empty() ? '/' : values["separator"][0];
  options_.prefix = values["prefix"];
  plain_port_ = static_cast<uint16_t>(std::atoi(values["plain_port"].c_str()));
  tls_port_ = static_cast<uint16_t>(std::atoi(values["tls_port"].c_str()));
  // The state file outlasts the server, so the process is checked as well. A missing port reads as
  // 0 and fails.
  return plain_port_ != 0 && Running();
}

bool DovecotInstance::Running() const {
  const pid_t pid = MasterPid(folder_);
  // Signal 0 delivers nothing and just tests whether the process can be signalled.
  return pid > 0 && kill(pid, 0) == 0;
}

bool DovecotInstance::Stop() {
  // Cleared first, so the destructor does not try again after an explicit stop, whatever its
  // result.
  owned_ = false;
  if (folder_.empty()) return true;
  const pid_t pid = MasterPid(folder_);
  // A server that has already ended counts as stopped.
  if (pid <= 0 || kill(pid, 0) != 0) return true;
  const std::string conf = config_path();
  const char* argv[] = {kDoveadm, "-c", conf.c_str(), "stop", nullptr};
  // doveadm finds the server through the base_dir in the configuration; if that fails, the master
  // gets the signal directly.
  if (RunProgram(argv, "", folder_ + "/doveadm.out") != 0) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  // A child that has ended still answers kill(pid, 0) until it is reaped, so without the waitpid
  // below the loop would run to its limit.
  while (kill(pid, 0) == 0) {
    // A master that is our own child is reaped here; any other is gone once
    // kill(0) fails.
    waitpid(pid, nullptr, WNOHANG);
    if (std::chrono::steady_clock::now() > deadline) {
      // The kill is not waited for; false tells the caller that the server did not end by itself
      // in time.
      kill(pid, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string DovecotInstance::Log() const { return ReadAll(log_path()); }

namespace {

// One passwd-file entry with a {PLAIN} password, written whole and renamed
// into place: the server never reads half a file.
bool WritePasswdFile(const std::string& folder, const std::string& name, const std::string& password) {
  // A colon or line break would split the entry, a "/" would point to another folder, and a
  // leading "." is kept for the temporary files.
  if (name.empty() || name[0] == '.' || name.find_first_of(":/\n") != std::string::npos ||
      password.find_first_of(":\n") != std::string::npos) {
    return false;
  }
  const std::string path = folder + "/" + name;
  // In the same folder, so that the rename stays on one file system and replaces an old entry in
  // one step; the pid keeps processes apart.
  const std::string temporary = folder + "/.new-" + name + "-" + std::to_string(getpid());
  // The entry for "user1" with password "pw" reads user1:{PLAIN}pw:::::: with the remaining fields
  // empty. The mode is set before the rename, so the server can read the file from the moment it
  // appears.
  return WriteAll(temporary, name + ":{PLAIN}" + password + "::::::\n") && chmod(temporary.c_str(), 0644) == 0 &&
         std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

// Works while the server runs and needs no reload, as the file is looked up by name at login.
// Adding the same user again replaces the password.
bool DovecotInstance::AddUser(const std::string& user, const std::string& password) {
  return WritePasswdFile(folder_ + "/users", user, password);
}

// Kept in a folder of its own, which only the master passdb reads, so a master does not become a
// mailbox user by this call.
bool DovecotInstance::AddMasterUser(const std::string& master, const std::string& password) {
  return WritePasswdFile(folder_ + "/masters", master, password);
}

bool DovecotInstance::CreateMailbox(const std::string& user, const std::string& mailbox) {
  const std::string conf = config_path();
  const char* argv[] = {kDoveadm, "-c", conf.c_str(), "mailbox", "create", "-u", user.c_str(), mailbox.c_str(), nullptr};
  return RunProgram(argv, "", folder_ + "/doveadm.out") == 0;
}

bool DovecotInstance::SaveMessage(const std::string& user, const std::string& mailbox, const std::string& message) {
  // doveadm save reads the message from standard input, which RunProgram opens from a file by
  // name.
  char input[] = "/tmp/mivex-dovecot-message-XXXXXX";
  const int fd = mkstemp(input);
  if (fd < 0) return false;
  // A short write counts as a failure, so a truncated message is not handed to doveadm.
  const bool written = write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
  close(fd);
  const std::string conf = config_path();
  const char* argv[] = {kDoveadm, "-c", conf.c_str(), "save", "-u", user.c_str(), "-m", mailbox.c_str(), nullptr};
  const bool saved = written && RunProgram(argv, input, folder_ + "/doveadm.out") == 0;
  unlink(input);
  return saved;
}

bool DovecotInstance::SaveMessages(const std::string& user, const std::string& mailbox,
                                   const std::vector<std::string>& messages) {
  // These names can stand in a quoted IMAP string unchanged. Quotes and backslashes would need
  // escaping, and "&" and non-ASCII text need IMAP's modified UTF-7, so "R&D" takes the slower way
  // through doveadm save.
  const bool plain = !mailbox.empty() && std::all_of(mailbox.begin(), mailbox.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '&' && c != '"' && c != '\\';
  });
  if (!plain) {
    for (const std::string& message : messages) {
      // Stops at the first failure; the messages saved before it stay in the mailbox.
      if (!SaveMessage(user, mailbox, message)) return false;
    }
    return true;
  }
  // APPEND with non-synchronising literals, each tagged by its index; every
  // tag must come back OK.
  std::string script;
  for (size_t i = 0; i < messages.size(); ++i) {
    // The first message, 12 bytes for "Work", is announced as a0 APPEND "Work" {12+}. The "+" lets
    // the bytes follow without waiting for the server's go-ahead, so the whole script can be sent
    // in one piece.
    script += "a" + std::to_string(i) + " APPEND \"" + mailbox + "\" {" + std::to_string(messages[i].size()) + "+}\r\n";
    script += messages[i] + "\r\n";
  }
  script += "z LOGOUT\r\n";
  char output[] = "/tmp/mivex-dovecot-append-XXXXXX";
  const int fd = mkstemp(output);
  if (fd < 0) return false;
  // Only the name is needed: SpawnProgram opens the file again and appends to it.
  close(fd);
  const std::string conf = config_path();
  // This runs the imap program directly for the user, so the script needs no login command.
  const char* argv[] = {kDoveadm, "-c", conf.c_str(), "exec", "imap", "-u", user.c_str(), nullptr};
  const bool ran = RunProgramFed(argv, script, output) == 0;
  std::ifstream answers(output);
  std::string line;
  size_t accepted = 0;
  while (std::getline(answers, line)) {
    // accepted is both the count and the index of the next tag, so answers must come in order. If
    // a1 of three messages is refused, it stays at 1 and the result is false.
    if (accepted < messages.size() && line.rfind("a" + std::to_string(accepted) + " OK ", 0) == 0) ++accepted;
  }
  unlink(output);
  // For an empty list the script holds just the logout, and the result is whether the program ran.
  return ran && accepted == messages.size();
}

}  // namespace dovecot_test
