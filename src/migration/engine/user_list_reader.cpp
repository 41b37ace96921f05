/*
 * Turns the text of a user list, or a list of names, into pairs of source and destination, and
 * collects the refused lines with a reason for each. Lines are split, filtered, cut into fields
 * and checked one by one; the entries that remain then go through a single pass against repeats.
 * Both parsers work on a local vector and hand it over only when nothing was refused, so the
 * caller gets the whole list or the bad lines, never a partial list. The result code is that of
 * the first bad line.
 */
#include "migration/engine/user_list_reader.h"

#include <algorithm>
#include <unordered_map>

#include "platform/wide_text.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

// Matched exactly and only at the start of the line: "dn:" or a leading blank makes it an ordinary
// line.
constexpr std::u16string_view kDistinguishedNameMark = u"DN:";

// The result points into the caller's text and must not outlive it; a text of blanks only comes
// back empty.
std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsUnicodeWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsUnicodeWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// The first two fields of the line and whether more follow; false when it
// holds separators only.
bool SplitFields(std::u16string_view line, std::u16string_view separators, std::u16string_view* first,
                 std::u16string_view* second, bool* more) {
  // A run of separators counts as one. With comma and blank as separators, "ann, bob x" gives ann
  // and bob with more set, and "ann" alone gives ann for both fields.
  std::u16string_view fields[2];
  size_t found = 0;
  size_t position = 0;
  *more = false;
  while (true) {
    // The position is now just past the second field, so separators at the end of the line do not
    // count as more.
    if (found == 2) {
      *more = line.find_first_not_of(separators, position) != std::u16string_view::npos;
      break;
    }
    position = line.find_first_not_of(separators, position);
    if (position == std::u16string_view::npos) break;
    size_t end = line.find_first_of(separators, position);
    if (end == std::u16string_view::npos) end = line.size();
    fields[found++] = line.substr(position, end - position);
    position = end;
  }
  if (found == 0) return false;
  *first = fields[0];
  *second = found == 2 ? fields[1] : fields[0];
  return true;
}

// "<what> of <item> N", naming the earlier line or name.
std::u16string LineReason(const char16_t* what, const char16_t* item, int32_t earlier_line) {
  std::u16string reason = what;
  reason += u" of ";
  reason += item;
  reason += u' ';
  const std::string number = std::to_string(earlier_line);
  // The digits are ASCII, so each char widens to the same UTF-16 unit without a conversion.
  reason.append(number.begin(), number.end());
  return reason;
}

constexpr char16_t kNotTextReason[] = u"the line is not readable text";
constexpr char16_t kNotAddressReason[] = u"the destination is not an e-mail address";
constexpr char16_t kExtraFieldsReason[] =
    u"the line holds more than a source user and a destination (separated by one comma, blank, ':' or ';')";

// The reason a parsed entry is refused for its content; null when it is
// kept.
const char16_t* ContentFault(const UserListEntry& entry, const UserListParseOptions& options) {
  if (!options.require_addresses) return nullptr;
  const std::u16string address = options.domain.empty()
                                     ? entry.destination
                                     : UserListReader::MakeDestinationAddress(entry.destination, options.domain);
  return IsValidEmailAddress(address.c_str()) ? nullptr : kNotAddressReason;
}

}  // namespace

// Refuses control characters other than tab, and U+FFFD, which decoders put in place of bytes they
// cannot read.
bool UserListReader::IsReadableLine(std::u16string_view line) {
  for (const char16_t c : line) {
    if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD) return false;
  }
  return true;
}

// A '#' counts only as the first character. NUL is not taken for a blank, so a line holding one
// goes on to IsReadableLine and is refused there, not silently dropped.
bool UserListReader::IsSkippedLine(std::u16string_view line) {
  if (line.empty() || line.front() == u'#') return true;
  for (const char16_t c : line) {
    if (c < 1 || c > 32) return false;
  }
  return true;
}

// Empty lines are kept so that the numbers match the file: "a\r\n\r\nb" gives a as 1, an empty
// line as 2 and b as 3.
void UserListReader::SplitPhysicalLines(std::u16string_view text, std::vector<UserListLine>* lines) {
  lines->clear();
  int32_t number = 1;
  size_t start = 0;
  // The start may equal the size after a final line break; the search then finds nothing and no
  // extra line is added.
  while (start <= text.size()) {
    const size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) {
      if (start < text.size()) lines->push_back({number, std::u16string(text.substr(start))});
      break;
    }
    lines->push_back({number++, std::u16string(text.substr(start, end - start))});
    start = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
  }
}

// A destination that is already a valid address keeps its own domain, even if it differs from the
// one given. The completed address is not checked here.
std::u16string UserListReader::MakeDestinationAddress(std::u16string_view destination, std::u16string_view domain) {
  std::u16string address(destination);
  if (IsValidEmailAddress(address.c_str())) return address;
  address += u'@';
  address += domain;
  return address;
}

HRESULT UserListReader::ParseCsvData(std::u16string_view text, const UserListParseOptions& options,
                                     std::vector<UserListEntry>* entries, std::vector<UserListBadLine>* bad_lines,
                                     std::u16string* error_text) {
  FRAME_BEGIN("UserListReader::ParseCsvData", TRACE_CAT_MIGRATION);
  // Cleared before the argument check, so that a refused call leaves no results of an earlier one
  // behind.
  if (entries != nullptr) entries->clear();
  if (bad_lines != nullptr) bad_lines->clear();
  if (error_text != nullptr) error_text->clear();
  FRAME_CHECK_ARG(!text.empty() && entries != nullptr && bad_lines != nullptr && error_text != nullptr);

  std::vector<UserListLine> lines;
  SplitPhysicalLines(text, &lines);
  std::vector<UserListEntry> parsed;
  for (const UserListLine& line : lines) {
    if (line.text.empty()) continue;
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"token:%s", line.text.c_str());
    if (IsSkippedLine(line.text)) continue;
    if (!IsReadableLine(line.text)) {
      bad_lines->push_back({line.line_number, E_UNEXPECTED, kNotTextReason});
      continue;
    }
    const std::u16string_view view = line.text;
    UserListEntry entry;
    entry.line_number = line.line_number;
    if (view.size() > kDistinguishedNameMark.size() && view.substr(0, kDistinguishedNameMark.size()) == kDistinguishedNameMark) {
      const size_t comma = view.rfind(u',');
      if (comma == std::u16string_view::npos) {
        bad_lines->push_back({line.line_number, E_FAIL, u"\"DN:\" line without a comma"});
        continue;
      }
      entry.source = view.substr(0, comma);
      for (const char16_t c : view.substr(comma + 1)) entry.destination += WideToLower(c);
    } else {
      std::u16string_view source;
      std::u16string_view destination;
      bool more = false;
      if (!SplitFields(view, options.separators, &source, &destination, &more)) {
        bad_lines->push_back({line.line_number, E_UNEXPECTED, u"the line holds separators only"});
        continue;
      }
      if (more && options.refuse_extra_fields) {
        bad_lines->push_back({line.line_number, E_UNEXPECTED, kExtraFieldsReason});
        continue;
      }
      if (options.trim) {
        source = TrimBlanks(source);
        destination = TrimBlanks(destination);
      }
      entry.source = source;
      entry.destination = destination;
    }
    if (const char16_t* fault = ContentFault(entry, options); fault != nullptr) {
      bad_lines->push_back({line.line_number, E_UNEXPECTED, fault});
      continue;
    }
    parsed.push_back(std::move(entry));
  }
  // Only entries that passed so far are compared, so a refused line does not block a later good
  // one for the same user.
  if (options.refuse_repeats) RefuseRepeats(options, u"line", &parsed, bad_lines);
  if (!bad_lines->empty()) FRAME_FAIL_NO_ASSERT(bad_lines->front().code);
  if (parsed.empty()) {
    *error_text = kUserListEmptyErrorText;
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  *entries = std::move(parsed);
  FRAME_RETURN();
}

HRESULT UserListReader::ParseNameList(std::u16string_view names, const UserListParseOptions& options,
                                      std::vector<UserListEntry>* entries, std::vector<UserListBadLine>* bad_lines) {
  FRAME_BEGIN("UserListReader::ParseNameList", TRACE_CAT_MIGRATION);
  if (entries != nullptr) entries->clear();
  if (bad_lines != nullptr) bad_lines->clear();
  FRAME_CHECK_ARG(entries != nullptr && bad_lines != nullptr);
  std::vector<std::u16string> users;
  ParseNameList(names, &users);
  std::vector<UserListEntry> parsed;
  int32_t number = 0;
  for (std::u16string& user : users) {
    // The position in the list, from 1, stands in for the line number; refused names are counted
    // too.
    UserListEntry entry{++number, user, user};
    if (!IsReadableLine(user)) {
      bad_lines->push_back({entry.line_number, E_UNEXPECTED, kNotTextReason});
      continue;
    }
    parsed.push_back(std::move(entry));
  }
  if (options.refuse_repeats) RefuseRepeats(options, u"name", &parsed, bad_lines);
  if (!bad_lines->empty()) FRAME_FAIL_NO_ASSERT(bad_lines->front().code);
  *entries = std::move(parsed);
  // Unlike ParseCsvData, a list without names succeeds with no entries.
  FRAME_RETURN();
}

void UserListReader::RefuseRepeats(const UserListParseOptions& options, const char16_t* item,
                                   std::vector<UserListEntry>* entries,
                                   std::vector<UserListBadLine>* bad_lines) {
  std::unordered_map<std::u16string, int32_t, WideNoCaseHash, WideNoCaseEqual> sources;
  std::unordered_map<std::u16string, int32_t, WideNoCaseHash, WideNoCaseEqual> destinations;
  std::vector<UserListEntry> kept;
  for (UserListEntry& entry : *entries) {
    const auto [source_at, new_source] = sources.try_emplace(entry.source, entry.line_number);
    if (!new_source) {
      bad_lines->push_back({entry.line_number, E_FAIL, LineReason(u"repeats the source user", item, source_at->second)});
      continue;
    }
    const std::u16string address =
        options.domain.empty() ? entry.destination : MakeDestinationAddress(entry.destination, options.domain);
    const auto [destination_at, new_destination] = destinations.try_emplace(address, entry.line_number);
    if (!new_destination) {
      sources.erase(source_at);
      bad_lines->push_back(
          {entry.line_number, E_FAIL, LineReason(u"repeats the destination address", item, destination_at->second)});
      continue;
    }
    kept.push_back(std::move(entry));
  }
  *entries = std::move(kept);
  // Every refused line in file order, whatever refused it.
  std::stable_sort(bad_lines->begin(), bad_lines->end(),
                   [](const UserListBadLine& a, const UserListBadLine& b) { return a.line_number < b.line_number; });
}

void UserListReader::ParseNameList(std::u16string_view names, std::vector<std::u16string>* users) {
  users->clear();
  size_t position = 0;
  while (true) {
    position = names.find_first_not_of(kUserNameListSeparators, position);
    if (position == std::u16string_view::npos) return;
    size_t end = names.find_first_of(kUserNameListSeparators, position);
    if (end == std::u16string_view::npos) end = names.size();
    users->emplace_back(names.substr(position, end - position));
    // At the end of the text this equals its size, where the next search finds nothing and ends
    // the loop.
    position = end;
  }
}
