// The line that tells the administrator of one item a folder listed and the
// run could not migrate: on the console, in the output log and in the trace.
#pragma once

#include <string>

#include "migration/engine/migration_source_i.h"
#include "platform/hresult.h"

// "Failure: <noun> '<name>' of folder <folder> for store=<store> Error:
// <code>", or "<noun> with id <id>" where the item has no name; the item's,
// the folder's and the store's names are made printable (no control
// character, line or paragraph separator, invisible or bidirectional
// character of them reaches a terminal or a log line).
std::u16string FailedItemLine(const char16_t* noun, const char16_t* name, const char16_t* id, const char16_t* folder,
                              const char16_t* store, HRESULT result);

// What a size refusal says: "<size> bytes, the limit is <limit> bytes" ("<size>
// bytes as MIME, ..." for a converted message), "it holds more than the
// limit of <limit> bytes" when only the limit is known, empty when neither.
std::u16string SizeRefusalText(const MessageSizeRefusal& refusal);

// "Failure: <noun> '<name>' of folder <folder> for store=<store> is too
// large: <SizeRefusalText>. Error: <code>"; FailedItemLine when the refusal
// says nothing.
std::u16string TooLargeItemLine(const char16_t* noun, const char16_t* name, const char16_t* id,
                                const char16_t* folder, const char16_t* store, const MessageSizeRefusal& refusal,
                                HRESULT result);

// "Failure: <subject>: <the cause in words>." where the cause is known in
// words, else "Failure: <subject> could not be read. Error: <code>": the
// line that names a folder the run could not open.
std::u16string UnreadFolderLine(const std::u16string& subject, HRESULT result);

// "Warning: <noun> '<name>' of folder <folder> for store=<store>: one changed
// bit of its data in the file was set back from its checksum before it was
// read.": the line that names an item read from repaired data, so that no
// repair passes unseen; the name is made printable.
std::u16string RepairedItemLine(const char16_t* noun, const char16_t* name, const char16_t* id,
                                const char16_t* folder, const char16_t* store);

// Traces the line under function and tells it to the output writer.
void TellFailedItem(const char* function, unsigned category, const std::u16string& line);
