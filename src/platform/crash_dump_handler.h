// Writes crash dumps on a thread of its own while the faulting thread waits,
// names each dump by a new random GUID ("<folder>/<guid>.dmp") and reports
// it through the owner's callbacks. Everything a dump needs is allocated up
// front: a request allocates nothing and takes no ordinary lock, so it can be
// made from a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fatal_signals.h"

// Asked before a dump is written; false stops the request.
using CrashDumpFilterCallback = bool (*)(void* context, ExceptionPointers* pointers);
// Told after the dump attempt; its answer is the request's result.
using CrashDumpWrittenCallback = bool (*)(const char* dump_folder, const char* dump_id, void* context,
                                          ExceptionPointers* pointers, bool written);

// "<folder>/<id>.dmp" into out (room bytes with the terminator); false, and
// out empty, when it does not fit. Allocates nothing.
bool ComposeDumpPath(const char* folder, const char* id, char* out, size_t room);

class CrashDumpHandler {
 public:
  CrashDumpHandler(const char* dump_folder, CrashDumpFilterCallback filter, CrashDumpWrittenCallback written,
                   void* context);
  ~CrashDumpHandler();
  CrashDumpHandler(const CrashDumpHandler&) = delete;
  CrashDumpHandler& operator=(const CrashDumpHandler&) = delete;

  // Has the handler thread write a dump of the fault (pointers may be null
  // for a dump without one) and waits for it; requests of several threads
  // are served one after another, each under a new name. Answers the
  // written-callback's result; false at once without a handler thread.
  bool WriteDumpForException(ExceptionPointers* pointers);

  bool HasHandlerThread() const;
  uint32_t handler_thread_id() const;
  const char* dump_folder() const;
  // The name the next dump gets; empty when no random id could be made.
  const char* next_dump_id() const;
  const char* next_dump_path() const;

 private:
  struct State;

  bool WriteDumpOnHandlerThread(ExceptionPointers* pointers);
  static void* HandlerThreadProc(void* handler);
  bool WriteDumpWithException(uint32_t requesting_thread_id, ExceptionPointers* pointers);
  bool WriteMinidump(uint32_t requesting_thread_id, ExceptionPointers* pointers);
  void UpdateNextDumpId();

  State* state_;
};
