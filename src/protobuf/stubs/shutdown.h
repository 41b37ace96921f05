// The registry of functions that ShutdownLibrary() runs, first registered
// first, to free the runtime's process-wide objects.
#pragma once

namespace vorlix::protobuf {

// Registers a function for ShutdownLibrary(). A call after the shutdown is
// ignored.
void OnShutdown(void (*function)());

// Runs every registered function once, then frees the registry. Must be
// called when no other thread uses the runtime; a second call does nothing.
void ShutdownLibrary();

}  // namespace vorlix::protobuf
