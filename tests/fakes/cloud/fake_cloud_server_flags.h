// The fake_cloud_server program's flags, read and applied to a world:
//   --tls                         serve HTTPS with the test CA's certificate
//   --service-account EMAIL       the account the token endpoint knows...
//   --key-file PATH               ...by its key (PEM, public or private)
//   --domain DOMAIN               a domain the account acts for (repeatable)
//   --scope SCOPE                 a scope granted to it (repeatable; none:
//                                 every scope)
//   --user EMAIL                  a user of every service (repeatable)
//   --administrator EMAIL         a user who administers the domain
//   --group [NAME=]EMAIL          a group of the address's domain (repeatable),
//                                 named NAME, else the address's local part
//   --resource-calendar EMAIL     a resource calendar that the administrators
//                                 may write (repeatable)
//   --delay [VERB:]PATTERN=MS[-MS]  answers to the route wait MS, or between
//                                 the two bounds (PATTERN as for routes: a
//                                 raw path, "*" at its end for a prefix)
//   --fail [VERB:]PATH=STATUS[xCOUNT]  the next COUNT (1) requests of the path
//                                 get that status
//   --print-urls                  after the port, one line per service:
//                                 "<setting name>=<URL>"
#pragma once

#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud_world.h"

namespace fake_cloud {

struct ServerFlags {
  bool tls = false;
  bool print_urls = false;
  ServiceAccount account;  // its public key read from key_file when applied
  std::string key_file;
  std::vector<std::string> users;
  std::vector<std::string> administrators;
  struct Group {
    std::string name;
    std::string email;
  };
  std::vector<Group> groups;
  std::vector<std::string> resource_calendars;
  struct Delay {
    std::string verb;  // "" any
    std::string pattern;
    int min_ms = 0;
    int max_ms = 0;
  };
  std::vector<Delay> delays;
  struct Failure {
    std::string verb;  // "" any
    std::string path;
    int status = 0;
    int count = 1;
  };
  std::vector<Failure> failures;
};

// False with *error naming the flag that cannot be read.
bool ParseServerFlags(const std::vector<std::string>& args, ServerFlags* flags, std::string* error);
// Registers the account, users, administrators, groups, resource calendars,
// delays and failures with the world (before it starts). False with *error when the key cannot be read.
bool ApplyServerFlags(const ServerFlags& flags, FakeCloudWorld* world, std::string* error);

}  // namespace fake_cloud
