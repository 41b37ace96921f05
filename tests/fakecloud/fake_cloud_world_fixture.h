// The whole fake service started as the server program starts it, with the
// test's service account, Alice and an administrator of the domain.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakecloud/fake_cloud_client.h"
#include "fakes/cloud/fake_cloud_scopes.h"
#include "fakes/cloud/fake_cloud_server_flags.h"
#include "fakes/cloud/fake_cloud_world.h"

class FakeWorldTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_cloud::ServiceAccount account;
    account.email = fake_cloud_test::kAccount;
    account.public_key_pem = fake_cloud_test::AccountPublicPem();
    account.domains = {fake_cloud_test::kDomain};
    ASSERT_TRUE(world_.cloud().RegisterServiceAccount(account));
    world_.AddUser(fake_cloud_test::kAlice);
    world_.AddAdministrator(fake_cloud_test::kAdmin);
    ASSERT_TRUE(world_.cloud().Start());
  }

  std::string Url(const std::string& target) { return world_.cloud().BaseUrl() + target; }
  std::string Token(const std::string& user, const std::vector<std::string>& scopes) {
    const std::string token = fake_cloud_test::TokenFor(world_.cloud(), user, scopes);
    EXPECT_FALSE(token.empty());
    return token;
  }

  fake_cloud::FakeCloudWorld world_;
};
