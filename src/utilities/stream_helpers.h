// Moving bytes and text in and out of memory streams.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/memory_stream.h"

// A new stream holding a copy of the bytes, positioned at its start.
HRESULT GetStreamFromBytes(const BYTE* bytes, uint32_t count, MemoryStream** out);

// The whole stream from its start in a new array (free with delete[]). With
// add_wide_terminator two zero bytes follow the data. A max_bytes other than
// 0 caps the array's length (terminator included) and sets truncated.
HRESULT GetBytesFromStream(MemoryStream* stream, uint32_t max_bytes, bool add_wide_terminator, BYTE** bytes,
                           uint32_t* size, bool* truncated);

// The stream's memory, locked in the holder, and the stream's size.
// 0x80070216 (size 0xFFFFFFFF, memory still locked) for 4 GB or more.
HRESULT LockHGlobalStream(MemoryStream* stream, ScopedGlobalLock* lock, uint32_t* size);

// The whole stream from its start as text in the given code page.
HRESULT GetStringFromEncodedStream(MemoryStream* stream, unsigned code_page, char16_t** out);
// The same for UTF-8.
HRESULT GetStringFromStream(MemoryStream* stream, char16_t** out);
// A peer's answer as the text that may be kept with a failed item: its first
// bytes as UTF-8, redacted and cut (RedactPeerText, kPeerStoredMaxChars),
// with the answer's full size noted when more came; a null stream gives the
// empty text.
HRESULT GetPeerTextFromStream(MemoryStream* stream, char16_t** out);

// The UTF-8 text and its zero byte in a new stream, positioned at its start.
HRESULT GetStreamFromString(const char16_t* text, MemoryStream** out);
// Writes the UTF-8 text and its zero byte at the stream's position.
HRESULT AppendStringToStream(const char16_t* text, MemoryStream* stream);

// The whole file followed by one zero byte in a new stream.
HRESULT LoadFileToIStream(const char16_t* path, MemoryStream** out);
