// Trace levels and categories: one bit each.
#pragma once

// Levels. Level 0 passes every level mask ("always").
constexpr unsigned TRACE_LEVEL_ALWAYS = 0;
// TraceV compares for equality with this value before flushing the file, so a level combined with
// another bit loses the flush and prints as "?".
constexpr unsigned TRACE_LEVEL_FATAL = 1;
// Breaks into an attached debugger only if morva_break_on_level_error is set as well; a fatal line
// doesn't need that flag.
constexpr unsigned TRACE_LEVEL_ERROR = 2;
constexpr unsigned TRACE_LEVEL_WARNING = 4;
constexpr unsigned TRACE_LEVEL_INFO = 8;
constexpr unsigned TRACE_LEVEL_VERBOSE = 16;
constexpr unsigned TRACE_LEVEL_MORE_VERBOSE = 32;
constexpr unsigned TRACE_LEVEL_PERF = 64;
constexpr unsigned TRACE_LEVEL_SECURE = 128;

// Categories. Category 0 never traces.
constexpr unsigned TRACE_CAT_GENERIC = 0x1;
// The bit's position indexes kCategoryNames and level_masks: 0x2 is bit 1, "Store". Moving a bit
// changes the printed name and the registry value its level mask is read from.
constexpr unsigned TRACE_CAT_STORE = 0x2;
constexpr unsigned TRACE_CAT_TRANSPORT = 0x4;
constexpr unsigned TRACE_CAT_NETWORK = 0x8;
constexpr unsigned TRACE_CAT_AUTH = 0x10;
constexpr unsigned TRACE_CAT_XML = 0x20;
constexpr unsigned TRACE_CAT_INSTALL = 0x40;
constexpr unsigned TRACE_CAT_SYNC = 0x80;
constexpr unsigned TRACE_CAT_CALENDAR = 0x100;
constexpr unsigned TRACE_CAT_PARSER = 0x200;
constexpr unsigned TRACE_CAT_TASK_SYSTEM = 0x400;
constexpr unsigned TRACE_CAT_FREE_BUSY = 0x800;
constexpr unsigned TRACE_CAT_NO_ASSERT = 0x1000;
constexpr unsigned TRACE_CAT_ADDRESS_BOOK = 0x2000;
constexpr unsigned TRACE_CAT_CONTACT = 0x4000;
constexpr unsigned TRACE_CAT_UI = 0x8000;
constexpr unsigned TRACE_CAT_MIGRATION = 0x10000;
constexpr unsigned TRACE_CAT_CONTINUITY = 0x20000;
constexpr unsigned TRACE_CAT_2WAY_CALENDAR = 0x40000;
constexpr unsigned TRACE_CAT_EMAIL = 0x80000;
constexpr unsigned TRACE_CAT_SHUTDOWN = 0x100000;
constexpr unsigned TRACE_CAT_USAGE_STATS = 0x200000;
constexpr unsigned TRACE_CAT_TASK = 0x400000;
constexpr unsigned TRACE_CAT_SQL = 0x800000;
constexpr unsigned TRACE_CAT_JSON = 0x1000000;
constexpr unsigned TRACE_CAT_GROUPS = 0x2000000;
// Bit 29; bits 26 to 28 are named "Unknown" in kCategoryNames, so a category added there needs its
// own name.
constexpr unsigned TRACE_CAT_PASSWORD_SYNC = 0x20000000;
constexpr unsigned TRACE_CAT_MO_DBG = 0x40000000;
// Bit 31, the last index of the 32-entry tables.
constexpr unsigned TRACE_CAT_QUERY_INTERFACE = 0x80000000;
