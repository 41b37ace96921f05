// A seekable stream over a growable block of memory, shared by counted
// references: the documents, request bodies and responses that travel between
// components. The memory is freed with the stream.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"
#include "platform/ref_counted.h"

// Results of stream operations.
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHresult(0x80030005);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeHresult(0x80030008);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHresult(0x80030009);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHresult(0x80030070);
constexpr HRESULT STG_E_INVALIDFLAG = MakeHresult(0x800300FF);

// Seek origins.
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

// Stat flags: memory streams have no name, so both give the same answer.
constexpr uint32_t STATFLAG_DEFAULT = 0;
constexpr uint32_t STATFLAG_NONAME = 1;

constexpr uint32_t STGTY_STREAM = 2;

struct StreamStat {
  uint32_t type;  // STGTY_STREAM
  uint64_t size;  // bytes
};

class MemoryStream : public RefCounted {
 public:
  // The largest size a memory stream takes.
  static constexpr uint64_t kMaxSize = 0xFFFFFFFFu;

  // A new empty stream positioned at 0.
  static HRESULT CreateInstance(MemoryStream** out);

  // Copies up to count bytes from the position and moves past them; fewer
  // (S_OK) at the end. bytes_read may be null.
  virtual HRESULT Read(void* buffer, uint32_t count, uint32_t* bytes_read);
  // Writes at the position and moves past the bytes, growing the stream;
  // a gap left by seeking past the end reads as zeros. bytes_written may be null.
  virtual HRESULT Write(const void* data, uint32_t count, uint32_t* bytes_written);
  // Writes the bytes as Write does. A stream still empty and unlocked takes
  // the string's memory as its own instead of copying it: a whole document
  // handed over once is then held once.
  virtual HRESULT WriteOwned(std::string bytes);
  // The other way: a stream positioned at 0, unlocked, whose bytes are one
  // block hands that memory over as *bytes (the stream is then empty)
  // instead of copying it out. Else STG_E_INVALIDFUNCTION and no change.
  virtual HRESULT TakeOwned(std::string* bytes);
  // Moves the position relative to the origin; before 0 is
  // STG_E_INVALIDFUNCTION. Past the end is allowed. new_position may be null.
  virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* new_position);
  virtual HRESULT Stat(StreamStat* stat, uint32_t flags);
  // Cuts or extends (with zeros) the stream; the position does not move.
  virtual HRESULT SetSize(uint64_t size);
  // Copies up to count bytes from this stream's position to the target's
  // position, moving both. Either count out may be null.
  virtual HRESULT CopyTo(MemoryStream* target, uint64_t count, uint64_t* bytes_read, uint64_t* bytes_written);
  // Makes what was written durable where the stream has a backing object
  // (property streams); a memory stream has nothing to do.
  virtual HRESULT Commit(uint32_t /*flags*/) { return S_OK; }

  // Direct access to the stream's bytes (size bytes at data), as for locked
  // global memory. While locked, operations that would move the memory fail
  // with STG_E_ACCESSDENIED; writes within the reserved room still work. A
  // stream whose bytes are not one block refuses.
  virtual HRESULT LockMemory(BYTE** data, uint64_t* size);
  void UnlockMemory();

  // Makes room for size bytes without changing the stream's size or
  // position: writes up to that much then move no bytes already written.
  HRESULT Reserve(uint64_t size);

  uint64_t GetSize() const { return size_; }
  uint64_t GetPosition() const { return position_; }

 protected:
  MemoryStream() = default;

  // Shared with streams that keep their bytes elsewhere: Seek, Stat and the
  // getters work on these alone.
  uint64_t size_ = 0;
  uint64_t position_ = 0;

 private:
  // Makes room for size bytes; the bytes past the old size are zero.
  HRESULT EnsureSize(uint64_t size);

  std::string memory_;  // its size is the reserved room
  uint32_t lock_count_ = 0;
};

// The lock of a stream's memory, undone when the holder goes (and a
// reference on the stream while it is held).
class ScopedGlobalLock {
 public:
  ScopedGlobalLock() = default;
  ~ScopedGlobalLock() { Unlock(); }
  ScopedGlobalLock(const ScopedGlobalLock&) = delete;
  ScopedGlobalLock& operator=(const ScopedGlobalLock&) = delete;

  // Unlocks what is held, then locks the stream's memory.
  HRESULT Lock(MemoryStream* stream, uint64_t* size);
  void Unlock();
  BYTE* get() const { return data_; }
  bool IsLocked() const { return stream_ != nullptr; }

 private:
  MemoryStream* stream_ = nullptr;
  BYTE* data_ = nullptr;
};
