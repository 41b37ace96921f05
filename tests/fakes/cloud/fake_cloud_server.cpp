// Serves the fake cloud service to other processes: prints its port on the
// first line of standard output and runs until SIGTERM or SIGINT.
// Usage: fake_cloud_server [--tls] [--service-account EMAIL --key-file PATH
//                           [--domain DOMAIN]... [--user EMAIL]...]
// The key file (a PEM public or private key) is the service account's, which
// the token endpoint then knows, with every scope granted, for the users of
// the domains named.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fakes/cloud/fake_cloud.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--tls] [--service-account EMAIL --key-file PATH [--domain DOMAIN]... [--user EMAIL]...]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fake_cloud::Options options;
  fake_cloud::ServiceAccount account;
  std::string key_file;
  std::vector<std::string> users;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--tls") == 0) {
      options.tls = true;
    } else if (std::strcmp(argv[i], "--service-account") == 0 && has_value) {
      account.email = argv[++i];
    } else if (std::strcmp(argv[i], "--key-file") == 0 && has_value) {
      key_file = argv[++i];
    } else if (std::strcmp(argv[i], "--domain") == 0 && has_value) {
      account.domains.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--user") == 0 && has_value) {
      users.push_back(argv[++i]);
    } else {
      return Usage(argv[0]);
    }
  }
  if (account.email.empty() != key_file.empty()) return Usage(argv[0]);
  // The signals are taken by sigwait, before any server thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fake_cloud::FakeCloud cloud;
  if (!key_file.empty()) {
    std::ifstream in(key_file, std::ios::binary);
    account.public_key_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!cloud.RegisterServiceAccount(account)) {
      std::fprintf(stderr, "fake_cloud_server: no RSA key in %s\n", key_file.c_str());
      return 1;
    }
  }
  for (const std::string& user : users) cloud.AddUser(user);
  if (!cloud.Start(options)) {
    std::fprintf(stderr, "fake_cloud_server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(cloud.port()));
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  cloud.Stop();
  return 0;
}
