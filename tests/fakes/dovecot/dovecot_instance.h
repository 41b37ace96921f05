// A Dovecot IMAP server for the tests and benchmarks, run from a folder of its
// own (configuration, state, log, users and mail), listening on 127.0.0.1 only
// on free high ports. Users are passwd-files, one per user ("{PLAIN}"
// passwords); mail is maildir under each user's home.
// Run as root, the server's internal user is "dovecot", its login user
// "dovenull" and mail is stored as "dovecot", which owns the users' homes;
// run as anyone else, everything runs as the caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dovecot_test {

struct InstanceOptions {
  std::string name;
  char separator = '/';
  std::string prefix;           // namespace prefix ("" or "INBOX.")
  bool fs_layout = true;        // maildir LAYOUT=fs, else maildir++
  bool tls = false;             // an implicit-TLS port as well, STARTTLS offered
  std::string cert_file;        // PEM, with tls
  std::string key_file;
};

// Instance A: separator "/", a plain port offering STARTTLS and an implicit-TLS
// port (certificate and key given). Instance B: separator ".", prefix
// "INBOX.", maildir++, plain only.
InstanceOptions InstanceA(const std::string& cert_file, const std::string& key_file);
InstanceOptions InstanceB();

// The configuration text for an instance rooted at folder (exposed for tests).
std::string ConfigText(const InstanceOptions& options, const std::string& folder, uint16_t plain_port,
                       uint16_t tls_port, bool as_root);

class DovecotInstance {
 public:
  DovecotInstance() = default;
  ~DovecotInstance();  // stops an instance this object started
  DovecotInstance(const DovecotInstance&) = delete;
  DovecotInstance& operator=(const DovecotInstance&) = delete;

  // Prepares the folder, starts "dovecot -F -c <conf>" detached from the
  // caller's session and waits until the plain port greets; writes the state
  // file that Attach reads.
  bool Start(const std::string& folder, const InstanceOptions& options, std::string* error);
  // Uses an instance that another process started in folder.
  bool Attach(const std::string& folder);
  // "doveadm -c <conf> stop", then waits for the master to end.
  bool Stop();
  // True while the master process of the instance runs.
  bool Running() const;

  uint16_t plain_port() const { return plain_port_; }
  uint16_t tls_port() const { return tls_port_; }
  char separator() const { return options_.separator; }
  const std::string& prefix() const { return options_.prefix; }
  const std::string& folder() const { return folder_; }
  std::string config_path() const { return folder_ + "/dovecot.conf"; }
  std::string log_path() const { return folder_ + "/dovecot.log"; }
  std::string Log() const;

  // Adds (or replaces) a user; safe across processes.
  bool AddUser(const std::string& user, const std::string& password);
  // Adds (or replaces) a master user, who logs in for any user with SASL
  // PLAIN's authorisation identity; safe across processes.
  bool AddMasterUser(const std::string& master, const std::string& password);
  // "doveadm mailbox create"; the name in UTF-8 (listed in modified UTF-7).
  bool CreateMailbox(const std::string& user, const std::string& mailbox);
  // "doveadm save" of one RFC 5322 message into the mailbox (UTF-8 name).
  bool SaveMessage(const std::string& user, const std::string& mailbox, const std::string& message);
  // Many messages into one mailbox, in order, through one preauthenticated
  // IMAP process ("doveadm exec imap") instead of one doveadm each: filling
  // hundreds of messages stays quick on a busy machine. A name IMAP would
  // need encoded (beyond printable ASCII, or with '&', '"' or '\\') goes
  // message by message through SaveMessage.
  bool SaveMessages(const std::string& user, const std::string& mailbox, const std::vector<std::string>& messages);

 private:
  bool WriteState() const;
  bool WaitUntilReady(pid_t child, std::string* error);

  std::string folder_;
  InstanceOptions options_;
  uint16_t plain_port_ = 0;
  uint16_t tls_port_ = 0;
  bool owned_ = false;
};

// Runs a program (no shell) with standard input from a file ("" for
// /dev/null) and its output appended to a file ("" for /dev/null); returns
// its exit status, -1 when it could not run.
int RunProgram(const char* const* argv, const std::string& input_file, const std::string& output_file);
// The same with standard input fed from memory through a socket (a program
// that polls its input needs one, not a file).
int RunProgramFed(const char* const* argv, const std::string& input, const std::string& output_file);

}  // namespace dovecot_test
