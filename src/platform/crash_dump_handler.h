// Writes crash dumps on a thread of its own while the faulting thread waits,
// names each dump by a new random GUID ("<folder>/<guid>.dmp") and reports
// it through the owner's callbacks. Everything a dump needs is allocated up
// front: a request allocates nothing and takes no ordinary lock, so it can be
// made from a signal handler. The faulting thread waits for a limited time
// only: a dump thread that hangs must not keep a crashing process alive.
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
  // False as well when the request was not served within the request wait
  // (queuing behind other requests included); the handler thread is then
  // taken as hung and every later request answers false at once.
  bool WriteDumpForException(ExceptionPointers* pointers);
  // How long one request waits in all (kCrashReportWaitMilliseconds unless
  // changed).
  void SetRequestWaitMilliseconds(uint32_t milliseconds);

  bool HasHandlerThread() const;
  uint32_t handler_thread_id() const;
  const char* dump_folder() const;
  // The name the next dump gets; empty when no random id could be made.
  const char* next_dump_id() const;
  const char* next_dump_path() const;

 private:
  struct State;

  bool WriteDumpOnHandlerThread(ExceptionPointers* pointers);
  static void* HandlerThreadProc(void* state);
  static bool WriteDumpWithException(State* state, uint32_t requesting_thread_id, ExceptionPointers* pointers);
  static bool WriteMinidump(State* state, uint32_t requesting_thread_id, ExceptionPointers* pointers);
  void UpdateNextDumpId();

  State* state_;
};
