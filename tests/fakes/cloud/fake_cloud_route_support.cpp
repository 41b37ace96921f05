/*
 * Small helpers shared by the fake's routes: path patterns, dates, JSON replies, token lookup and
 * base64url. They keep no changing state, and failures come back as false or as a ready error
 * reply.
 */
#include "fakes/cloud/fake_cloud_route_support.h"

#include <json/json.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace fake_cloud {

bool PatternMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') {
    // Everything before the star must open the path, and a shorter path does not match:
    // "/v1/people*" takes "/v1/people" but not "/v1/peo".
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == path;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Rfc3339(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm fields {};
  gmtime_r(&t, &fields);
  char text[80];
  // tm_year counts from 1900 and tm_mon from 0, so 0 seconds gives "1970-01-01T00:00:00.000Z".
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.000Z", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

std::string HttpDate(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm fields {};
  gmtime_r(&t, &fields);
  char text[40];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &fields);
  return text;
}

std::string WriteCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool ParseJsonObject(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  std::string errors;
  // An array or a bare number parses but is still refused; *value may then hold it, so use it only
  // after true.
  return Json::parseFromStream(builder, in, value, &errors) && value->isObject();
}

Response JsonAnswer(int status, const Json::Value& value) {
  Response response = Response::Status(status, WriteCompactJson(value));
  response.WithHeader("Content-Type", "application/json; charset=UTF-8");
  return response;
}

Response ErrorAnswer(int status, const std::string& message) {
  Json::Value error;
  error["error"]["code"] = status;
  error["error"]["message"] = message;
  return JsonAnswer(status, error);
}

bool ResolveTokenUser(const FakeCloud& cloud, const std::vector<std::string>& users, const std::string& scope,
                      const Request& request, std::string* user, Response* refusal) {
  for (const std::string& candidate : users) {
    Response ignored;
    // The first listed user whom the cloud accepts wins; refusals for the others are dropped.
    if (cloud.CheckAccess(request, candidate, scope, &ignored)) {
      *user = candidate;
      return true;
    }
  }
  // Asked once more without user or scope so that the cloud fills in the refusal; if that check
  // passes there is none, and a 403 is made here.
  if (cloud.CheckAccess(request, "", "", refusal)) *refusal = ErrorAnswer(403, "Forbidden");
  return false;
}

bool Base64urlDecode(std::string text, bool padding_allowed, std::string* bytes) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  bytes->clear();
  // Strips at most two "=", and only from a text whose length is a multiple of four; any left over
  // fails the alphabet search.
  if (padding_allowed && !text.empty() && text.size() % 4 == 0) {
    while (!text.empty() && text.back() == '=' && text.size() % 4 != 2) text.pop_back();
  }
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) return false;
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    // "Zg" gives 25 and 32, twelve bits in all: the upper eight make 102, "f", and four stay
    // behind. Older bits shifted out of the buffer have already been written.
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bits < 6;  // one character left over (six bits) is no encoding's end
}

}  // namespace fake_cloud
