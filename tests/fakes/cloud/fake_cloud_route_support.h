// What the fake's API routes share to read requests and word answers: the
// user a token acts for, text and time forms, compact JSON, JSON answers and
// base64url.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.h"

namespace Json {
class Value;
}  // namespace Json

namespace fake_cloud {

// Whether a route pattern matches the raw path: equal, or a prefix of it
// when the pattern ends in "*".
bool PatternMatches(const std::string& pattern, const std::string& path);

// The text with ASCII letters in lower case (addresses and ids compare so).
std::string Lower(std::string text);
// The UTC time of the seconds since 1970 as "YYYY-MM-DDTHH:MM:SS.000Z".
std::string Rfc3339(int64_t seconds);
// The HTTP date of the seconds since 1970 ("Tue, 15 Dec 2026 02:30:57 GMT").
std::string HttpDate(int64_t seconds);

// The value as JSON text without whitespace, members sorted by name.
std::string WriteCompactJson(const Json::Value& value);
// Reads the text; false when it is not JSON or not an object.
bool ParseJsonObject(const std::string& text, Json::Value* value);
// The value as a JSON answer ("application/json; charset=UTF-8").
Response JsonAnswer(int status, const Json::Value& value);
// The services' error answer {"error":{"code":<status>,"message":...}}.
Response ErrorAnswer(int status, const std::string& message);

// The one of the users whom the request's token was granted for, with the
// scope; else false with the refusal to send: the token endpoint's own
// refusal for a missing or bad token, 403 "Forbidden" for a good token of a
// user not among them or without the scope.
bool ResolveTokenUser(const FakeCloud& cloud, const std::vector<std::string>& users, const std::string& scope,
                      const Request& request, std::string* user, Response* refusal);

// Decodes base64url; false for any character outside its alphabet or a
// length no encoding gives. With padding allowed, "=" may close a text whose
// length is a multiple of four (only where padding belongs); without, "="
// is refused like any other character.
bool Base64urlDecode(std::string text, bool padding_allowed, std::string* bytes);

}  // namespace fake_cloud
