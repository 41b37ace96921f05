// Reads the converter's properties from message-store objects: small values
// through GetProps, bodies and attachment data through property streams.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"

// Values of one object read with one GetProps call, for a reader that asks
// for many of them in a row; each Get*Prop below then answers as it would
// asking the object for the one value. Where the object refuses the call
// as a whole, the values are asked for one at a time.
class PropReads {
 public:
  PropReads(IMAPIProp* prop, std::vector<ULONG> tags);
  ~PropReads();
  PropReads(const PropReads&) = delete;
  PropReads& operator=(const PropReads&) = delete;
  IMAPIProp* object() const { return prop_; }
  // The value of tag (one of those read): S_OK with *value, else the code
  // the object gives for it.
  HRESULT Find(ULONG tag, const SPropValue** value) const;

 private:
  IMAPIProp* prop_;
  std::vector<ULONG> tags_;
  LPSPropValue values_ = nullptr;
  HRESULT hr_ = S_OK;
  mutable bool refusal_told_ = false;
  // Values asked for one at a time, freed with the reads.
  mutable std::vector<LPSPropValue> single_;
};

// A string property as UTF-8; false when missing or unreadable.
bool GetStringProp(const PropReads& reads, ULONG tag, std::string* utf8);
bool GetLongProp(const PropReads& reads, ULONG tag, LONG* value);
bool GetBoolProp(const PropReads& reads, ULONG tag, bool* value);
bool GetTimeProp(const PropReads& reads, ULONG tag, int64_t* filetime);
bool GetBinaryProp(const PropReads& reads, ULONG tag, std::string* bytes);
// The same, of one value.
bool GetStringProp(IMAPIProp* prop, ULONG tag, std::string* utf8);
bool GetLongProp(IMAPIProp* prop, ULONG tag, LONG* value);
bool GetBoolProp(IMAPIProp* prop, ULONG tag, bool* value);
bool GetTimeProp(IMAPIProp* prop, ULONG tag, int64_t* filetime);
bool GetBinaryProp(IMAPIProp* prop, ULONG tag, std::string* bytes);
// The bytes a stream of the property reads (UTF-16LE for PT_UNICODE): the
// stream's own memory where it is one block, else a copy.
HRESULT ReadPropStream(IMAPIProp* prop, ULONG tag, std::string* bytes);
// A text body read through its stream, as UTF-8; false when missing.
bool ReadUnicodeStream(IMAPIProp* prop, ULONG tag, std::string* utf8);
// The string-named properties of the PS_INTERNET_HEADERS set: (name, value).
HRESULT ReadInternetHeaders(IMAPIProp* prop, std::vector<std::pair<std::string, std::string>>* headers);
// The rows of a table with the columns.
HRESULT QueryAllRows(IMAPITable* table, std::vector<ULONG> columns, LPSRowSet* rows);
