// The version a shared library of the layer carries: an ELF note (owner
// "Vorlix", type 0x5856) whose text is "major.minor.build.revision". The
// binding reads it from the file before loading the library.
#pragma once

#include <cstdint>

struct VersionNote {
  uint32_t name_size;
  uint32_t text_size;
  uint32_t type;
  char name[8];
  char text[32];
};

constexpr uint32_t kVersionNoteType = 0x5856;

#define VX_VERSION_NOTE(version_text)                                                         \
  extern "C" __attribute__((section(".note.vorlix.version"), used, aligned(4)))              \
  const VersionNote vx_version_note = {8, 32, kVersionNoteType, "Vorlix", version_text}
