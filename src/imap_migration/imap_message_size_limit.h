// The largest message the IMAP source hands on for upload: the setting
// max_msg_size_after_conversion_in_bytes. The flag is registered by the mail
// upload controller's library; it is read here by its registered name so the
// IMAP source needs no link to that library, and a program without the flag
// gets its default.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

// The engine's code for a message that is too large to upload.
constexpr HRESULT kMessageTooLarge = MakeHresult(0x80041066);
// The flag's default.
constexpr uint32_t kDefaultMaxMessageSizeAfterConversion = 35882577;
// The flag's name.
inline constexpr char16_t kMaxMessageSizeFlagName[] = u"max_msg_size_after_conversion_in_bytes";

// The flag's value (a negative value reads as 0), or the default when the
// program has no such flag.
uint32_t MaxMessageSizeAfterConversion();
