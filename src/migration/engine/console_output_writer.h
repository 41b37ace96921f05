// The output writer of console runs: each message goes to standard output
// as one write, under a lock, so messages of several threads never mix.
#pragma once

#include "migration/engine/migration_output_writer.h"

class ConsoleOutputWriter : public MigrationOutputWriter {
 public:
  // Writes to standard output; tests give another descriptor.
  explicit ConsoleOutputWriter(int fd = 1) : fd_(fd) {}
  void Write(const char16_t* text) override;

 private:
  int fd_;
  CriticalSection write_lock_;
};
