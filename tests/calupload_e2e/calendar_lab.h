// The lab Exchange organisation of the calendar runs: server "EX01" with an
// administrator "admin", a room mailbox "room" (the room fixture) and users
// whose mailboxes are each a copy of the calendar mailbox fixture.
#pragma once

#include <string>
#include <vector>

namespace calupload_e2e {

// Writes the organisation file and the store files into `exchange_folder`
// (made when missing); the mapistore tool's input and output go to files of
// `work_folder`. The users' addresses are at `domain`; `fixture_text`, when
// given, is each user's store in place of the fixture's, and `room_text`
// the room's. Answers the accounts other than the administrator.
std::vector<std::string> WriteCalendarLab(const std::string& exchange_folder, const std::string& work_folder,
                                          const std::string& domain, const std::vector<std::string>& users,
                                          const std::string& fixture_text = "", const std::string& room_text = "");

}  // namespace calupload_e2e
