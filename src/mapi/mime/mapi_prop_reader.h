// Reads the converter's properties from message-store objects: small values
// through GetProps, bodies and attachment data through property streams.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"

// A string property as UTF-8; false when missing or unreadable.
bool GetStringProp(IMAPIProp* prop, ULONG tag, std::string* utf8);
bool GetLongProp(IMAPIProp* prop, ULONG tag, LONG* value);
bool GetBoolProp(IMAPIProp* prop, ULONG tag, bool* value);
bool GetTimeProp(IMAPIProp* prop, ULONG tag, int64_t* filetime);
bool GetBinaryProp(IMAPIProp* prop, ULONG tag, std::string* bytes);
// The bytes a stream of the property reads (UTF-16LE for PT_UNICODE).
HRESULT ReadPropStream(IMAPIProp* prop, ULONG tag, std::string* bytes);
// The same bytes handed to chunk piece by piece, after sized has been told
// how many there are: a large value is copied once, where it goes.
HRESULT ReadPropStreamChunks(IMAPIProp* prop, ULONG tag, const std::function<void(uint64_t size)>& sized,
                             const std::function<void(const char* data, uint32_t size)>& chunk);
// A text body read through its stream, as UTF-8; false when missing.
bool ReadUnicodeStream(IMAPIProp* prop, ULONG tag, std::string* utf8);
// The string-named properties of the PS_INTERNET_HEADERS set: (name, value).
HRESULT ReadInternetHeaders(IMAPIProp* prop, std::vector<std::pair<std::string, std::string>>* headers);
// The rows of a table with the columns.
HRESULT QueryAllRows(IMAPITable* table, std::vector<ULONG> columns, LPSRowSet* rows);
