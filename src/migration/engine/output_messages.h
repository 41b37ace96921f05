// The table of the 88 numbered output messages (ids 1 to 88) that tell the
// administrator about a run.
#pragma once

constexpr unsigned kOutputMessageTableSize = 90;
constexpr unsigned kFirstOutputMessageId = 1;
constexpr unsigned kLastOutputMessageId = 88;
// The message that is its argument alone ("%s").
constexpr unsigned kOutputMessageText = 47;

// The message's format text, or null for an id outside 1..88.
const char16_t* GetOutputMessageText(unsigned id);
