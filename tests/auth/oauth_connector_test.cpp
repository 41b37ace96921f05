// The cloud service's validation connector: the probe, its outcome texts,
// cancelling and the state rules of the connector base.
#include <gtest/gtest.h>

#include <string>

#include "auth/auth_support.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "vorlix/auth/vcalvane_oauth_connector.h"

namespace {

using ConnectorTest = CloudTest;

std::string Message(HRESULT hr) {
  char16_t* text = MigrationDiagnosticsMessages::GetErrorMessage(hr);
  const std::string message = text != nullptr ? Utf16ToUtf8(text) : std::string();
  CoTaskMemFree(text);
  return message;
}

RefPtr<VCalvaneOAuthConnector> MakeConnector() {
  ServiceAccountCredentials credentials;
  credentials.json_key_path = u"/keys/account.json";
  credentials.key_password = u"secret words";
  VCalvaneOAuthConnector* connector = nullptr;
  EXPECT_EQ(S_OK, VCalvaneOAuthConnector::CreateInstance(credentials, &connector));
  return RefPtr<VCalvaneOAuthConnector>(connector);
}

TEST_F(ConnectorTest, AnyAnswerToTheProbeIsSuccess) {
  for (const int status : {204, 404, 500}) {
    if (status != 204) cloud_.Script("GET", "/probe_204", fake_cloud::Response::Status(status));
    RefPtr<VCalvaneOAuthConnector> connector = MakeConnector();
    ASSERT_TRUE(connector);
    EXPECT_EQ(kConnectorInitialized, connector->current_state());
    EXPECT_EQ(nullptr, connector->GetErrorDescription());
    EXPECT_EQ(S_OK, connector->Connect()) << status;
    EXPECT_EQ(std::u16string(u"Success"), connector->GetErrorDescription()) << status;
    EXPECT_EQ(kConnectorConnected, connector->current_state());
    EXPECT_EQ(std::u16string(u"Connecting to Vorlix Tessaly server"), connector->GetTitle());
    EXPECT_EQ(3, connector->GetConnectorType());
    EXPECT_EQ(u"/keys/account.json", connector->credentials().json_key_path);
  }
  const std::vector<fake_cloud::Request> requests = cloud_.Requests();
  ASSERT_EQ(3u, requests.size());
  for (const fake_cloud::Request& request : requests) {
    EXPECT_EQ("GET", request.verb);
    EXPECT_EQ("/probe_204", request.target);
    EXPECT_FALSE(request.HasHeader("Authorization"));
  }
}

TEST_F(ConnectorTest, RefusedPortGivesTheFailureAndItsMessage) {
  SetOtherString(kApiBaseUrlValueName, "http://127.0.0.1:" + std::to_string(ClosedPort()));
  RefPtr<VCalvaneOAuthConnector> connector = MakeConnector();
  const HRESULT hr = connector->Connect();
  EXPECT_TRUE(IsNetworkError(hr)) << std::hex << hr;
  ASSERT_NE(nullptr, connector->GetErrorDescription());
  EXPECT_EQ(Message(hr), Utf16ToUtf8(connector->GetErrorDescription()));
  EXPECT_EQ(kConnectorInitialized, connector->current_state());
}

TEST_F(ConnectorTest, CancelledConnectorSendsNothing) {
  RefPtr<VCalvaneOAuthConnector> connector = MakeConnector();
  connector->Cancel();
  EXPECT_EQ(E_ABORT, connector->Connect());
  EXPECT_EQ("The operation was cancelled.", Utf16ToUtf8(connector->GetErrorDescription()));
  EXPECT_EQ(0u, cloud_.RequestCount());
}

TEST_F(ConnectorTest, DisconnectedConnectorCannotConnectAgain) {
  RefPtr<VCalvaneOAuthConnector> connector = MakeConnector();
  ASSERT_EQ(S_OK, connector->Connect());
  EXPECT_EQ(MakeHresult(0x8007139F), connector->Connect());
  EXPECT_EQ(S_OK, connector->Disconnect());
  EXPECT_EQ(kConnectorCreated, connector->current_state());
  EXPECT_EQ(MakeHresult(0x8007139F), connector->Connect());
  EXPECT_EQ(1u, cloud_.RequestCount());
  VCalvaneOAuthConnector* none = nullptr;
  EXPECT_EQ(E_INVALIDARG, VCalvaneOAuthConnector::CreateInstance(ServiceAccountCredentials(), nullptr));
  EXPECT_EQ(nullptr, none);
}

TEST(ConnectorStateTest, TransitionRules) {
  struct Probe : BaseConnector {
    const char16_t* GetTitle() override { return u""; }
    int32_t GetConnectorType() override { return 0; }
    HRESULT Connect() override { return S_OK; }
    HRESULT Disconnect() override { return S_OK; }
  };
  struct Case {
    int32_t from;
    int32_t to;
    bool allowed;
  };
  const Case cases[] = {
      {kConnectorCreated, kConnectorInitialized, true},    {kConnectorCreated, kConnectorConnected, false},
      {kConnectorInitialized, kConnectorConnected, true},  {kConnectorInitialized, kConnectorInitialized, false},
      {kConnectorConnected, kConnectorCreated, true},      {kConnectorConnected, kConnectorInitialized, false},
      {kConnectorConnected, kConnectorConnected, false},   {kConnectorInitialized, kConnectorCreated, true},
      {kConnectorCreated, kConnectorCreated, true},
  };
  for (const Case& c : cases) {
    RefPtr<Probe> probe(new Probe());
    // Reach the starting state through allowed steps.
    if (c.from != kConnectorCreated) {
      ASSERT_EQ(S_OK, probe->set_current_state(kConnectorInitialized));
    }
    if (c.from == kConnectorConnected) {
      ASSERT_EQ(S_OK, probe->set_current_state(kConnectorConnected));
    }
    EXPECT_EQ(c.allowed ? S_OK : MakeHresult(0x8007139F), probe->set_current_state(c.to)) << c.from << "->" << c.to;
    EXPECT_EQ(c.allowed ? c.to : c.from, probe->current_state()) << c.from << "->" << c.to;
  }
}

}  // namespace
