/*
 * Checks that reference counts and descriptor ownership end at the right moment. A flag set by a
 * destructor shows when a counted object dies, and fcntl shows whether a pipe end is still open.
 * Ownership moves from a scoped handle into a shared one, whose last reference closes the
 * descriptor.
 */
#include "utilities/core/holders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/ref_counted.h"
#include "utilities/core/shared_file_handle.h"

namespace {

class Probe : public RefCounted {
 public:
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { *destroyed_ = true; }

 private:
  // Points at the test's own flag, which must outlive the probe.
  bool* destroyed_;
};

TEST(RefCounted, CreatorsReleaseDestroysAndReturnsZero) {
  bool destroyed = false;
  auto* probe = new Probe(&destroyed);
  EXPECT_EQ(probe->GetRefCount(), 1);
  EXPECT_EQ(probe->AddRef(), 2);
  EXPECT_EQ(probe->Release(), 1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(probe->Release(), 0);
  EXPECT_TRUE(destroyed);
}

TEST(RefPtr, AssignOfHeldPointerAndCopyToItself) {
  bool destroyed = false;
  RefPtr<Probe> holder(new Probe(&destroyed));
  // The count is 1 here, so dropping the old reference first would destroy the probe.
  holder.Assign(holder.get());  // new reference first, then the old one dropped
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(holder->GetRefCount(), 1);

  Probe* raw = holder.get();
  EXPECT_EQ(holder.CopyTo(nullptr), E_INVALIDARG);
  EXPECT_EQ(holder.CopyTo(holder.GetAddressOf()), S_OK);  // no reference added
  EXPECT_EQ(raw->GetRefCount(), 1);

  Probe* copy = nullptr;
  EXPECT_EQ(holder.CopyTo(&copy), S_OK);
  EXPECT_EQ(copy, raw);
  EXPECT_EQ(raw->GetRefCount(), 2);
  // Gives back the reference CopyTo added, leaving holder's as the last.
  copy->Release();
  holder.Release();
  EXPECT_FALSE(holder);
  EXPECT_TRUE(destroyed);
}

TEST(Holders, FileHandlesCloseAndShareOneDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ScopedFileHandle read_end(fds[0]);
    ScopedFileHandle write_end(fds[1]);
    RefPtr<SharedFileHandle> shared;
    ASSERT_EQ(SharedFileHandle::CreateInstance(&write_end, shared.Receive()), S_OK);
    EXPECT_FALSE(write_end.IsValid());
    ScopedFileHandle empty;
    // A non-null start value shows that the failed call writes null.
    SharedFileHandle* none = reinterpret_cast<SharedFileHandle*>(1);
    EXPECT_EQ(SharedFileHandle::CreateInstance(&empty, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    RefPtr<SharedFileHandle> second;
    second.Assign(shared.get());
    shared.Release();
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);  // still open through the second reference
  }
  // -1 means the descriptor is closed: read_end and second have left their scope.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
}

}  // namespace
