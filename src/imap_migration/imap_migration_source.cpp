/*
 * Turns the run's user list, either the text of a CSV file or the names given on the command line,
 * into migration tasks. Both paths split their input into ParsedUser records, pass them through
 * RefuseRepeatsInto to fill an ImapUserList, and hand that to ProcessUsers, which registers each
 * password and passes the user on to ProcessEntity. A list is taken whole or not at all: one bad
 * line or repeat stops it before a user is registered, with the reasons gathered in error_text.
 * Passwords are copied from buffer to buffer on the way, so the code wipes a buffer once its
 * content has been passed on.
 */
#include "imap_migration/imap_migration_source.h"

#include <map>
#include <new>
#include <string_view>

#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_server_types.h"
#include "imap_migration/imap_settings.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/user_list_encoding.h"
#include "migration/engine/user_list_reader.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char16_t kCsvFormatTrace[] =
    u"Invalid CSV line, it should contain the following format:\r\nimap_user#imap_password,vorlix_user";
constexpr char16_t kNoUserErrorText[] =
    u"Error in user list CSV file. IMAP users need to be entered in format 'imap_user#imap_password,vorlix_user'.";
constexpr char16_t kNoPasswordErrorText[] =
    u"Error in user list CSV file. Password needs to be set for IMAP users. Use format "
    u"'imap_user#imap_password,vorlix_user'.";
constexpr char16_t kNamesFormatTrace[] =
    u"Invalid migration user list, it should be in the following format:\r\nimap_user1#password1,imap_user2#password2 "
    u"...";
constexpr char16_t kNamesErrorText[] =
    u"Error in user list (--migration_usernames). Use the following format:\r\nimap_user1#password1,imap_user2#"
    u"password2, ...";
constexpr char16_t kNamesSource[] = u"--migration_usernames";

// The reasons say what is missing and do not quote the line, which may contain a password.
constexpr char16_t kNoUserReason[] = u"no IMAP user";
constexpr char16_t kNoPasswordReason[] = u"no password";
constexpr char16_t kNoHashReason[] = u"no '#'";

// Returns a view into the caller's text, so the result is good only while that text is unchanged.
std::u16string_view TrimAscii(std::u16string_view text) {
  while (!text.empty() && IsAsciiWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// Characters 1..32, then Unicode blanks, from both ends.
std::u16string_view TrimName(std::u16string_view text) {
  text = TrimAscii(text);
  while (!text.empty() && IsUnicodeWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsUnicodeWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// One of the parsed users with the line or entry it came from.
struct ParsedUser {
  // RefuseRepeatsInto finds the user again by this number, so it must be unique within one parse.
  int32_t number = 0;
  std::u16string imap_user;
  std::u16string password;
  std::u16string destination;
};

// The repeated users and destinations (without case; a destination that is
// no address completed with the run's domain) become bad lines with the
// list's code; the users left go into the list in order. The parsed
// passwords are wiped.
void RefuseRepeatsInto(std::vector<ParsedUser>* parsed, const char16_t* item, std::u16string_view domain,
                       HRESULT code, std::vector<UserListBadLine>* bad_lines, ImapUserList* users) {
  // Entries carry the number, user and destination only; the passwords stay out of the shared
  // repeat check.
  std::vector<UserListEntry> entries;
  std::map<int32_t, ParsedUser*> by_number;
  for (ParsedUser& user : *parsed) {
    entries.push_back({user.number, user.imap_user, user.destination});
    // These pointers into *parsed stay valid because the vector is not resized in this function.
    by_number[user.number] = &user;
  }
  UserListParseOptions options;
  options.refuse_repeats = true;
  options.domain = domain;
  UserListReader::RefuseRepeats(options, item, &entries, bad_lines);
  // This also rewrites the code of bad lines found earlier, which both callers have already given
  // the same value.
  for (UserListBadLine& bad : *bad_lines) bad.code = code;
  // The entries left are looked up by number, since their positions no longer match those in
  // *parsed once some are removed. The three lists grow together, so one index means the same user
  // in each.
  for (const UserListEntry& entry : entries) {
    ParsedUser* user = by_number[entry.line_number];
    users->imap_users.push_back(user->imap_user);
    users->passwords.push_back(user->password);
    users->destinations.push_back(user->destination);
  }
  // Covers the refused users as well; accepted passwords live on as copies in users.
  for (ParsedUser& user : *parsed) WipeUserListText(&user.password);
}

}  // namespace

ImapUserList::~ImapUserList() { Clear(); }

void ImapUserList::Clear() {
  // Wiped first, since clear() only frees the strings and does not overwrite their characters.
  for (std::u16string& password : passwords) WipeUserListText(&password);
  imap_users.clear();
  passwords.clear();
  destinations.clear();
}

HRESULT IMAPMigrationSource::CreateInstance(const char16_t* user_list_file, const char16_t* user_names,
                                            IMAPMigrationConfig* config, bool administrator_login,
                                            IMAPMigrationSource** source) {
  FRAME_BEGIN("IMAPMigrationSource::CreateInstance", TRACE_CAT_MIGRATION);
  if (source != nullptr) *source = nullptr;
  // A null string is an error, while an empty one means that the list was not given.
  FRAME_CHECK_ARG(user_list_file != nullptr && user_names != nullptr && config != nullptr && source != nullptr);
  if (IsEmpty(user_list_file) && IsEmpty(user_names)) {
    NotifyGlobalOutputWriter(8);
    // The source stays null on this success path, so a caller that tests only SUCCEEDED must still
    // check the pointer.
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  RefPtr<IMAPMigrationSource> created(new (std::nothrow) IMAPMigrationSource());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // With both given, the file wins and the names are ignored.
  if (!IsEmpty(user_list_file)) {
    created->SetFields(config, user_list_file, std::u16string());
  } else {
    created->SetFields(config, std::u16string(), user_names);
  }
  created->administrator_login_ = administrator_login;
  *source = created.Detach();
  FRAME_RETURN();
}

bool IMAPMigrationSource::MayOmitPassword(const std::u16string& imap_user) {
  if (administrator_login_) return true;
  const ServerMigrationParams* run = config()->params();
  if (run == nullptr || run->imap_server_type != kImapServerTypes[kLetroImapServerType].long_name) return false;
  const size_t at = imap_user.rfind(u'@');
  if (at == std::u16string::npos) return true;
  return !ImapSettings::IsLetroConsumerDomain(imap_user.substr(at + 1));
}

HRESULT IMAPMigrationSource::ParseCsvData(const std::u16string& text, ImapUserList* users,
                                          std::u16string* error_text) {
  FRAME_BEGIN("IMAPMigrationSource::ParseCsvData", TRACE_CAT_MIGRATION);
  if (users != nullptr) users->Clear();
  if (error_text != nullptr) error_text->clear();
  FRAME_CHECK_ARG(!text.empty() && users != nullptr && error_text != nullptr && config() != nullptr);
  std::vector<UserListLine> lines;
  UserListReader::SplitPhysicalLines(text, &lines);
  std::vector<ParsedUser> parsed;
  std::vector<UserListBadLine> bad_lines;
  const char16_t* explanation = nullptr;
  for (UserListLine& line : lines) {
    if (UserListReader::IsSkippedLine(line.text)) {
      // Wiped too, as the text of a skipped line can still contain a password.
      WipeUserListText(&line.text);
      continue;
    }
    const std::u16string_view view = line.text;
    // The first '#' but the last ',' count: in "u#p,w,v" they are at 1 and 5, giving user "u",
    // password "p,w" and destination "v". A password with a comma therefore needs the destination
    // written out, since "u#p,w" reads as password "p" and destination "w".
    const size_t hash = view.find(u'#');
    const size_t comma = view.rfind(u',');
    // npos is the largest size_t, so min picks whichever mark exists and yields npos only when
    // both are missing.
    const size_t user_end = std::min(hash, comma);
    ParsedUser user;
    user.number = line.line_number;
    user.imap_user = TrimName(view.substr(0, user_end == std::u16string_view::npos ? view.size() : user_end));
    if (comma != std::u16string_view::npos && (hash == std::u16string_view::npos || comma > hash)) {
      user.destination = TrimName(view.substr(comma + 1));
    } else {
      user.destination = user.imap_user;
    }
    if (hash != std::u16string_view::npos) {
      const size_t password_end = comma != std::u16string_view::npos && comma > hash ? comma : view.size();
      // Exactly as written: blanks at either end belong to the password.
      user.password = view.substr(hash + 1, password_end - hash - 1);
    }
    // Must follow the copies above, because view points into this text.
    WipeUserListText(&line.text);
    if (user.imap_user.empty()) {
      bad_lines.push_back({user.number, kImapUserListBadLine, kNoUserReason});
      // The first bad line decides which explanation heads the error text.
      if (explanation == nullptr) explanation = kNoUserErrorText;
    } else if (user.password.empty() && !MayOmitPassword(user.imap_user)) {
      bad_lines.push_back({user.number, kImapUserListBadLine, kNoPasswordReason});
      if (explanation == nullptr) explanation = kNoPasswordErrorText;
    } else {
      parsed.push_back(std::move(user));
      continue;
    }
    // Reached only by refused users; an accepted one was moved into parsed and left through
    // continue.
    WipeUserListText(&user.password);
  }
  // Noted before RefuseRepeatsInto adds to bad_lines: with repeats alone, explanation is still
  // null and must not be used.
  const bool had_bad_lines = !bad_lines.empty();
  RefuseRepeatsInto(&parsed, u"line", config()->params()->destination_domain, kImapUserListBadLine, &bad_lines,
                    users);
  if (!bad_lines.empty()) {
    // The users that passed are dropped as well, and their passwords wiped, so the caller cannot
    // go on with part of a list.
    users->Clear();
    TRACE_FRAME(TRACE_LEVEL_ERROR, kCsvFormatTrace);
    NotifyGlobalOutputWriter(4, user_list_file().c_str());
    ReportBadLines(user_list_file(), u"line", bad_lines, error_text);
    // Repeats alone are explained by the format's user rule.
    *error_text = std::u16string(had_bad_lines ? explanation : kNoUserErrorText) + u"\n" + *error_text;
    FRAME_FAIL_NO_ASSERT(kImapUserListBadLine);
  }
  // No line was refused either, so the text held nothing but skipped lines.
  if (users->imap_users.empty()) {
    *error_text = kUserListEmptyErrorText;
    FRAME_FAIL_NO_ASSERT(kImapUserListEmpty);
  }
  FRAME_RETURN();
}

HRESULT IMAPMigrationSource::ProcessUsers(const ImapUserList& users, MigrationTaskList* tasks) {
  FRAME_BEGIN("IMAPMigrationSource::ProcessUsers", TRACE_CAT_MIGRATION);
  if (users.imap_users.size() != users.passwords.size() || users.imap_users.size() != users.destinations.size()) {
    FRAME_FAIL(E_UNEXPECTED);
  }
  // CreateInstance accepts only an IMAPMigrationConfig, which is what this downcast relies on.
  IMAPMigrationConfig* imap_config = static_cast<IMAPMigrationConfig*>(config());
  for (size_t i = 0; i < users.imap_users.size(); ++i) {
    // Registered first, because IMAPMigrationProvider::CreateMigrationEntity asks the
    // configuration for the password by this user name. A failure ends the loop without undoing
    // the users already handled.
    FRAME_CHECK_HR(imap_config->AddUserInfo(users.imap_users[i].c_str(), users.passwords[i].c_str()));
    FRAME_CHECK_HR(ProcessEntity(users.imap_users[i].c_str(), users.destinations[i].c_str(), tasks));
  }
  FRAME_RETURN();
}

HRESULT IMAPMigrationSource::ProcessCsvData(const std::u16string& text, MigrationTaskList* tasks,
                                            std::u16string* error_text) {
  FRAME_BEGIN("IMAPMigrationSource::ProcessCsvData", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(tasks != nullptr && error_text != nullptr);
  // Its destructor wipes the passwords on each way out of this function.
  ImapUserList users;
  FRAME_CHECK_HR_NO_ASSERT(ParseCsvData(text, &users, error_text));
  // A failure here leaves error_text empty, since parsing cleared it and writes to it only when it
  // refuses the list.
  FRAME_CHECK_HR(ProcessUsers(users, tasks));
  FRAME_RETURN();
}

HRESULT IMAPMigrationSource::ProcessMigrationUserList(MigrationTaskList* tasks, std::u16string* error_text) {
  FRAME_BEGIN("IMAPMigrationSource::ProcessMigrationUserList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(tasks != nullptr && error_text != nullptr && config() != nullptr);
  error_text->clear();
  std::vector<std::u16string> pieces;
  UserListReader::ParseNameList(user_names(), &pieces);
  std::vector<ParsedUser> parsed;
  std::vector<UserListBadLine> bad_lines;
  int32_t number = 0;
  for (std::u16string& piece : pieces) {
    // Bad entries count too, so the reported number is the place in the list from ParseNameList,
    // starting at 1.
    ++number;
    // Splits at the first '#', so "u#a#b" has the password "a#b".
    const size_t hash = piece.find(u'#');
    if (hash == std::u16string::npos) {
      bad_lines.push_back({number, kImapUserNamesBad, kNoHashReason});
    } else if (hash == 0) {
      bad_lines.push_back({number, kImapUserNamesBad, kNoUserReason});
    } else if (hash + 1 == piece.size()) {
      // MayOmitPassword is not asked here: "u#" is refused even with an administrator login.
      bad_lines.push_back({number, kImapUserNamesBad, kNoPasswordReason});
    } else {
      ParsedUser user;
      user.number = number;
      user.imap_user = piece.substr(0, hash);
      // This form has no field for a different destination, so the IMAP name serves for both
      // sides.
      user.destination = user.imap_user;
      user.password = piece.substr(hash + 1);
      parsed.push_back(std::move(user));
    }
    WipeUserListText(&piece);
  }
  ImapUserList users;
  // Runs even when entries were refused, so that one report lists format errors and repeats
  // together.
  RefuseRepeatsInto(&parsed, u"entry", config()->params()->destination_domain, kImapUserNamesBad, &bad_lines,
                    &users);
  if (!bad_lines.empty()) {
    users.Clear();
    TRACE_FRAME(TRACE_LEVEL_ERROR, kNamesFormatTrace);
    ReportBadLines(kNamesSource, u"entry", bad_lines, error_text);
    *error_text = std::u16string(kNamesErrorText) + u"\n" + *error_text;
    FRAME_FAIL_NO_ASSERT(kImapUserNamesBad);
  }
  FRAME_CHECK_HR(ProcessUsers(users, tasks));
  FRAME_RETURN();
}
