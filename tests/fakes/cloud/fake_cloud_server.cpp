// Serves the whole fake cloud service (fake_cloud_world.h) to other
// processes: prints its port on the first line of standard output (with
// --print-urls, then each service's URL) and runs until SIGTERM or SIGINT.
// The flags are fake_cloud_server_flags.h's.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud_server_flags.h"
#include "fakes/cloud/fake_cloud_world.h"

int main(int argc, char** argv) {
  fake_cloud::ServerFlags flags;
  std::string error;
  if (!fake_cloud::ParseServerFlags(std::vector<std::string>(argv + 1, argv + argc), &flags, &error)) {
    std::fprintf(stderr,
                 "fake_cloud_server: %s\n"
                 "usage: %s [--tls] [--service-account EMAIL --key-file PATH [--domain DOMAIN]... [--scope SCOPE]...]\n"
                 "          [--user EMAIL]... [--administrator EMAIL]... [--group [NAME=]EMAIL]...\n"
                 "          [--resource-calendar EMAIL]... [--delay [VERB:]PATTERN=MS[-MS]]...\n"
                 "          [--fail [VERB:]PATH=STATUS[xCOUNT]]... [--print-urls]\n",
                 error.c_str(), argv[0]);
    return 2;
  }
  // The signals are taken by sigwait, before any server thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fake_cloud::FakeCloudWorld world;
  if (!fake_cloud::ApplyServerFlags(flags, &world, &error)) {
    std::fprintf(stderr, "fake_cloud_server: %s\n", error.c_str());
    return 1;
  }
  fake_cloud::Options options;
  options.tls = flags.tls;
  if (!world.cloud().Start(options)) {
    std::fprintf(stderr, "fake_cloud_server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(world.cloud().port()));
  if (flags.print_urls) {
    for (const auto& [name, url] : world.ServiceUrls()) std::printf("%s=%s\n", name.c_str(), url.c_str());
  }
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  world.cloud().Stop();
  return 0;
}
