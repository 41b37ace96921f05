/*
 * Translates between the JSON form of a mailbox and the Mailbox tree, in both directions.
 * ReadMailboxJson parses the text with JsonCpp and passes the values to DocumentReader, which
 * checks members, types and ranges, loads files the document refers to and reports the first error
 * with its line. WriteMailboxJson walks the tree and writes the same member names back. The scalar
 * readers and writers come in pairs, such as FiletimeToText with FiletimeFromText and ReadScalar
 * with ScalarToJson, so a change to one side needs the matching change to the other.
 */
#include "mailbox_json.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

#include "attachment_file.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/objects/prop_object.h"
#include "platform/system_time.h"

namespace {

struct TypeName {
  ULONG type;
  const char* name;
};
// Names must begin with "PT_", because the multi-valued name is made by skipping three characters.
// A type without an entry here has no name in the document.
constexpr TypeName kTypeNames[] = {
    {PT_I2, "PT_I2"},           {PT_LONG, "PT_LONG"},         {PT_R4, "PT_R4"},
    {PT_DOUBLE, "PT_DOUBLE"},   {PT_CURRENCY, "PT_CURRENCY"}, {PT_APPTIME, "PT_APPTIME"},
    {PT_BOOLEAN, "PT_BOOLEAN"}, {PT_I8, "PT_I8"},             {PT_STRING8, "PT_STRING8"},
    {PT_UNICODE, "PT_UNICODE"}, {PT_SYSTIME, "PT_SYSTIME"},   {PT_CLSID, "PT_CLSID"},
    {PT_BINARY, "PT_BINARY"},
};

constexpr int64_t kSecondsPerDay = 86400;

// A FILETIME counts from 1601-01-01. This day number is added when writing and subtracted when
// reading, so the day from which DaysFromCivil itself counts does not matter.
const int64_t kDays1601 = DaysFromCivil(1601, 1, 1);

// The position of a character is its 6-bit value; the encoder indexes this table and the decoder
// searches it.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Gives an empty string for an unknown type. The multi-valued flag is taken off for the search and
// returns as a prefix: 0x1003 is found as PT_LONG and becomes "PT_MV_" plus "LONG".
std::string PropTypeName(ULONG type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == (type & ~MV_FLAG)) {
      return (type & MV_FLAG) != 0 ? "PT_MV_" + std::string(entry.name + 3) : std::string(entry.name);
    }
  }
  return std::string();
}

// Reverse of PropTypeName. The result 0 can stand for an unknown name because no entry in the
// table has that type.
ULONG PropTypeFromName(const std::string& name) {
  for (const TypeName& entry : kTypeNames) {
    if (name == entry.name) return entry.type;
    if (name == "PT_MV_" + std::string(entry.name + 3)) return entry.type | MV_FLAG;
  }
  return 0;
}

// Writes UTC text, with a seven-digit fraction if there is one. Zero gives "1601-01-01T00:00:00Z";
// one day and one tick more gives "1601-01-02T00:00:00.0000001Z". The ticks are read as unsigned,
// so a value that is negative as int64_t becomes a very late date, with a year of up to five
// digits.
std::string FiletimeToText(int64_t ticks_in) {
  const auto ticks = static_cast<uint64_t>(ticks_in);
  const uint64_t seconds = ticks / kTicksPerSecond;
  const uint64_t fraction = ticks % kTicksPerSecond;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(static_cast<int64_t>(seconds / kSecondsPerDay) + kDays1601, &year, &month, &day);
  const uint64_t in_day = seconds % kSecondsPerDay;
  char text[64];
  int length = std::snprintf(text, sizeof(text), "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(year), month,
                             day, static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                             static_cast<unsigned>(in_day % 60));
  if (fraction != 0) {
    length += std::snprintf(text + length, sizeof(text) - static_cast<size_t>(length), ".%07llu",
                            static_cast<unsigned long long>(fraction));
  }
  return std::string(text, static_cast<size_t>(length)) + "Z";
}

// Accepts exactly the form that FiletimeToText writes: fixed digit counts, no spaces, a closing Z.
// On failure *ticks is 0.
bool FiletimeFromText(const std::string& text, int64_t* ticks) {
  *ticks = 0;
  // Both lambdas below read at this position and move it on. They may leave it anywhere on a
  // mismatch, as the function then returns false.
  size_t at = 0;
  auto digits = [&](size_t count, uint64_t* value) {
    *value = 0;
    for (size_t i = 0; i < count; ++i, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
      *value = *value * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    return true;
  };
  auto literal = [&](char c) { return at < text.size() && text[at++] == c; };
  const size_t year_digits = text.find('-');
  // The year has four or five digits. Without any dash find returns npos, which is larger than 5
  // and is refused here too.
  if (year_digits < 4 || year_digits > 5) return false;
  uint64_t year, month, day, hour, minute, second;
  if (!digits(year_digits, &year) || !literal('-') || !digits(2, &month) || !literal('-') || !digits(2, &day) ||
      !literal('T') || !digits(2, &hour) || !literal(':') || !digits(2, &minute) || !literal(':') ||
      !digits(2, &second)) {
    return false;
  }
  uint64_t fraction = 0;
  // The fraction may be absent, but if present it has all seven digits, so that its number is
  // directly a count of ticks: ".5000000" is 5,000,000 ticks, while ".5" is refused.
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits(7, &fraction)) return false;
  }
  if (!literal('Z') || at != text.size()) return false;
  // These limits come before the day arithmetic: a year from 1601 on keeps the day difference
  // below from being negative. The upper limit of the day depends on the month and is left to the
  // check that follows.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  int64_t check_year = 0;
  unsigned check_month = 0, check_day = 0;
  const int64_t days = DaysFromCivil(static_cast<int64_t>(year), static_cast<unsigned>(month),
                                     static_cast<unsigned>(day));
  // Turns the day number back into a date. A day beyond the end of its month comes out in a later
  // month: 2023-02-29 returns as 1 March and so does not match.
  CivilFromDays(days, &check_year, &check_month, &check_day);
  if (check_month != month || check_day != day) return false;  // no 31 April
  // Computed in 128 bits, because a five-digit year can exceed 64 bits: the year 99999 would need
  // about 3.1e19 ticks, while the limit is about 1.8e19. Such a time is refused instead of
  // wrapping round to a wrong date.
  const unsigned __int128 total =
      (static_cast<unsigned __int128>(static_cast<uint64_t>(days - kDays1601)) * kSecondsPerDay + hour * 3600 +
       minute * 60 + second) * kTicksPerSecond + fraction;
  if (total > std::numeric_limits<uint64_t>::max()) return false;
  *ticks = static_cast<int64_t>(static_cast<uint64_t>(total));
  return true;
}

// Takes three bytes at a time as a 24-bit group and writes it as four characters of 6 bits.
// Missing bytes count as zero and show as "=". The single byte 0x4D makes the group 0x4D0000,
// whose upper parts are 19 and 16, hence "TQ==".
std::string EncodeBase64(const std::string& bytes) {
  std::string out;
  // Room for the rounded-up number of groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The step through uint8_t is needed where char is signed, as bytes from 0x80 up would
    // otherwise spread their sign bit over the group.
    uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kBase64[(group >> 18) & 63]);
    out.push_back(kBase64[(group >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kBase64[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kBase64[group & 63] : '=');
  }
  return out;
}

// Strict reverse of EncodeBase64: whitespace and a missing "=" are errors. Empty text is valid and
// gives no bytes. After a failure *bytes may hold the groups decoded so far, so the result counts
// only when true is returned.
bool DecodeBase64(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // strchr also finds the terminator of the table, so a NUL character has to be ruled out
      // beforehand.
      const char* found = c == '\0' ? nullptr : std::strchr(kBase64, c);
      // Padding is valid in the last two places of the last group. It shifts the group as a zero
      // would, to keep the bits in place.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      // A normal character after padding is refused as well, as in "AB=C".
      if (found == nullptr || padding != 0) return false;
      group = (group << 6) | static_cast<uint32_t>(found - kBase64);
    }
    // One byte is always there, and each padding character takes one of the other two away. For
    // "TQ==" the group is 0x4D0000 with padding 2, so 0x4D alone is written.
    bytes->push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes->push_back(static_cast<char>(group >> 8));
    if (padding < 1) bytes->push_back(static_cast<char>(group));
  }
  return true;
}

namespace {

// Tells ReadProps which rules apply: a message may list PR_MESSAGE_SIZE, and a folder may not list
// its display name. In ReadFolderBody kStore marks the root folder.
enum class Owner { kStore, kFolder, kMessage, kOther };

// An integer written without a fraction or exponent that fits 64 bits.
bool IsInteger(const Json::Value& json) {
  // The type is tested as well because JsonCpp's isInt64 also accepts a real such as 1.0. Numbers
  // above the signed 64-bit maximum are refused.
  return (json.type() == Json::intValue || json.type() == Json::uintValue) && json.isInt64();
}

class DocumentReader {
 public:
  DocumentReader(const std::string& text, const std::string& base) : text_(text), base_(base) {}

  // The top-level object stands for the mailbox and its root folder at once, so the root's
  // properties, messages and folders sit beside "store" and "default_folders".
  HRESULT ReadDocument(const Json::Value& root, Mailbox* out) {
    HRESULT hr = Members(root, {"store", "default_folders", "properties", "messages", "associated", "folders"});
    if (FAILED(hr)) return hr;
    if (root.isMember("default_folders")) {
      const Json::Value& flag = root["default_folders"];
      if (!flag.isBool()) return Fail(flag, "\"default_folders\" takes true or false");
      out->default_folders = flag.asBool();
    }
    if (root.isMember("store")) {
      const Json::Value& store = root["store"];
      if (FAILED(hr = Members(store, {"properties"}))) return hr;
      if (FAILED(hr = ReadProps(store, Owner::kStore, &out->store_props))) return hr;
    }
    return ReadFolderBody(root, Owner::kStore, &out->root);
  }

  const std::string& error() const { return error_; }

 private:
  // Counts the line breaks before the place where the value starts, so at must come from the
  // parsed document and text_ must be the text it was parsed from. Unlike in the importer, a later
  // call replaces the text; callers pass the code straight up, so there is just one.
  HRESULT Fail(const Json::Value& at, const std::string& message, HRESULT code = MAPI_E_CORRUPT_DATA) {
    const auto offset = static_cast<size_t>(std::max<ptrdiff_t>(0, at.getOffsetStart()));
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) line += text_[i] == '\n' ? 1 : 0;
    error_ = "line " + std::to_string(line) + ": " + message;
    return code;
  }

  // An object whose members are all among the known ones.
  HRESULT Members(const Json::Value& value, std::initializer_list<const char*> known) {
    if (!value.isObject()) return Fail(value, "an object is expected here");
    // Unknown members are errors, so a misspelled name is reported and its content is not silently
    // lost.
    for (const std::string& name : value.getMemberNames()) {
      bool found = false;
      for (const char* k : known) found = found || name == k;
      if (!found) return Fail(value[name], "unknown member \"" + name + "\"");
    }
    return S_OK;
  }

  // A missing member counts as an empty array. The result points either at the static empty array
  // or into the document, so it is good for as long as the document is.
  HRESULT Array(const Json::Value& parent, const char* name, const Json::Value** out) {
    static const Json::Value kEmpty(Json::arrayValue);
    *out = &kEmpty;
    if (!parent.isMember(name)) return S_OK;
    const Json::Value& value = parent[name];
    if (!value.isArray()) return Fail(value, std::string("\"") + name + "\" must be an array");
    *out = &value;
    return S_OK;
  }

  HRESULT ReadFolderBody(const Json::Value& json, Owner owner, MailboxFolder* out) {
    // The root has no "name" member, so it is read as kOther, which allows its display name to be
    // listed as a property.
    HRESULT hr = ReadProps(json, owner == Owner::kStore ? Owner::kOther : Owner::kFolder, &out->props);
    const Json::Value* list = nullptr;
    for (auto [name, target] : {std::pair{"messages", &out->messages}, std::pair{"associated", &out->associated}}) {
      // The test of hr covers ReadProps above in the first round, before any message is read.
      if (FAILED(hr) || FAILED(hr = Array(json, name, &list))) return hr;
      for (const Json::Value& item : *list) {
        target->emplace_back();
        if (FAILED(hr = ReadMessage(item, 0, &target->back()))) return hr;
      }
    }
    if (FAILED(hr = Array(json, "folders", &list))) return hr;
    // One set for each folder, so the same name may appear again under a different parent.
    std::set<std::u16string> names;
    for (const Json::Value& item : *list) {
      if (FAILED(hr = Members(item, {"name", "properties", "messages", "associated", "folders"}))) return hr;
      // If the member is missing, JsonCpp gives a shared null value with no place in the text. The
      // error therefore points at the folder object.
      const Json::Value& name = item["name"];
      // The importer hands the name on as a C string, which a NUL character would cut short.
      if (!name.isString() || name.asString().empty() || name.asString().find('\0') != std::string::npos) {
        return Fail(item, "a folder needs a non-empty \"name\"");
      }
      // The store compares folder names without regard to case.
      if (!names.insert(FoldCase(name.asString())).second) {
        return Fail(name, "a second folder named \"" + name.asString() + "\" in the same folder");
      }
      out->folders.emplace_back();
      out->folders.back().name = name.asString();
      if (FAILED(hr = ReadFolderBody(item, Owner::kFolder, &out->folders.back()))) return hr;
    }
    return S_OK;
  }

  HRESULT ReadMessage(const Json::Value& json, int depth, MailboxMessage* out) {
    // Top-level messages have depth 0 and embedded ones add 1, so kMaxEmbeddingDepth levels of
    // embedding are still accepted. This bounds the recursion here.
    if (depth > kMaxEmbeddingDepth) return Fail(json, "embedded messages nest too deep");
    HRESULT hr = Members(json, {"eml", "properties", "recipients", "attachments"});
    if (FAILED(hr) || FAILED(hr = ReadProps(json, Owner::kMessage, &out->props))) return hr;
    // With "eml" the file supplies the body of the message. Properties may still be listed; they
    // are read above, and the importer sets them after the conversion.
    if (json.isMember("eml")) {
      const Json::Value& eml = json["eml"];
      if (!eml.isString()) return Fail(eml, "\"eml\" must be a file name");
      if (json.isMember("recipients") || json.isMember("attachments")) {
        return Fail(json, "a message read from \"eml\" takes its recipients and attachments from that file");
      }
      std::string why;
      hr = ReadFileBelow(base_, eml.asString(), &out->eml, &why);
      // The code from reading the file is passed on in place of the usual MAPI_E_CORRUPT_DATA, so
      // callers can tell a file problem from a bad document.
      if (FAILED(hr)) return Fail(eml, "message file \"" + eml.asString() + "\": " + why, hr);
      out->has_eml = true;
      return S_OK;
    }
    const Json::Value* list = nullptr;
    if (FAILED(hr = Array(json, "recipients", &list))) return hr;
    for (const Json::Value& item : *list) {
      out->recipients.emplace_back();
      if (FAILED(hr = Members(item, {"properties"})) || FAILED(hr = ReadProps(item, Owner::kOther, &out->recipients.back()))) {
        return hr;
      }
    }
    if (FAILED(hr = Array(json, "attachments", &list))) return hr;
    for (const Json::Value& item : *list) {
      out->attachments.emplace_back();
      MailboxAttach& attach = out->attachments.back();
      if (FAILED(hr = Members(item, {"properties", "file", "embedded"})) ||
          FAILED(hr = ReadProps(item, Owner::kOther, &attach.props))) {
        return hr;
      }
      if (item.isMember("file") && item.isMember("embedded")) {
        return Fail(item, "an attachment takes \"file\" or \"embedded\", not both");
      }
      if (item.isMember("file")) {
        const Json::Value& file = item["file"];
        if (!file.isString()) return Fail(file, "\"file\" must be a file name");
        // The file's bytes are written to this very property later, so a listed value would be
        // overwritten.
        for (const MailboxProp& prop : attach.props) {
          if (!prop.named && PROP_ID(prop.tag) == PROP_ID(PR_ATTACH_DATA_BIN)) {
            return Fail(file, "an attachment with a \"file\" cannot also list PR_ATTACH_DATA_BIN");
          }
        }
        std::string why;
        hr = ReadFileBelow(base_, file.asString(), &attach.file_data, &why);
        if (FAILED(hr)) return Fail(file, "attachment file \"" + file.asString() + "\": " + why, hr);
        attach.has_file = true;
      }
      if (item.isMember("embedded")) {
        attach.embedded = std::make_unique<MailboxMessage>();
        if (FAILED(hr = ReadMessage(item["embedded"], depth + 1, attach.embedded.get()))) return hr;
      }
    }
    return S_OK;
  }

  HRESULT ReadProps(const Json::Value& owner_json, Owner owner, MailboxProps* out) {
    const Json::Value* list = nullptr;
    HRESULT hr = Array(owner_json, "properties", &list);
    if (FAILED(hr)) return hr;
    // Duplicates are found by id without the type, so 0x0037001E and 0x0037001F cannot both be
    // listed. Named properties have no id yet and are compared by a text key in the second set.
    std::set<ULONG> ids;
    std::set<std::string> names;
    for (const Json::Value& item : *list) {
      if (FAILED(hr = Members(item, {"tag", "guid", "lid", "name", "type", "value"}))) return hr;
      MailboxProp prop;
      ULONG type = 0;
      if (item.isMember("tag")) {
        if (item.isMember("guid") || item.isMember("lid") || item.isMember("name") || item.isMember("type")) {
          return Fail(item, "a property has a \"tag\" or a \"guid\" with a \"lid\" or \"name\" and a \"type\"");
        }
        const Json::Value& tag = item["tag"];
        unsigned long parsed = 0;
        char* end = nullptr;
        const std::string text = tag.isString() ? tag.asString() : std::string();
        // The end pointer stays null unless the text has ten characters and starts with "0x", so
        // the next line catches both a wrong form and a stray character. "0x0037001F" gives id
        // 0x0037 and type 0x001F.
        if (text.size() == 10 && text.compare(0, 2, "0x") == 0) parsed = std::strtoul(text.c_str() + 2, &end, 16);
        if (end == nullptr || *end != '\0') return Fail(tag, "a tag is written \"0xIIIITTTT\"");
        prop.tag = static_cast<ULONG>(parsed);
        type = PROP_TYPE(prop.tag);
        const ULONG id = PROP_ID(prop.tag);
        // Ids from 0x8000 up are assigned by each store for itself and mean nothing elsewhere, so
        // such properties must be given by their names.
        if (id == 0 || id >= 0x8000) return Fail(tag, "a tagged property's id must lie in 0x0001..0x7FFF");
        // The size of a message is the one exception, as the importer presets it and does not send
        // it through SetProps.
        if (IsComputedProp(id) && !(owner == Owner::kMessage && id == PROP_ID(PR_MESSAGE_SIZE))) {
          return Fail(tag, "the store computes property " + text + " itself");
        }
        if (owner == Owner::kFolder && id == PROP_ID(PR_DISPLAY_NAME_W)) {
          return Fail(tag, "a folder's display name is its \"name\"");
        }
        if (!ids.insert(id).second) return Fail(tag, "property " + text + " is listed twice");
      } else {
        const Json::Value& guid = item["guid"];
        // As with the name of a folder, a missing "guid" has no place in the text, so the error
        // points at the whole property.
        if (!guid.isString() || FAILED(GuidFromText(guid.asString(), &prop.name.guid))) {
          return Fail(item, "a named property needs a \"guid\" \"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\"");
        }
        // Equal answers mean both members or neither, and both cases are wrong.
        if (item.isMember("lid") == item.isMember("name")) return Fail(item, "a named property takes a \"lid\" or a \"name\"");
        if (item.isMember("lid")) {
          const Json::Value& lid = item["lid"];
          if (!IsInteger(lid) || lid.asInt64() < 0 || lid.asInt64() > 0xFFFFFFFFll) {
            return Fail(lid, "\"lid\" must be a number 0..4294967295");
          }
          prop.name.kind = MNID_ID;
          // The number is unsigned in the document but held in a LONG: 4294967295 is kept as -1,
          // and PropsToJson turns it back.
          prop.name.id = static_cast<LONG>(static_cast<ULONG>(lid.asInt64()));
        } else {
          const Json::Value& name = item["name"];
          if (!name.isString() || name.asString().empty() || name.asString().find('\0') != std::string::npos) {
            return Fail(name, "\"name\" must be non-empty text");
          }
          prop.name.kind = MNID_STRING;
          prop.name.name = name.asString();
        }
        const Json::Value& type_name = item["type"];
        type = type_name.isString() ? PropTypeFromName(type_name.asString()) : 0;
        if (type == 0) return Fail(item, "a named property needs a known \"type\" such as \"PT_UNICODE\"");
        prop.named = true;
        prop.tag = PROP_TAG(type, 0);
        // The GUID is written out again from its value, so the key does not depend on how it was
        // spelled. The marks keep the number 5, "#5", apart from the text "5", "$5". The type is
        // not in the key, so one name with two types counts as a duplicate.
        const std::string key = GuidToText(prop.name.guid) + (prop.name.kind == MNID_ID ? "#" + std::to_string(prop.name.id)
                                                                                           : "$" + prop.name.name);
        if (!names.insert(key).second) return Fail(item, "named property " + key + " is listed twice");
      }
      if (!IsSupportedType(type)) return Fail(item, "property type 0x" + std::to_string(type) + " cannot be stored");
      if (!item.isMember("value")) return Fail(item, "a property needs a \"value\"");
      if (FAILED(hr = ReadValue(type, item["value"], &prop.value))) return hr;
      out->push_back(std::move(prop));
    }
    return S_OK;
  }

  // The values of a multi-valued property are appended one by one to the same list in out, in
  // document order. An empty array is accepted and leaves the type with no values.
  HRESULT ReadValue(ULONG type, const Json::Value& json, PropVal* out) {
    *out = PropVal{};
    out->type = type;
    const ULONG base = type & ~MV_FLAG;
    if ((type & MV_FLAG) == 0) return ReadScalar(base, json, out);
    if (!json.isArray()) return Fail(json, PropTypeName(type) + " takes an array of values");
    for (const Json::Value& item : json) {
      const HRESULT hr = ReadScalar(base, item, out);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Appends one value to the list its type uses: integers, booleans and times to ints,
  // floating-point types to reals, and text, binary and GUIDs to blobs. ScalarToJson reads from
  // the same lists, so the mapping must agree in both.
  HRESULT ReadScalar(ULONG base, const Json::Value& json, PropVal* out) {
    const std::string type = PropTypeName(base);
    switch (base) {
      case PT_I2:
        if (!IsInteger(json) || json.asInt64() < -32768 || json.asInt64() > 32767) return Fail(json, type + " takes -32768..32767");
        out->ints.push_back(json.asInt64());
        return S_OK;
      case PT_LONG:
        if (!IsInteger(json) || json.asInt64() < std::numeric_limits<int32_t>::min() || json.asInt64() > 0xFFFFFFFFll) {
          return Fail(json, type + " takes a 32-bit number");
        }
        // Signed and unsigned spellings are both allowed and end in the same 32 bits: 4294967295
        // and -1 are both stored as -1.
        out->ints.push_back(static_cast<LONG>(static_cast<ULONG>(json.asInt64())));
        return S_OK;
      case PT_I8:
      case PT_CURRENCY:
        if (!IsInteger(json)) return Fail(json, type + " takes a 64-bit integer");
        out->ints.push_back(json.asInt64());
        return S_OK;
      case PT_BOOLEAN:
        if (!json.isBool()) return Fail(json, type + " takes true or false");
        out->ints.push_back(json.asBool() ? 1 : 0);
        return S_OK;
      case PT_SYSTIME: {
        int64_t ticks = 0;
        if (!json.isString() || !FiletimeFromText(json.asString(), &ticks)) {
          return Fail(json, type + " takes a UTC time \"YYYY-MM-DDTHH:MM:SS[.fffffff]Z\"");
        }
        out->ints.push_back(ticks);
        return S_OK;
      }
      case PT_R4:
      case PT_DOUBLE:
      case PT_APPTIME: {
        // JSON has no literals for NaN and the infinities, so they come as strings, spelled as
        // ScalarToJson writes them.
        double value = 0;
        if (json.isNumeric()) {
          value = json.asDouble();
        } else if (json.isString() && json.asString() == "NaN") {
          value = std::numeric_limits<double>::quiet_NaN();
        } else if (json.isString() && (json.asString() == "Infinity" || json.asString() == "-Infinity")) {
          value = json.asString()[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        } else {
          return Fail(json, type + " takes a number");
        }
        // A PT_R4 keeps only what a float holds.
        out->reals.push_back(base == PT_R4 ? static_cast<double>(static_cast<float>(value)) : value);
        return S_OK;
      }
      case PT_STRING8:
      case PT_UNICODE:
        if (!json.isString() || json.asString().find('\0') != std::string::npos) {
          return Fail(json, type + " takes text without NUL characters");
        }
        out->blobs.push_back(json.asString());
        return S_OK;
      case PT_BINARY: {
        std::string bytes;
        if (!json.isString() || !DecodeBase64(json.asString(), &bytes)) return Fail(json, type + " takes base64 text");
        out->blobs.push_back(std::move(bytes));
        return S_OK;
      }
      case PT_CLSID: {
        GUID guid{};
        if (!json.isString() || FAILED(GuidFromText(json.asString(), &guid))) {
          return Fail(json, type + " takes \"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\"");
        }
        // A GUID is kept as its 16 bytes in a blob.
        uint8_t bytes[16];
        GuidToBytes(guid, bytes);
        out->blobs.emplace_back(reinterpret_cast<const char*>(bytes), 16);
        return S_OK;
      }
    }
    // Reached by a type that passed the earlier checks but has no case above.
    return Fail(json, "values of this type cannot be read");
  }

  // Both are references, so the strings must outlive the reader.
  const std::string& text_;
  const std::string& base_;
  std::string error_;
};

// Reverse of ReadScalar for the value at index, which the caller must know to exist. A type
// without a case gives JSON null.
Json::Value ScalarToJson(ULONG base, const PropVal& value, size_t index) {
  switch (base) {
    case PT_I2:
    case PT_LONG:
    case PT_I8:
    case PT_CURRENCY:
      return Json::Value(static_cast<Json::Int64>(value.ints[index]));
    case PT_BOOLEAN:
      return Json::Value(value.ints[index] != 0);
    case PT_SYSTIME:
      return Json::Value(FiletimeToText(value.ints[index]));
    case PT_R4:
    case PT_DOUBLE:
    case PT_APPTIME: {
      const double real = value.reals[index];
      if (std::isnan(real)) return Json::Value("NaN");
      if (std::isinf(real)) return Json::Value(real < 0 ? "-Infinity" : "Infinity");
      return Json::Value(real);
    }
    case PT_STRING8:
    case PT_UNICODE:
      return Json::Value(value.blobs[index]);
    case PT_BINARY:
      return Json::Value(EncodeBase64(value.blobs[index]));
    case PT_CLSID: {
      uint8_t bytes[16] = {};
      // Copies at most 16 bytes, and a shorter blob leaves the rest of the GUID zero.
      std::memcpy(bytes, value.blobs[index].data(), std::min<size_t>(16, value.blobs[index].size()));
      return Json::Value(GuidToText(GuidFromBytes(bytes)));
    }
  }
  return Json::Value();
}

Json::Value PropsToJson(const MailboxProps& props) {
  Json::Value list(Json::arrayValue);
  for (const MailboxProp& prop : props) {
    Json::Value item(Json::objectValue);
    const ULONG type = PROP_TYPE(prop.tag);
    if (prop.named) {
      item["guid"] = GuidToText(prop.name.guid);
      // Passes through ULONG so that a number with the top bit set is written as positive: -1
      // becomes 4294967295, which the reader accepts, while it refuses negative numbers.
      if (prop.name.kind == MNID_ID) item["lid"] = static_cast<Json::Int64>(static_cast<ULONG>(prop.name.id));
      else item["name"] = prop.name.name;
      item["type"] = PropTypeName(type);
    } else {
      char tag[16];
      std::snprintf(tag, sizeof(tag), "0x%08X", prop.tag);
      item["tag"] = tag;
    }
    const ULONG base = type & ~MV_FLAG;
    if ((type & MV_FLAG) == 0) {
      // A single-valued property must hold one value, as index 0 is read without a check.
      item["value"] = ScalarToJson(base, prop.value, 0);
    } else {
      Json::Value values(Json::arrayValue);
      for (size_t i = 0; i < ValueCount(prop.value); ++i) values.append(ScalarToJson(base, prop.value, i));
      item["value"] = values;
    }
    list.append(item);
  }
  return list;
}

// Leaves an empty list out of the document; the reader takes the missing member as empty.
void PutProps(const MailboxProps& props, Json::Value* out) {
  if (!props.empty()) (*out)["properties"] = PropsToJson(props);
}

// Writes properties, recipients and attachments, with embedded messages by recursion. The MIME
// text and file data fields are not written; DumpMailbox does not set them, and attachment data it
// finds travels as a property.
Json::Value MessageToJson(const MailboxMessage& message) {
  Json::Value out(Json::objectValue);
  PutProps(message.props, &out);
  for (const MailboxProps& recipient : message.recipients) {
    Json::Value item(Json::objectValue);
    PutProps(recipient, &item);
    // Indexing creates the member and append turns it into an array, so a message without
    // recipients has no such member.
    out["recipients"].append(item);
  }
  for (const MailboxAttach& attach : message.attachments) {
    Json::Value item(Json::objectValue);
    PutProps(attach.props, &item);
    if (attach.embedded) item["embedded"] = MessageToJson(*attach.embedded);
    out["attachments"].append(item);
  }
  return out;
}

// Fills an object the caller has made, which lets the root folder share the top-level object. The
// name is added outside, as the root has none.
void PutFolderBody(const MailboxFolder& folder, Json::Value* out) {
  PutProps(folder.props, out);
  for (const MailboxMessage& message : folder.messages) (*out)["messages"].append(MessageToJson(message));
  for (const MailboxMessage& message : folder.associated) (*out)["associated"].append(MessageToJson(message));
  for (const MailboxFolder& child : folder.folders) {
    Json::Value item(Json::objectValue);
    item["name"] = child.name;
    PutFolderBody(child, &item);
    (*out)["folders"].append(item);
  }
}

}  // namespace

// On failure *out is an empty Mailbox and *error says why. File names in the document are resolved
// by ReadFileBelow with base_folder.
HRESULT ReadMailboxJson(const std::string& text, const std::string& base_folder, Mailbox* out, std::string* error) {
  *out = Mailbox{};
  error->clear();
  Json::CharReaderBuilder builder;
  // Strict mode refuses comments, repeated keys and text after the document.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Set after strictMode, which fills in settings of its own. A folder level costs two levels of
  // nesting, an array and an object, so folders can nest somewhat less than 100 deep. This also
  // bounds the recursion in ReadFolderBody, which does not count its depth.
  builder["stackLimit"] = 200;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const Json::Exception&) {
    // JsonCpp throws rather than reports a document nested past its limit.
    *error = "line 1: the document nests too deep";
    return MAPI_E_CORRUPT_DATA;
  }
  if (!parsed) {
    // JsonCpp's first item reads "* Line N, Column M\n  message\n".
    std::string first = errors.substr(0, errors.find("\n*", 1));
    if (first.rfind("* Line", 0) == 0) first = "line" + first.substr(6);
    const size_t column = first.find(", Column");
    if (column != std::string::npos) first[column + 2] = 'c';
    const size_t newline = first.find('\n');
    if (newline != std::string::npos) {
      size_t text = newline + 1;
      while (text < first.size() && first[text] == ' ') ++text;
      first = first.substr(0, newline) + ": " + first.substr(text);
    }
    while (!first.empty() && (first.back() == '\n' || first.back() == ' ')) first.pop_back();
    *error = first;
    return MAPI_E_CORRUPT_DATA;
  }
  // Needs the same text that was parsed, because the offsets in the values refer to it.
  DocumentReader document(text, base_folder);
  const HRESULT hr = document.ReadDocument(root, out);
  if (FAILED(hr)) {
    *out = Mailbox{};
    *error = document.error();
  }
  return hr;
}

// The result can be read back by ReadMailboxJson. Empty parts are left out, and the text ends with
// a line break.
std::string WriteMailboxJson(const Mailbox& mailbox) {
  Json::Value root(Json::objectValue);
  if (mailbox.default_folders) root["default_folders"] = true;
  if (!mailbox.store_props.empty()) root["store"]["properties"] = PropsToJson(mailbox.store_props);
  PutFolderBody(mailbox.root, &root);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  // Seventeen significant digits are enough to bring any double back unchanged.
  builder["precision"] = 17;
  return Json::writeString(builder, root) + "\n";
}
