// The program as a process: its command line, the single-instance guard,
// the exit codes and the signal stop. (The demo script, which serves real
// runs, is tested end to end with mivex.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dashery_harness.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// Only the report data is prepared here. The tests start their own processes, because the command
// line, the start and the end are what they examine.
class DasheryProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness_.WriteSample()); }
  DasheryHarness harness_;
};

TEST_F(DasheryProcessTest, EachFormOfThePortFlagServesThatPort) {
  // The capital P stands for the port and is replaced below; the lower-case "-port" does not match
  // it, so in the two-argument form only the second argument changes. The last form shows that
  // other flags may stand before the port.
  const std::vector<std::vector<std::string>> forms = {
      {"-port=P"}, {"-port", "P"}, {"--port=P"}, {"-reporting_load_sql", "-reporting_aggregation=skip", "-port=P"}};
  // The loop takes each form by value, because the placeholder is overwritten in it and the table
  // is const.
  for (std::vector<std::string> arguments : forms) {
    // A concrete number is needed here: with port 0 the test could not tell whether the flag's
    // value was used. The port was free only a moment ago, so another program could in principle
    // take it before the server does.
    const int port = FreePort();
    ASSERT_NE(0, port);
    for (std::string& argument : arguments) {
      const size_t at = argument.find('P');
      if (at != std::string::npos) argument.replace(at, 1, std::to_string(port));
    }
    SCOPED_TRACE(arguments.back());
    ChildProcess server;
    ASSERT_TRUE(harness_.StartDashery(&server, arguments));
    EXPECT_EQ(port, harness_.WaitForServingPort(server));
    EXPECT_EQ(200, Get(port, "/main.html?run_id=2").status);
    EXPECT_EQ(0, harness_.Stop(&server));
  }
}

TEST_F(DasheryProcessTest, AnUnknownFlagIsNamedWithTheUsageAndFails) {
  ChildProcess process;
  // The false tells the harness not to wait for a serving line, which must not appear in this run.
  ASSERT_TRUE(harness_.StartDashery(&process, {"-prot=8080"}, false));
  // A wrong command line ends with 2, which tells it apart from a port that cannot be served,
  // where the code is 1.
  EXPECT_EQ(2, process.Wait(seconds(30)));
  EXPECT_NE(std::string::npos, process.Stderr().find("Error: unrecognized flag -prot=8080")) << process.Stderr();
  EXPECT_NE(std::string::npos, process.Stderr().find("Usage: dashery [-port <port>]")) << process.Stderr();
  EXPECT_EQ(std::string::npos, process.Stdout().find("Dashery is serving")) << process.Stdout();
}

TEST_F(DasheryProcessTest, HelpPrintsTheUsageAndEndsWithZero) {
  ChildProcess process;
  ASSERT_TRUE(harness_.StartDashery(&process, {"--help"}, false));
  EXPECT_EQ(0, process.Wait(seconds(30)));
  // Requested help goes to standard output, while the usage shown after a wrong flag goes to
  // standard error.
  EXPECT_NE(std::string::npos, process.Stdout().find("-port <int>\n      Reports server port number. Default: 12345."))
      << process.Stdout();
  EXPECT_EQ(std::string::npos, process.Stdout().find("Dashery is serving")) << process.Stdout();
}

TEST_F(DasheryProcessTest, ASecondInstanceGivesUpAfterThreeSeconds) {
  ChildProcess first;
  // Both instances ask for port 0, so they cannot collide over a port; what stops the second one
  // is the instance guard alone.
  ASSERT_TRUE(harness_.StartDashery(&first, {"-port=0"}));
  const int port = harness_.WaitForServingPort(first);
  ChildProcess second;
  const auto started = steady_clock::now();
  ASSERT_TRUE(harness_.StartDashery(&second, {"-port=0"}, false));
  // 1152 keeps its low 8 bits as the exit status.
  EXPECT_EQ(128, second.Wait(seconds(30)));
  const auto waited = steady_clock::now() - started;
  // The lower bound allows 100 ms of tolerance on the three seconds, and the upper one leaves room
  // for a slow start on a loaded machine.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, seconds(20));
  EXPECT_NE(std::string::npos, second.Stderr().find("Only one instance of Dashery.exe allowed."));
  EXPECT_EQ(std::string::npos, second.Stdout().find("Dashery is serving"));
  // The attempt must not have disturbed the instance that was there first.
  EXPECT_EQ(200, Get(port, "/main.html?run_id=0").status);
  EXPECT_EQ(0, harness_.Stop(&first));
}

TEST_F(DasheryProcessTest, APortThatCannotBeServedEndsWithExitCode1) {
  // SOCK_CLOEXEC keeps the started programs from inheriting this socket, so the test alone holds
  // the port.
  const int busy_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof(address);
  // The address still has port 0, so bind picks a free one, and getsockname below reads back
  // which. The socket stays open until all cases have run, or the first case would find its port
  // free.
  ASSERT_EQ(0, bind(busy_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(busy_socket, 1));
  ASSERT_EQ(0, getsockname(busy_socket, reinterpret_cast<sockaddr*>(&address), &length));
  const std::string busy = std::to_string(ntohs(address.sin_port));
  struct PortCase {
    std::string port;
    std::string error;
  };
  // Ports are kept as text because they go onto the command line as they stand, out-of-range
  // values included. For the busy port only the address prefix is compared, since the system's own
  // wording follows it.
  const PortCase cases[] = {
      {busy, "127.0.0.1:" + busy + ": "},
      {"70000", "127.0.0.1:70000: the port must lie between 0 and 65535"},
      {"-1", "127.0.0.1:-1: the port must lie between 0 and 65535"},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.port);
    ChildProcess process;
    ASSERT_TRUE(harness_.StartDashery(&process, {"-port=" + c.port}, false));
    EXPECT_EQ(1, process.Wait(seconds(30)));
    EXPECT_NE(std::string::npos, process.Stderr().find(c.error)) << process.Stderr();
    EXPECT_EQ(std::string::npos, process.Stdout().find("Dashery is serving"));
  }
  // The busy port's line names the system's reason.
  close(busy_socket);
}

TEST_F(DasheryProcessTest, SigintAndSigtermEndTheLoopWithExitCode0) {
  // Each signal gets a new server, as the first one ends its process. Wait would return -15 or -2
  // if the signal itself had killed the program, so 0 proves that the program caught it and
  // finished in order.
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ChildProcess server;
    ASSERT_TRUE(harness_.StartDashery(&server, {"-port=0"}));
    const int port = harness_.WaitForServingPort(server);
    EXPECT_EQ(200, Get(port, "/main.html?run_id=0").status);
    ASSERT_TRUE(server.Signal(signal_number));
    EXPECT_EQ(0, server.Wait(seconds(30)));
    // Stop is bypassed here in order to send a chosen signal, so the search for a sanitizer report
    // that it would make is done by hand.
    EXPECT_EQ(std::string::npos, server.Stderr().find("Sanitizer")) << server.Stderr();
  }
}

}  // namespace
