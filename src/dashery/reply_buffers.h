// The memory of the server's replies. A page of ten thousand users is
// several megabytes, and memory fresh from the system costs a page fault for
// every 4 KB written into it: a reply takes a buffer kept from an earlier
// one (emptied, its memory kept) and gives it back once the reply has been
// sent. A reply still being sent keeps its own buffer, so a page written for
// another connection meanwhile never lands in it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ReplyBuffers {
 public:
  // How many buffers are kept, and how much memory they may hold together.
  static constexpr size_t kMaxKept = 4;
  static constexpr size_t kMaxKeptBytes = 64 * 1024 * 1024;

  ReplyBuffers() = default;
  ReplyBuffers(const ReplyBuffers&) = delete;
  ReplyBuffers& operator=(const ReplyBuffers&) = delete;

  // An empty buffer: a kept one when there is one, else a new one.
  std::unique_ptr<std::string> Take();
  // Keeps the buffer for a later reply, or frees it.
  void Give(std::unique_ptr<std::string> buffer);

 private:
  // Replies are written on the serving thread and given back there or by
  // the thread that stops the server.
  std::mutex lock_;
  std::vector<std::unique_ptr<std::string>> kept_;
  size_t kept_bytes_ = 0;
};
