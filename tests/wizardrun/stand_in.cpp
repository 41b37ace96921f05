// Stands in for the programs the wizard's links start. Every call appends
// its arguments to "<own path>.calls", one argument per line and a line
// "--" after them. Named "dashery", it also listens on 127.0.0.1 at the
// port of its "-port=<n>" argument until a connection came and went, or for
// 20 seconds. Any other name ends with the number in "<own path>.exit" (0
// without that file).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void Listen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  pollfd waiting{fd, POLLIN, 0};
  if (poll(&waiting, 1, 20000) > 0) {
    const int client = accept(fd, nullptr, nullptr);
    if (client >= 0) close(client);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  {
    std::ofstream calls(self + ".calls", std::ios::app);
    for (int i = 1; i < argc; ++i) calls << argv[i] << "\n";
    calls << "--\n";
  }
  const std::string name = self.substr(self.rfind('/') + 1);
  if (name == "dashery") {
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument.rfind("-port=", 0) == 0) Listen(std::atoi(argument.c_str() + 6));
    }
    return 0;
  }
  std::ifstream exit_file(self + ".exit");
  int code = 0;
  if (exit_file >> code) return code;
  return 0;
}
