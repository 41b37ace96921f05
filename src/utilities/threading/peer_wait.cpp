#include "utilities/threading/peer_wait.h"

#include <utility>

namespace {
thread_local ScopedPeerWait* innermost_peer_wait = nullptr;
}  // namespace

ScopedPeerWait::ScopedPeerWait(std::function<void()> hand_over)
    : hand_over_(std::move(hand_over)), outer_(innermost_peer_wait) {
  innermost_peer_wait = this;
}

ScopedPeerWait::~ScopedPeerWait() { innermost_peer_wait = outer_; }

void ScopedPeerWait::HandOverNow() {
  if (!hand_over_) return;
  // Moved out first: a hand-over that sends a request of its own does not
  // run itself again.
  std::function<void()> hand_over = std::move(hand_over_);
  hand_over_ = nullptr;
  hand_over();
}

void PeerWaitBegins() {
  if (innermost_peer_wait != nullptr) innermost_peer_wait->HandOverNow();
}
