// A bare client of the fake cloud for its own tests: tokens from its token
// endpoint by a JWT signed here, and requests sent with the exact target
// given (nothing re-encoded), so that malformed input reaches the fake as is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.h"

namespace fake_cloud_test {

inline constexpr char kAccount[] = "migrator@project.fake.test";
inline constexpr char kDomain[] = "fake.test";
inline constexpr char kAlice[] = "alice@fake.test";
inline constexpr char kAdmin[] = "admin@fake.test";

struct Answer {
  long status = 0;
  std::string body;
  double seconds = 0;  // from sending to the whole answer
};

// The service account's key pair, made once per program (PEM).
std::string AccountPrivatePem();
std::string AccountPublicPem();

// A token the fake grants the user for the scopes ("" on failure).
std::string TokenFor(const fake_cloud::FakeCloud& cloud, const std::string& user,
                     const std::vector<std::string>& scopes);

// One request to base_url + target with the bearer token ("" none).
Answer Send(const std::string& verb, const std::string& url, const std::string& token,
            const std::string& body = std::string(), const std::string& content_type = "application/json");

}  // namespace fake_cloud_test
