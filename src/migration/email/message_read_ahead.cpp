/*
 * Holds at most one message of a folder read and translated in advance, by a second thread that
 * works only inside ReadDuring. Begin arms it with a source. Each ReadDuring hands a position to
 * the reader through the fields under lock_, runs the caller's wait, and blocks until the reader
 * clears reading_. Take then moves the message out by identity, and TakeTranslation afterwards
 * gives its text. The walk and the results are used without the lock, because the caller does not
 * touch them while reading_ is set.
 */
#include "migration/email/message_read_ahead.h"

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "utilities/core/crash_reporter.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/peer_wait.h"

void MessageReadAhead::Begin(Source source) {
  End();
  source_ = std::move(source);
  active_ = static_cast<bool>(source_.new_walk) && static_cast<bool>(source_.translate);
}

void MessageReadAhead::End() {
  StopReader();
  DropRead();
  walk_.Release();
  position_ = 0;
  walk_ended_ = false;
  active_ = false;
  source_ = Source{};
}

void MessageReadAhead::DropRead() {
  read_position_ = 0;
  read_id_.clear();
  message_.Release();
  mime_.Release();
  translated_ = S_OK;
  taken_.Release();
}

HRESULT MessageReadAhead::ReadDuring(int32_t next, const std::function<HRESULT()>& wait,
                                     const std::function<void()>& first) {
  // A position is read again only if its message was dropped, and the walk never goes back. With
  // message 5 held, read_position_ and position_ are both 5, so asking for 5 again keeps it. After
  // a drop read_position_ is 0, so 5 is read again but 4 is refused.
  const bool reads = active_ && !walk_ended_ && next > read_position_ && next >= position_;
  if (reads) DropRead();
  if ((reads || first) && !reader_.joinable()) {
    try {
      reader_ = std::thread(&MessageReadAhead::ReaderLoop, this, CurrentTraceContext());
    } catch (const std::system_error&) {
      // No thread to be had: each message is read when its turn comes.
      active_ = false;
    }
  }
  if (!reader_.joinable() || (!reads && !first)) {
    if (first) first();
    return wait();
  }
  // The reader is asked once the upload's request is out, so that it reads
  // while this thread sleeps on the service.
  HRESULT result;
  {
    ScopedPeerWait during([this, next, reads, &first] {
      {
        std::lock_guard<std::mutex> guard(lock_);
        asked_ = reads ? next : 0;
        first_ = first ? &first : nullptr;
        reading_ = true;
      }
      changed_.notify_all();
    });
    result = wait();
    during.HandOverNow();
  }
  std::unique_lock<std::mutex> guard(lock_);
  // Without this wait the caller could enter the source while the reader is still in it, and
  // first_'s target could go out of scope while running.
  changed_.wait(guard, [this] { return !reading_; });
  return result;
}

void MessageReadAhead::ReaderLoop(const char16_t* context) {
  ScopedSeTranslator translator;
  TraceContextScope scope(context);
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    changed_.wait(guard, [this] { return stop_ || reading_; });
    if (stop_) return;
    const int32_t next = asked_;
    const std::function<void()>* first = first_;
    asked_ = 0;
    first_ = nullptr;
    // The work runs unlocked; reading_ stays true until it is done, and that is what holds
    // ReadDuring back.
    guard.unlock();
    if (first != nullptr) (*first)();
    if (next != 0) Read(next);
    guard.lock();
    reading_ = false;
    changed_.notify_all();
  }
}

void MessageReadAhead::StopReader() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
  stop_ = false;
}

MessageReadAhead::~MessageReadAhead() { StopReader(); }

void MessageReadAhead::Read(int32_t next) {
  // A walk left at position 3 and asked for 5 makes two MoveNext calls; a new walk starts at 1
  // after Reset.
  bool has_current = position_ > 0;
  if (!walk_) {
    if (FAILED(source_.new_walk(walk_.Receive())) || !walk_ || FAILED(walk_->Reset(&has_current))) {
      walk_.Release();
      walk_ended_ = true;
      return;
    }
    position_ = 1;
  }
  while (has_current && position_ < next) {
    if (FAILED(walk_->MoveNext(&has_current))) has_current = false;
    ++position_;
  }
  if (!has_current) {
    walk_ended_ = true;
    return;
  }
  bool found = false;
  uint64_t size = 0;
  if (FAILED(walk_->GetCurrentDeclaredSize(&found, &size)) || !found || size > kMostBytes) return;
  const BYTE* id = nullptr;
  uint32_t length = 0;
  if (FAILED(walk_->GetCurrentId(&id, &length)) || id == nullptr || length == 0) return;
  RefPtr<IMigrationMessage> message;
  // Opened as the uploader opens it: writable, so that it can be stamped.
  if (walk_->GetCurrent(false, message.Receive()) != S_OK || !message) return;
  RefPtr<IStream> mime;
  const HRESULT translated = source_.translate(message.get(), mime.Receive());
  read_position_ = next;
  read_id_.assign(reinterpret_cast<const char*>(id), length);
  message_ = std::move(message);
  mime_ = std::move(mime);
  translated_ = translated;
}

RefPtr<IMigrationMessage> MessageReadAhead::Take(const BYTE* id, uint32_t length) {
  RefPtr<IMigrationMessage> taken;
  if (message_ && id != nullptr && read_id_ == std::string_view(reinterpret_cast<const char*>(id), length)) {
    taken = std::move(message_);
    taken_.Assign(taken.get());
  } else {
    DropRead();
  }
  return taken;
}

bool MessageReadAhead::TakeTranslation(IMigrationMessage* message, RefPtr<IStream>* mime, HRESULT* translated) {
  // The null test is needed because taken_ is null too when nothing was handed out, and a null
  // message would match it.
  if (message == nullptr || message != taken_.get()) return false;
  *mime = std::move(mime_);
  *translated = translated_;
  DropRead();
  return true;
}
