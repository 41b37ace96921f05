// The mailbox document of the mapistore tool, read from and written to JSON.
//
//   {"store": {"properties": [...]},          the store object's properties
//    "default_folders": true,                 Inbox, Calendar ... below "Top
//                                             of Information Store", their
//                                             ids on the store and Inbox
//    "properties": [...], "messages": [...],  the root folder's own
//    "associated": [...], "folders": [...]}
//   folder:     {"name": "Inbox", "properties": [...], "messages": [...],
//                "associated": [...], "folders": [...]}
//   message:    {"properties": [...], "recipients": [{"properties": [...]}],
//                "attachments": [attachment...]}
//               or {"eml": "relative/path.eml", "properties": [...]}: the
//                message converted from that MIME file, then the listed
//                properties set over it (a message class, flags ...)
//   attachment: {"properties": [...]} plus at most one of
//               "file": "relative/path" (PR_ATTACH_DATA_BIN from that file)
//               "embedded": message      (PR_ATTACH_DATA_OBJ)
//   property:   {"tag": "0x0037001F", "value": ...}
//               {"guid": "{...}", "lid": 34049, "type": "PT_LONG", "value": ...}
//               {"guid": "{...}", "name": "Keywords", "type": "PT_MV_UNICODE", "value": [...]}
// Values: integers for PT_I2, PT_LONG, PT_I8 and PT_CURRENCY; true/false for
// PT_BOOLEAN; numbers (or "NaN", "Infinity", "-Infinity") for PT_R4,
// PT_DOUBLE and PT_APPTIME; UTF-8 text for both string types; base64 for
// PT_BINARY; "{XXXXXXXX-...}" for PT_CLSID; "YYYY-MM-DDTHH:MM:SS[.fffffff]Z"
// (UTC, 100 ns steps) for PT_SYSTIME; an array of those for a PT_MV_ type.
// Every member is optional except a folder's name and a property's value;
// members the reader does not know are errors, so a misspelt one is never
// silently dropped. The writer omits empty members and lists a property
// list's tagged properties by id before its named ones.
#pragma once

#include <string>

#include "mailbox.h"

// Reads a document. Attachment files resolve only below base_folder (none
// are allowed when it is empty). On failure *error names the line.
HRESULT ReadMailboxJson(const std::string& text, const std::string& base_folder, Mailbox* out, std::string* error);
std::string WriteMailboxJson(const Mailbox& mailbox);

// The name of a property type ("PT_MV_UNICODE") and back (0 when unknown).
std::string PropTypeName(ULONG type);
ULONG PropTypeFromName(const std::string& name);
// FILETIME ticks as "YYYY-MM-DDTHH:MM:SS[.fffffff]Z" and back.
std::string FiletimeToText(int64_t ticks);
bool FiletimeFromText(const std::string& text, int64_t* ticks);
std::string EncodeBase64(const std::string& bytes);
// Strict: padding required, no white space, no other characters.
bool DecodeBase64(const std::string& text, std::string* bytes);
