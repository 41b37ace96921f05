/*
 * Turns the command line into a ServerFlags record, then replays that record onto a world.
 * ParseServerFlags checks the wording and opens no file; the key file is read in ApplyServerFlags,
 * which must run before the world's server starts. The small parsers above them take one flag
 * value apart and report a bare false, and the caller adds the message that names the flag.
 * Repeatable flags append in command-line order, and group ids are later numbered from that order.
 */
#include "fakes/cloud/fake_cloud_server_flags.h"

#include <fstream>
#include <iterator>

#include "fakes/cloud/fake_cloud_paging.h"

namespace fake_cloud {

namespace {

// "[VERB:]PATH=VALUE": a path starts with "/", so a text before it up to ":"
// is the verb.
bool SplitRouteValue(const std::string& text, std::string* verb, std::string* path, std::string* value) {
  // The last "=" splits, so a path may hold one itself: "GET:/a?b=c=200" gives verb "GET", path
  // "/a?b=c" and value "200".
  const size_t equals = text.rfind('=');
  if (equals == std::string::npos) return false;
  std::string route = text.substr(0, equals);
  *value = text.substr(equals + 1);
  verb->clear();
  // A colon is looked for only when the text does not start with "/", so "/v1/x:run=50" keeps its
  // whole path and gets an empty verb, which stands for any.
  if (!route.empty() && route[0] != '/') {
    const size_t colon = route.find(':');
    if (colon == std::string::npos) return false;
    *verb = route.substr(0, colon);
    route = route.substr(colon + 1);
  }
  *path = route;
  return !path->empty() && (*path)[0] == '/' && !value->empty();
}

// On failure the target keeps its value, so a default set in the struct survives.
bool ReadInt(const std::string& text, int* value) {
  size_t count = 0;
  if (!ParseCount(text, &count)) return false;
  *value = static_cast<int>(count);
  return true;
}

bool ParseDelay(const std::string& text, ServerFlags::Delay* delay) {
  std::string value;
  if (!SplitRouteValue(text, &delay->verb, &delay->pattern, &value)) return false;
  // "50" sets both bounds to 50, "50-200" sets 50 and 200, and "200-50" fails the comparison at
  // the end.
  const size_t dash = value.find('-');
  if (dash == std::string::npos) {
    if (!ReadInt(value, &delay->min_ms)) return false;
    delay->max_ms = delay->min_ms;
    return true;
  }
  return ReadInt(value.substr(0, dash), &delay->min_ms) && ReadInt(value.substr(dash + 1), &delay->max_ms) &&
         delay->min_ms <= delay->max_ms;
}

bool ParseFailure(const std::string& text, ServerFlags::Failure* failure) {
  std::string value;
  if (!SplitRouteValue(text, &failure->verb, &failure->path, &value)) return false;
  // "503x3" gives count 3 and status 503. Without an "x", substr(0, npos) takes the whole text as
  // the status and count keeps its default of 1.
  const size_t times = value.find('x');
  if (times != std::string::npos && !ReadInt(value.substr(times + 1), &failure->count)) return false;
  return ReadInt(value.substr(0, times), &failure->status) && failure->status >= 100 && failure->status <= 599 &&
         failure->count > 0;
}

// "[NAME=]EMAIL": without a name, the local part names the group.
bool ParseGroup(const std::string& text, ServerFlags::Group* group) {
  const size_t equals = text.rfind('=');
  group->email = equals == std::string::npos ? text : text.substr(equals + 1);
  // Text is required on both sides of the "@": the front may become the group's name and
  // ApplyServerFlags takes the domain from the back.
  const size_t at = group->email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == group->email.size()) return false;
  group->name = equals == std::string::npos ? group->email.substr(0, at) : text.substr(0, equals);
  return !group->name.empty();
}

}  // namespace

bool ParseServerFlags(const std::vector<std::string>& args, ServerFlags* flags, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--tls") {
      flags->tls = true;
      continue;
    }
    if (flag == "--print-urls") {
      flags->print_urls = true;
      continue;
    }
    // The flags without a value are done with above, so a flag in last place fails here whether it
    // is known or not; the message covers both.
    if (i + 1 >= args.size()) {
      *error = "unknown flag or missing value: " + flag;
      return false;
    }
    // The next argument is consumed as it stands, even when it starts with "--".
    const std::string& value = args[++i];
    if (flag == "--service-account") {
      flags->account.email = value;
    } else if (flag == "--key-file") {
      flags->key_file = value;
    } else if (flag == "--domain") {
      flags->account.domains.push_back(value);
    } else if (flag == "--scope") {
      flags->account.scopes.push_back(value);
    } else if (flag == "--user") {
      flags->users.push_back(value);
    } else if (flag == "--administrator") {
      flags->administrators.push_back(value);
    } else if (flag == "--group") {
      ServerFlags::Group group;
      if (!ParseGroup(value, &group)) {
        *error = "--group wants [NAME=]EMAIL, not " + value;
        return false;
      }
      flags->groups.push_back(group);
    } else if (flag == "--resource-calendar") {
      if (value.find('@') == std::string::npos) {
        *error = "--resource-calendar wants an address, not " + value;
        return false;
      }
      flags->resource_calendars.push_back(value);
    } else if (flag == "--delay") {
      ServerFlags::Delay delay;
      if (!ParseDelay(value, &delay)) {
        *error = "--delay wants [VERB:]PATTERN=MS or [VERB:]PATTERN=MIN-MAX, not " + value;
        return false;
      }
      flags->delays.push_back(delay);
    } else if (flag == "--fail") {
      ServerFlags::Failure failure;
      if (!ParseFailure(value, &failure)) {
        *error = "--fail wants [VERB:]PATH=STATUS[xCOUNT], not " + value;
        return false;
      }
      flags->failures.push_back(failure);
    } else {
      *error = "unknown flag: " + flag;
      return false;
    }
  }
  // Both set or both absent passes; one alone cannot make a usable account.
  if (flags->account.email.empty() != flags->key_file.empty()) {
    *error = "--service-account and --key-file go together";
    return false;
  }
  return true;
}

bool ApplyServerFlags(const ServerFlags& flags, FakeCloudWorld* world, std::string* error) {
  if (!flags.key_file.empty()) {
    // A copy, because the flags are const and the key text has to be filled in.
    ServiceAccount account = flags.account;
    std::ifstream in(flags.key_file, std::ios::binary);
    // A file that cannot be opened gives an empty text here, so success rests on what the
    // registration answers.
    account.public_key_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!world->cloud().RegisterServiceAccount(account)) {
      *error = "no RSA key in " + flags.key_file;
      return false;
    }
  }
  for (const std::string& user : flags.users) world->AddUser(user);
  for (const std::string& administrator : flags.administrators) world->AddAdministrator(administrator);
  for (size_t i = 0; i < flags.groups.size(); ++i) {
    const ServerFlags::Group& group = flags.groups[i];
    world->cloud().AddGroup(group.email.substr(group.email.find('@') + 1), "group" + std::to_string(i + 1),
                            group.name, group.email);
  }
  for (const std::string& calendar : flags.resource_calendars) {
    // All administrators are passed for each calendar, so the order in which the two flags were
    // given does not matter.
    world->calendar().AddResourceCalendar(calendar, flags.administrators);
  }
  for (const ServerFlags::Delay& delay : flags.delays) {
    world->cloud().SetAnswerDelay(delay.verb, delay.pattern, delay.min_ms, delay.max_ms);
  }
  for (const ServerFlags::Failure& failure : flags.failures) {
    world->cloud().Script(failure.verb, failure.path,
                          Response::Status(failure.status, "{\"error\":{\"code\":" + std::to_string(failure.status) +
                                                               ",\"message\":\"scripted failure\"}}"),
                          failure.count);
  }
  return true;
}

}  // namespace fake_cloud
