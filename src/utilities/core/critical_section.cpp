/*
 * Sets up the lock on first entry through a three-state atomic, then delegates to it; the guard
 * also counts its entries in depth_, which direct Enter and Leave calls leave alone.
 */
#include "utilities/core/critical_section.h"

CriticalSection::~CriticalSection() {
  if (state_.load(std::memory_order_acquire) != kNotInitialized) lock_.Destroy();
}

void CriticalSection::EnsureInitialized() {
  for (;;) {
    uint32_t expected = kNotInitialized;
    if (state_.compare_exchange_strong(expected, kInitializing, std::memory_order_acq_rel)) {
      lock_.Initialize();
      depth_ = 0;
      state_.exchange(kReady, std::memory_order_acq_rel);
      return;
    }
    // The failed exchange put the state it found into expected: kReady ends the loop, while
    // kInitializing means another thread is still at work, so yield and look again.
    if (expected != kInitializing) return;
    SleepMilliseconds(0);
  }
}

void CriticalSection::Enter() {
  EnsureInitialized();
  lock_.Enter();
}

void CriticalSection::Leave() { lock_.Leave(); }

CriticalSectionLock::CriticalSectionLock(CriticalSection* section) {
  section->Enter();
  ++section->depth_;
  section_ = section;
}

HRESULT CriticalSectionLock::Lock(CriticalSection* section) {
  if (section == nullptr) return E_INVALIDARG;
  if (section_ != nullptr) return E_FAIL;
  section->Enter();
  ++section->depth_;
  section_ = section;
  return S_OK;
}

void CriticalSectionLock::Unlock() {
  if (section_ == nullptr) return;
  // Lowered before leaving, since depth_ is guarded by the lock itself.
  --section_->depth_;
  section_->Leave();
  section_ = nullptr;
}
