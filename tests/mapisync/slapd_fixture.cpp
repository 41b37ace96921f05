/*
 * Runs a private slapd whose configuration, database, socket and logs share one folder. Start
 * writes the files, fills the database with slapadd and hands over to Launch, which spawns the
 * server and polls its socket until it answers. Folder and port stay set, so Stop followed by
 * Restart brings back the same data at the same URIs. A pid_ of -1 means no child is left to
 * signal or reap; Stop and Restart both test it.
 */
#include "slapd_fixture.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

constexpr char kSchema[] =
    "attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'legacyExchangeDN' EQUALITY caseIgnoreMatch\n"
    "  SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
    "attributetype ( 1.3.6.1.4.1.55555.1.2 NAME 'defaultNamingContext' EQUALITY distinguishedNameMatch\n"
    "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 SINGLE-VALUE )\n"
    "objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'exchangeMailbox' SUP top AUXILIARY MAY ( legacyExchangeDN ) )\n";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Binding to port 0 lets the kernel pick an unused port, and getsockname reads the choice back.
// Returns 0 if either call fails.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

// In an ldapi URI the socket path stands where the host would, so a bare slash would end it:
// /tmp/t/ldapi becomes %2Ftmp%2Ft%2Fldapi.
std::string PercentEncode(const std::string& path) {
  std::string encoded;
  for (char c : path) {
    if (c == '/') encoded += "%2F";
    else encoded += c;
  }
  return encoded;
}

// Runs a program with stdout and stderr into log; its exit status, or -1.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& log) {
  // Returns the child's process ID without waiting; WaitExit or waitpid collects the status later.
  // The first argument must be a full path, since posix_spawn does not search PATH.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open action, so that stderr copies the log and not the inherited stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool Accepts(const std::string& socket_path) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  const bool accepted = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(s);
  return accepted;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal gives -1, which Start treats as a failure like any nonzero status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SlapdFixture::~SlapdFixture() { Stop(); }

bool SlapdFixture::Start(const std::string& folder, const std::vector<DirectoryEntry>& entries) {
  folder_ = folder;
  port_ = FreePort();
  std::filesystem::create_directories(folder_ + "/db");
  std::ostringstream conf;
  conf << "include /etc/ldap/schema/core.schema\n"
       << "include /etc/ldap/schema/cosine.schema\n"
       << "include /etc/ldap/schema/inetorgperson.schema\n"
       << "include " << folder_ << "/lab.schema\n"
       << "pidfile " << folder_ << "/slapd.pid\n"
       << "argsfile " << folder_ << "/slapd.args\n"
       << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
       << "rootDSE " << folder_ << "/rootdse.ldif\n"
       << "access to * by * read\n"
       << "database mdb\nmaxsize 10485760\nsuffix \"dc=lab,dc=example\"\n"
       << "rootdn \"cn=admin,dc=lab,dc=example\"\n"
       << "directory " << folder_ << "/db\n";
  std::ostringstream data;
  // The suffix entry goes first because slapadd needs a parent before its children. Values are
  // written unescaped, so cn must hold no comma or line break.
  data << "dn: dc=lab,dc=example\nobjectClass: dcObject\nobjectClass: organization\no: Lab\ndc: lab\n\n";
  for (const DirectoryEntry& entry : entries) {
    data << "dn: cn=" << entry.cn << ",dc=lab,dc=example\nobjectClass: inetOrgPerson\nobjectClass: exchangeMailbox\n"
         << "cn: " << entry.cn << "\nsn: " << entry.cn << "\nmail: " << entry.mail
         << "\nlegacyExchangeDN: " << entry.legacy_dn << "\n\n";
  }
  if (!WriteFile(folder_ + "/lab.schema", kSchema) || !WriteFile(folder_ + "/slapd.conf", conf.str()) ||
      !WriteFile(folder_ + "/rootdse.ldif", "dn:\ndefaultNamingContext: dc=lab,dc=example\n") ||
      !WriteFile(folder_ + "/data.ldif", data.str())) {
    return false;
  }
  const pid_t add = Spawn({"/usr/sbin/slapadd", "-f", folder_ + "/slapd.conf", "-l", folder_ + "/data.ldif"},
                          folder_ + "/slapadd.log");
  if (add < 0 || WaitExit(add) != 0) return false;
  return Launch();
}

bool SlapdFixture::Launch() {
  const std::string socket_path = folder_ + "/ldapi";
  std::filesystem::remove(socket_path);
  const std::string listeners =
      "ldapi://" + PercentEncode(socket_path) + " ldap://127.0.0.1:" + std::to_string(port_) + "/";
  // With -d slapd stays in the foreground, so pid_ is the server itself and its log output reaches
  // slapd.log.
  pid_ = Spawn({"/usr/sbin/slapd", "-f", folder_ + "/slapd.conf", "-h", listeners, "-d", "256"},
               folder_ + "/slapd.log");
  if (pid_ < 0) return false;
  // Ready when the socket accepts a connection (it exists before the server
  // listens on it); at most ten seconds.
  for (int i = 0; i < 200; ++i) {
    if (Accepts(socket_path)) return true;
    int status = 0;
    // The server ended during start-up. This call has reaped it, so pid_ is cleared to keep Stop
    // from signalling a number the system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  return false;
}

// Refuses while a server is held. The database is not loaded again, so it keeps its contents.
bool SlapdFixture::Restart() { return pid_ < 0 && Launch(); }

void SlapdFixture::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  // 200 polls 50 ms apart give slapd about ten seconds to shut down before it is killed.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string SlapdFixture::LocalUri() const { return "ldapi://" + PercentEncode(folder_ + "/ldapi"); }

std::string SlapdFixture::PlainUri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

// Counts lines, not occurrences. Spawn appends to the log, so the count also covers runs before a
// Restart.
int SlapdFixture::CountLog(const std::string& text) const {
  std::ifstream in(folder_ + "/slapd.log");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}
