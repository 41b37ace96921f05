/*
 * Passes ready or printf-formatted lines to one process-wide callback, held in an atomic pointer
 * so that installing a sink needs no lock.
 */
#include "mapi/exports/mapi_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "mapi/exports/mapi_export.h"
#include "mapi/exports/mapi_trace_line.h"

namespace {
std::atomic<MapiTraceSink> g_sink{nullptr};
}

extern "C" VX_EXPORT void MAPISetTraceSink(MapiTraceSink sink) { g_sink.store(sink); }

void MapiTraceLine(const char* line) {
  const MapiTraceSink sink = g_sink.load();
  if (sink != nullptr && line != nullptr) sink(line);
}

void MapiTrace(const char* format, ...) {
  const MapiTraceSink sink = g_sink.load();
  if (sink == nullptr) return;
  // A longer line is cut to 511 characters and its null.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  sink(line);
}
