// Serves the fake cloud service to other processes: prints its port on the
// first line of standard output and runs until SIGTERM or SIGINT.
// Usage: fake_cloud_server [--tls]
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "fakes/cloud/fake_cloud.h"

int main(int argc, char** argv) {
  fake_cloud::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0) {
      options.tls = true;
    } else {
      std::fprintf(stderr, "usage: %s [--tls]\n", argv[0]);
      return 2;
    }
  }
  // The signals are taken by sigwait, before any server thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fake_cloud::FakeCloud cloud;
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
