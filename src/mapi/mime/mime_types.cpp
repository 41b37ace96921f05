/*
 * Checks the syntax of a media type and picks one from a file name. The check splits the text at
 * its first slash and holds both halves to the same token rule, without asking whether the type is
 * a known one. The look-up walks a fixed table and falls back to a general type.
 */
#include "mapi/mime/mime_types.h"

#include <strings.h>

#include <cstring>

namespace {

// Printable ASCII without the separators: space, control characters, DEL and bytes from 128 up
// fail the range test.
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

struct Extension {
  const char* extension;
  const char* type;
};
constexpr Extension kExtensions[] = {
    {"txt", "text/plain"},        {"htm", "text/html"},          {"html", "text/html"},
    {"csv", "text/csv"},          {"ics", "text/calendar"},      {"vcf", "text/vcard"},
    {"xml", "application/xml"},   {"json", "application/json"},  {"pdf", "application/pdf"},
    {"zip", "application/zip"},   {"gz", "application/gzip"},    {"eml", "message/rfc822"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"png", "image/png"},
    {"gif", "image/gif"},         {"bmp", "image/bmp"},          {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},        {"tiff", "image/tiff"},        {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},         {"mp4", "video/mp4"},          {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

}  // namespace

// A second slash falls into the subtype and fails there, as "text/html; charset=utf-8" does for
// its semicolon.
bool IsValidMimeType(std::string_view type) {
  const size_t slash = type.find('/');
  return slash != std::string_view::npos && IsToken(type.substr(0, slash)) && IsToken(type.substr(slash + 1));
}

std::string MimeTypeOfFileName(std::string_view name) {
  // Only the last extension counts: "a.tar.gz" looks up "gz".
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The copy gives strcasecmp the terminated string it needs, which a view does not promise.
    const std::string extension(name.substr(dot + 1));
    for (const Extension& e : kExtensions) {
      if (strcasecmp(extension.c_str(), e.extension) == 0) return e.type;
    }
  }
  return "application/octet-stream";
}
