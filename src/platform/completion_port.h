// The wake-up queue a pool of worker threads waits on: a first-in first-out
// store of empty packets in which each packet releases exactly one waiter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/hresult.h"

class CompletionPort {
 public:
  CompletionPort();
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  // Adds one packet. A waiting thread takes it at once; otherwise it stays in
  // the port until the next wait.
  HRESULT Post();
  // Takes one packet: S_OK when one was taken within timeout_ms (INFINITE
  // waits forever), HR_WAIT_TIMEOUT when none came.
  HRESULT Wait(uint32_t timeout_ms);
  // Packets posted and not yet taken.
  size_t PendingPackets() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
