/*
 * Keeps the queue as a count under a mutex, which is enough because the packets are empty. Post
 * raises the count and wakes one waiter; Wait sleeps until the count is above zero and lowers it
 * under the same lock.
 */
#include "platform/completion_port.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sync.h"

struct CompletionPort::State {
  mutable std::mutex mutex;
  std::condition_variable packet_posted;
  size_t packets = 0;
};

CompletionPort::CompletionPort() : state_(std::make_unique<State>()) {}

CompletionPort::~CompletionPort() = default;

HRESULT CompletionPort::Post() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->packets;
  }
  // One packet, one waiter: the others stay asleep.
  state_->packet_posted.notify_one();
  return S_OK;
}

HRESULT CompletionPort::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Checked before sleeping and after each wake-up, so an earlier packet is taken at once and a
  // spurious wake-up takes nothing.
  const auto has_packet = [this] { return state_->packets > 0; };
  if (timeout_ms == INFINITE) {
    state_->packet_posted.wait(lock, has_packet);
  } else if (!state_->packet_posted.wait_for(lock, std::chrono::milliseconds(timeout_ms), has_packet)) {
    return HR_WAIT_TIMEOUT;
  }
  --state_->packets;
  return S_OK;
}

size_t CompletionPort::PendingPackets() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->packets;
}
