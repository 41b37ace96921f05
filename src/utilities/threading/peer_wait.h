// Work a thread hands to another while it waits on a peer. A thread that is
// about to send a request and sleep until the answer sets the hand-over up
// for the length of a scope; the transfer calls PeerWaitBegins once its
// request is out. The other thread is woken then, while this one sleeps,
// and not before the request is sent: woken earlier, it can take the
// processor from the sending thread and hold the request back by its whole
// time slice. Per thread; a hand-over runs at most once.
#pragma once

#include <functional>

class ScopedPeerWait {
 public:
  explicit ScopedPeerWait(std::function<void()> hand_over);
  ~ScopedPeerWait();
  ScopedPeerWait(const ScopedPeerWait&) = delete;
  ScopedPeerWait& operator=(const ScopedPeerWait&) = delete;

  // Runs the hand-over now, unless it has run: for a wait that sent nothing
  // or ended before its request was out.
  void HandOverNow();

 private:
  std::function<void()> hand_over_;
  ScopedPeerWait* outer_;
};

// Runs the hand-over of the calling thread's innermost scope, once; nothing
// without one.
void PeerWaitBegins();
