// Reads the next message of a folder while the current one's upload waits
// on the service. A walk of its own, one step ahead of the uploader's, opens
// that message and has it translated on a thread of its own, and only while
// the calling thread waits: the source and the translator are never used by
// two threads at once. The uploader's walk, its order and its records stay
// as they are: what was read ahead is taken only when the uploader's walk
// reaches a message of the same identity, and nothing of it reaches the
// listener before then (a translation that failed fails when it is taken).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "migration/engine/migration_source_i.h"
#include "platform/memory_stream.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

class MessageReadAhead {
 public:
  // A message declaring more than this is not read ahead (two messages
  // would be held at once), nor one that declares no size.
  static constexpr uint64_t kMostBytes = 8u << 20;

  struct Source {
    // A new walk of the folder the uploader walks, from its start.
    std::function<HRESULT(IMigrationMessageIterator**)> new_walk;
    // The message's MIME text, as the uploader would translate it.
    std::function<HRESULT(IMigrationMessage*, IStream**)> translate;
  };

  // A folder from its start: what an earlier one left is dropped.
  void Begin(Source source);
  ~MessageReadAhead();
  // Drops the walk and whatever was read.
  void End();
  bool active() const { return active_; }

  // Reads the message at position next (1 for the walk's first) while wait
  // runs on the calling thread; wait's result. The reading starts once wait's
  // request is out (PeerWaitBegins), or when wait returns without one.
  // first (may be empty) runs on the reading thread before the read, also
  // when there is nothing to read: work on the source that need not delay
  // the request. Both are done when ReadDuring returns.
  HRESULT ReadDuring(int32_t next, const std::function<HRESULT()>& wait, const std::function<void()>& first = {});

  // The message read ahead, when its identity is id; otherwise (a null id
  // included) nothing, and what was read is dropped.
  RefPtr<IMigrationMessage> Take(const BYTE* id, uint32_t length);
  // The translation of message, when it is the one Take handed out last:
  // true, with its MIME text and result, once.
  bool TakeTranslation(IMigrationMessage* message, RefPtr<IStream>* mime, HRESULT* translated);

 private:
  // On the reading thread.
  void Read(int32_t next);
  void ReaderLoop(const char16_t* context);
  void StopReader();
  void DropRead();

  bool active_ = false;
  Source source_;
  RefPtr<IMigrationMessageIterator> walk_;
  int32_t position_ = 0;  // of walk_, 1 for its first message; 0 before Reset
  bool walk_ended_ = false;
  // What was read: the message at read_position_, its identity and its
  // translation.
  int32_t read_position_ = 0;
  std::string read_id_;
  RefPtr<IMigrationMessage> message_;
  RefPtr<IStream> mime_;
  HRESULT translated_ = S_OK;
  // The message Take handed out, whose translation is still held: kept
  // alive, so that no other message can come to have its address.
  RefPtr<IMigrationMessage> taken_;

  // The reading thread, kept for the folder. It reads only between a
  // ReadDuring's hand-over and its wait for the end of the read: the two
  // threads never run inside the source at once.
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  int32_t asked_ = 0;  // the position to read; 0: nothing asked
  const std::function<void()>* first_ = nullptr;  // to run before the read
  bool reading_ = false;
  bool stop_ = false;
};
