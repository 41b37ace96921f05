// A writer killed at random moments leaves a status file that is one whole
// document: the old one or the new one, never an empty or cut one.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "hardening/task_watchdog.h"
#include "platform/memory_stream.h"
#include "support/file_probe.h"
#include "support/temp_folder.h"
#include "utilities/xml_reader.h"

// Starts a writer process, kills it after a random delay and parses the status file it left, for
// twenty rounds in one folder. StartProbe returns the pid and the read end of a pipe, and
// WaitForReady listens there so that the kill comes after the probe has reported ready. The test
// then finds the round's file by the pid in its name and passes its bytes to
// IsWholeStatusDocument. The test owns both the child and the descriptor, and must reap one and
// close the other.
extern char** environ;

namespace {

// Starts the probe with its standard output on a pipe; the child's pid, or -1.
pid_t StartProbe(const std::string& folder, int* output) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order: the write end becomes standard output first, then
  // both original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  char* argv[] = {const_cast<char*>(STATUS_WRITER_PROBE_PATH), const_cast<char*>(folder.c_str()), nullptr};
  pid_t child = -1;
  const int error = posix_spawn(&child, STATUS_WRITER_PROBE_PATH, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or read would not report end of file when the
  // child dies.
  close(pipe_fds[1]);
  if (error != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  *output = pipe_fds[0];
  return child;
}

// Waits up to the limit for the probe's "ready" line.
bool WaitForReady(int output, std::chrono::seconds limit) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{output, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check the deadline again; a timeout and an
    // interrupted poll both just retry.
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(output, buffer, sizeof(buffer));
    if (n <= 0) return false;
    // A pipe may split the line, for example "rea" and then "dy\n", so the pieces are collected
    // before searching.
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find("ready\n") != std::string::npos) return true;
  }
  return false;
}

// Whether the bytes read as one whole document whose root is the user status.
bool IsWholeStatusDocument(const std::string& bytes, std::string* why) {
  RefPtr<MemoryStream> stream;
  if (FAILED(MemoryStream::CreateInstance(stream.Receive())) ||
      FAILED(stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr)) ||
      FAILED(stream->Seek(0, 0, nullptr))) {
    *why = "no stream";
    return false;
  }
  RefPtr<XmlReader> reader;
  if (FAILED(XmlReader::CreateInstance(stream.get(), reader.Receive()))) {
    *why = "no reader";
    return false;
  }
  bool root_seen = false;
  bool root_closed = false;
  for (;;) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT hr = reader->Read(&type);
    // S_FALSE marks the end of the input. It counts as a success code, so the FAILED test below
    // would not stop the loop.
    if (hr == S_FALSE) break;
    if (FAILED(hr)) {
      *why = "reading failed";
      return false;
    }
    uint32_t depth = 0;
    reader->GetDepth(&depth);
    if (depth != 0) continue;
    const char16_t* name = nullptr;
    reader->GetLocalName(&name);
    if (type == XmlNodeType_Element) root_seen = std::u16string(name) == u"MigrationUserStatus";
    if (type == XmlNodeType_EndElement) root_closed = true;
  }
  if (!root_seen || !root_closed) *why = "no whole root element";
  // A document cut after its root opened has no closing tag at depth 0, and an empty one has
  // neither, so both flags are needed.
  return root_seen && root_closed;
}

TEST(StatusFileKillTest, AWriterKilledAtRandomLeavesAWholeDocument) {
  TaskWatchdog watchdog(std::chrono::seconds(240));
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const unsigned seed = std::random_device{}();
  // The seed fixes the sequence of delays, each from 0 to 500000 microseconds, so a failing run's
  // delays can be drawn again.
  std::printf("kill test seed %u\n", seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 500000);
  const std::string status_folder = folder.path() + "/logs/status_writer_probe/Status";

  for (int round = 0; round < 20; ++round) {
    int output = -1;
    const pid_t child = StartProbe(folder.path(), &output);
    ASSERT_GT(child, 0);
    const bool ready = WaitForReady(output, std::chrono::seconds(60));
    if (ready) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped it can write nothing more, so the file read below is final.
    waitpid(child, &status, 0);
    close(output);
    // Checked only after the kill, the wait and the close, so a failed round leaves no process or
    // descriptor behind.
    ASSERT_TRUE(ready) << "round " << round << ": the probe never wrote its first file";

    std::string file;
    // Files of earlier rounds stay in the folder, so the pid picks the right one: child 4321 gives
    // "-p4321.log".
    const std::string suffix = "-p" + std::to_string(child) + ".log";
    for (const auto& entry : std::filesystem::directory_iterator(status_folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Status-", 0) == 0 && name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        file = entry.path().string();
      }
    }
    ASSERT_FALSE(file.empty()) << "round " << round << " seed " << seed;
    std::string why;
    EXPECT_TRUE(IsWholeStatusDocument(ReadFileBytes(file), &why))
        << "round " << round << " seed " << seed << ": " << why << " in " << file;
  }
}

}  // namespace
