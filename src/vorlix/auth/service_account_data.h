// The service account's JSON key file on the JSON mapping. Every text is
// overwritten with zeros before it is freed: the file carries the private key.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/json_parser.h"

struct ServiceAccountJsonKey {
  CountedStringW private_key_id;
  CountedStringW private_key;
  CountedStringW client_email;
  CountedStringW client_id;
  CountedStringW project_id;
  CountedStringW type;

  ServiceAccountJsonKey() = default;
  ~ServiceAccountJsonKey();
  ServiceAccountJsonKey(const ServiceAccountJsonKey&) = delete;
  ServiceAccountJsonKey& operator=(const ServiceAccountJsonKey&) = delete;

  static const JsonParsingTable* JsonMemberTable();
  // Requires "private_key_id", "private_key", "client_email", "client_id"
  // and "type" (E_FAIL otherwise); "project_id" may be missing.
  HRESULT ParseAll();
};

// Zeroes the text's characters, then frees it.
void WipeCountedString(CountedStringW& text);
