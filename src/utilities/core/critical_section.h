// A lazily initialised re-entrant lock and its scope guard.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/hresult.h"
#include "platform/sync.h"

// Zero-filled memory is a valid, not yet initialised section, and the
// constructor is constant-evaluated: a section in static storage can be
// taken before any dynamic initialiser has run. The first entry initialises
// it, safely against any number of threads racing to take it first.
class CriticalSection {
 public:
  static constexpr uint32_t kNotInitialized = 0;
  static constexpr uint32_t kInitializing = 0x12AF3E90;
  static constexpr uint32_t kReady = 0xA3BC973F;

  constexpr CriticalSection() = default;
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void EnsureInitialized();
  // Entry and exit; a thread may enter a section it holds and must leave it
  // as often as it entered.
  void Enter();
  void Leave();
  // Entries made through CriticalSectionLock minus exits.
  int32_t depth() const { return depth_; }
  uint32_t state() const { return state_.load(std::memory_order_acquire); }

 private:
  friend class CriticalSectionLock;
  RecursiveLock lock_{};
  int32_t depth_ = 0;
  std::atomic<uint32_t> state_{kNotInitialized};
};

class CriticalSectionLock {
 public:
  CriticalSectionLock() = default;
  // Enters the section at once (it must not be null).
  explicit CriticalSectionLock(CriticalSection* section);
  explicit CriticalSectionLock(CriticalSection& section) : CriticalSectionLock(&section) {}
  ~CriticalSectionLock() { Unlock(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  // E_INVALIDARG for a null section; E_FAIL when this guard already holds one.
  HRESULT Lock(CriticalSection* section);
  void Unlock();
  bool IsLocked() const { return section_ != nullptr; }

 private:
  CriticalSection* section_ = nullptr;
};
