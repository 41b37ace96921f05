// Marks the entry points the shared library exports; everything else is
// hidden (-fvisibility=hidden).
#pragma once

#define VX_EXPORT __attribute__((visibility("default")))
