/*
 * Compares two verb texts; a null on either side is no match.
 */
#include "vorlix/http/http_verbs.h"

#include "platform/wide_text.h"

bool HttpVerbIs(const char16_t* verb, const char16_t* known) {
  return verb != nullptr && known != nullptr && WideCompare(verb, known) == 0;
}
