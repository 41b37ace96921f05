// The one reader of the user-list line format shared by the user-list files,
// the id-mapping file, the public-folder mapping file and the user-name list
// of a run. Text is split into physical lines (CR LF, CR or LF ends a line;
// numbers count from 1 over every line, empty ones included); blank lines,
// lines of characters 1..32 only and lines starting with "#" are skipped; a
// line "DN:<distinguished name>,<address>" (longer than 3 characters) names
// the source by its distinguished name up to the last comma and the
// destination in lower case; any other line is split into fields at the
// separators (runs count as one) and its first field is the source and its
// second field, or the first again, the destination; a third field is
// dropped unless the options refuse the line for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

// Separators of user-list files and of the id-mapping file.
inline constexpr char16_t kUserListSeparators[] = u" ,:;\t";
// Separators of the public-folder mapping file.
inline constexpr char16_t kMappingFileSeparators[] = u",";
// Separators of a user-name list.
inline constexpr char16_t kUserNameListSeparators[] = u":,";
inline constexpr char16_t kUserListEmptyErrorText[] =
    u"Error in user list CSV. The file is empty or no users were parsed.";

struct UserListLine {
  int32_t line_number = 0;
  std::u16string text;
};

struct UserListEntry {
  int32_t line_number = 0;
  std::u16string source;
  std::u16string destination;
};

// A line the reader refused: its result code and a readable reason.
struct UserListBadLine {
  int32_t line_number = 0;
  HRESULT code = S_OK;
  std::u16string reason;
};

struct UserListParseOptions {
  std::u16string_view separators = kUserListSeparators;
  // Trim Unicode blanks from both fields.
  bool trim = true;
  // Refuse a line whose source user or destination address (without case)
  // an earlier line named: two tasks of one user would share its status,
  // database and status file. Mapping files leave it off.
  bool refuse_repeats = false;
  // With refuse_repeats, the domain that completes a destination that is not
  // an e-mail address, as the user's task does; empty compares the
  // destinations as given.
  std::u16string_view domain;
  // Refuse a file line whose destination, completed with the domain as
  // above, is not an e-mail address. Lists of users of a run set it;
  // mapping files leave it off.
  bool require_addresses = false;
  // Refuse a line of more than two fields (a source user and a
  // destination): the rest of it would be dropped in silence. Lists of users
  // of a run set it.
  bool refuse_extra_fields = false;
};

class UserListReader {
 public:
  // Every physical line with its number, including empty ones.
  static void SplitPhysicalLines(std::u16string_view text, std::vector<UserListLine>* lines);

  // Parses the text. A line that is not readable text (IsReadableLine) or,
  // with require_addresses, whose destination is not an address is a bad
  // line. Bad lines are all collected; the result is then the
  // code of the first of them and no entry is handed out. A text that yields
  // no entry gives kUserListEmptyErrorText and E_FAIL. E_INVALIDARG for an
  // empty text or a null out.
  static HRESULT ParseCsvData(std::u16string_view text, const UserListParseOptions& options,
                              std::vector<UserListEntry>* entries, std::vector<UserListBadLine>* bad_lines,
                              std::u16string* error_text);

  // Splits a user-name list at ":" and ","; empty pieces are skipped.
  static void ParseNameList(std::u16string_view names, std::vector<std::u16string>* users);
  // The same as entries, each name both source and destination, numbered
  // from 1 in list order; a name that is not readable text is refused, and
  // repeats as the options ask (separators, trimming and the address check
  // do not apply: a name's own source fails it). An empty list gives no entry and S_OK.
  static HRESULT ParseNameList(std::u16string_view names, const UserListParseOptions& options,
                               std::vector<UserListEntry>* entries, std::vector<UserListBadLine>* bad_lines);

  // The destination address of a user: the destination itself when it is an
  // e-mail address, else destination + "@" + domain.
  static std::u16string MakeDestinationAddress(std::u16string_view destination, std::u16string_view domain);

  // Whether a line is text a person wrote: no control character (tab
  // aside), no C1 control and no replacement character of a byte that did
  // not decode. A line that is not is refused by its number alone; its
  // characters are never echoed.
  static bool IsReadableLine(std::u16string_view line);

  // Whether a physical line is skipped: empty, made of characters 1..32
  // only, or starting with "#".
  static bool IsSkippedLine(std::u16string_view line);

  // Moves every entry whose source, or whose destination address, an
  // earlier kept entry named (without case) to the bad lines (code E_FAIL),
  // which end up in line order; the reason names the earlier <item>
  // ("line", "name").
  static void RefuseRepeats(const UserListParseOptions& options, const char16_t* item,
                            std::vector<UserListEntry>* entries,
                            std::vector<UserListBadLine>* bad_lines);
};
