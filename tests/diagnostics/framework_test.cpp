// The validation provider over scripted connectors and validators: slots,
// the three steps and their outcome lists, the title lists, the release of
// an initialised provider and cancelling.
#include "diagnostics/diagnostics_fixture.h"

namespace {

// Each test gets a new provider and new counters. All connectors and validators added by the
// helpers share those counters, so the numbers are totals over every object, not per object.
class FrameworkTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    ASSERT_EQ(BaseValidationProvider::CreateInstance(provider_.Receive()), S_OK);
  }

  // Hands the new connector over to the provider, which takes the reference and sets the passed
  // pointer to null. The returned pointer is borrowed: it is good only while the provider lives,
  // unless the caller adds a reference of its own.
  ScriptedConnector* AddConnector(const char16_t* title, HRESULT result) {
    ScriptedConnector* connector = nullptr;
    EXPECT_EQ(ScriptedConnector::CreateInstance(title, kConnectorExchangeServer, result, counters_, &connector), S_OK);
    IValidationConnector* added = connector;
    EXPECT_EQ(provider_->AddToConnectors(&added), S_OK);
    EXPECT_EQ(added, nullptr);
    return connector;
  }
  ScriptedValidator* AddValidator(const char16_t* title, HRESULT result) {
    ScriptedValidator* validator = nullptr;
    EXPECT_EQ(ScriptedValidator::CreateInstance(title, result, counters_, &validator), S_OK);
    IValidator* added = validator;
    EXPECT_EQ(provider_->AddToValidators(&added), S_OK);
    return validator;
  }

  // Copies the texts, so the result does not change when a later step appends to the provider's
  // list.
  static std::vector<std::string> Texts(const ValidationTextList* list) {
    std::vector<std::string> texts;
    for (const char16_t* text : *list) texts.push_back(TextOf(text));
    return texts;
  }
  std::vector<std::string> ConnectorOutcomes() {
    const ValidationTextList* list = nullptr;
    EXPECT_EQ(provider_->GetConnectorErrorDescriptions(&list), S_OK);
    return list != nullptr ? Texts(list) : std::vector<std::string>();
  }
  std::vector<std::string> ValidatorOutcomes() {
    const ValidationTextList* list = nullptr;
    EXPECT_EQ(provider_->GetValidatorErrorDescriptions(&list), S_OK);
    return list != nullptr ? Texts(list) : std::vector<std::string>();
  }

  std::shared_ptr<ValidationCounters> counters_ = std::make_shared<ValidationCounters>();
  RefPtr<BaseValidationProvider> provider_;
};

TEST_F(FrameworkTest, AFourthConnectorOrValidatorIsRefusedAndTheFirstThreeStay) {
  AddConnector(u"one", S_OK);
  AddConnector(u"two", S_OK);
  AddConnector(u"three", S_OK);
  ScriptedConnector* fourth = nullptr;
  ASSERT_EQ(ScriptedConnector::CreateInstance(u"four", kConnectorImapServer, S_OK, counters_, &fourth), S_OK);
  IValidationConnector* refused = fourth;
  EXPECT_EQ(provider_->AddToConnectors(&refused), E_UNEXPECTED);
  EXPECT_EQ(refused, fourth);  // still the caller's
  // A refused object is not taken over, so the caller must release it.
  fourth->Release();
  for (const char16_t* title : {u"v1", u"v2", u"v3"}) AddValidator(title, S_OK);
  ScriptedValidator* extra = nullptr;
  ASSERT_EQ(ScriptedValidator::CreateInstance(u"v4", S_OK, counters_, &extra), S_OK);
  IValidator* refused_validator = extra;
  EXPECT_EQ(provider_->AddToValidators(&refused_validator), E_UNEXPECTED);
  extra->Release();

  const ValidationTextList* titles = nullptr;
  ASSERT_EQ(provider_->GetConnectorDescriptions(&titles), S_OK);
  EXPECT_EQ(Texts(titles), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(provider_->GetValidatorDescriptions(&titles), S_OK);
  EXPECT_EQ(Texts(titles), (std::vector<std::string>{"v1", "v2", "v3"}));
  EXPECT_EQ(provider_->InitiateConnections(), S_OK);
  // Three, not four: the refused connector is not called.
  EXPECT_EQ(counters_->connects.load(), 3);
}

TEST_F(FrameworkTest, AFailingFirstConnectorDoesNotStopTheSecond) {
  AddConnector(u"first", HR_INVALID_STATE);
  AddConnector(u"second", S_OK);
  // The step returns the first connector's failure even though the second one succeeds after it.
  EXPECT_EQ(provider_->InitiateConnections(), HR_INVALID_STATE);
  EXPECT_EQ(counters_->connects.load(), 2);
  EXPECT_EQ(ConnectorOutcomes(), (std::vector<std::string>{MessageOf(HR_INVALID_STATE), "Success"}));
}

TEST_F(FrameworkTest, ADisconnectedConnectorCannotConnectAgain) {
  ScriptedConnector* connector = AddConnector(u"only", S_OK);
  ASSERT_EQ(provider_->InitiateConnections(), S_OK);
  ASSERT_EQ(provider_->Uninitialize(), S_OK);
  // After Uninitialize the connector is back in kConnectorCreated, and from there neither Connect
  // nor a direct change to kConnectorConnected is accepted.
  EXPECT_EQ(connector->current_state(), kConnectorCreated);
  EXPECT_EQ(connector->Connect(), HR_INVALID_STATE);
  EXPECT_EQ(connector->set_current_state(kConnectorConnected), HR_INVALID_STATE);
  EXPECT_EQ(connector->current_state(), kConnectorCreated);
}

TEST_F(FrameworkTest, TitlesAreAskedOnceAndTheSameListIsHandedOut) {
  AddConnector(u"one", S_OK);
  AddConnector(u"two", S_OK);
  const ValidationTextList* first = nullptr;
  const ValidationTextList* second = nullptr;
  ASSERT_EQ(provider_->GetConnectorDescriptions(&first), S_OK);
  ASSERT_EQ(provider_->GetConnectorDescriptions(&second), S_OK);
  EXPECT_EQ(first, second);
  // One question per connector: asking again for the second call would have made it four.
  EXPECT_EQ(counters_->titles.load(), 2);
  EXPECT_EQ(Texts(second), (std::vector<std::string>{"one", "two"}));
}

TEST_F(FrameworkTest, ReleasingAnInitialisedProviderDisconnectsEveryConnector) {
  ScriptedConnector* one = AddConnector(u"one", S_OK);
  ScriptedConnector* two = AddConnector(u"two", E_FAIL);
  // The extra references keep both connectors alive, so that their states can be read after the
  // provider is gone.
  one->AddRef();
  two->AddRef();
  ASSERT_EQ(provider_->InitiateConnections(), E_FAIL);
  EXPECT_EQ(one->current_state(), kConnectorConnected);
  // No Uninitialize call comes first: the release itself disconnects, and that includes the
  // connector whose Connect failed, hence two disconnects.
  provider_.Release();
  EXPECT_EQ(counters_->disconnects.load(), 2);
  EXPECT_EQ(one->current_state(), kConnectorCreated);
  EXPECT_EQ(two->current_state(), kConnectorCreated);
  one->Release();
  two->Release();
}

TEST_F(FrameworkTest, EachRunOfAStepAppendsItsOutcomes) {
  AddConnector(u"one", S_OK);
  AddConnector(u"two", E_FAIL);
  ASSERT_EQ(provider_->InitiateConnections(), E_FAIL);
  // The connected one now refuses; the failed one is still initialised and
  // reports again. Every entry keeps what its own step reported.
  EXPECT_EQ(provider_->InitiateConnections(), E_FAIL);
  EXPECT_EQ(ConnectorOutcomes(), (std::vector<std::string>{"Success", MessageOf(E_FAIL), "Success", MessageOf(E_FAIL)}));

  AddValidator(u"check", E_FAIL);
  ASSERT_EQ(provider_->ExecuteValidations(), E_FAIL);
  // The second run adds to the first: one validator times two connectors times two runs gives the
  // four attaches below.
  ASSERT_EQ(provider_->ExecuteValidations(), E_FAIL);
  EXPECT_EQ(ValidatorOutcomes(), (std::vector<std::string>{MessageOf(E_FAIL), MessageOf(E_FAIL)}));
  // Every validator met every connector, each time.
  EXPECT_EQ(counters_->attaches.load(), 4);
}

TEST_F(FrameworkTest, TheLastFailingValidatorGivesTheStepsCodeAndErrorLoggingReachesIt) {
  ScriptedValidator* first = AddValidator(u"first", E_FAIL);
  AddValidator(u"second", S_OK);
  AddValidator(u"third", HR_INVALID_STATE);
  ASSERT_EQ(provider_->SetErrorLogging(true), S_OK);
  bool logging = false;
  ASSERT_EQ(provider_->GetErrorLogging(&logging), S_OK);
  EXPECT_TRUE(logging);
  // The step runs all three and returns the code of the third, which replaces the E_FAIL of the
  // first.
  EXPECT_EQ(provider_->ExecuteValidations(), HR_INVALID_STATE);
  // Logging was set on the provider after the validators were added, so it must be passed on to
  // them no later than when the step runs.
  EXPECT_TRUE(first->last_error_logging());
  EXPECT_EQ(ValidatorOutcomes(),
            (std::vector<std::string>{MessageOf(E_FAIL), "Success", MessageOf(HR_INVALID_STATE)}));
}

TEST_F(FrameworkTest, AnEmptySlotEndsAStepWithUnexpected) {
  IValidator* none = nullptr;
  // A null object is accepted and takes a slot; only a null address, as in the call further down,
  // is refused as an argument.
  ASSERT_EQ(provider_->AddToValidators(&none), S_OK);
  AddValidator(u"after", S_OK);
  // The empty slot comes first and ends the loop, so the validator behind it does not run.
  EXPECT_EQ(provider_->ExecuteValidations(), E_UNEXPECTED);
  EXPECT_EQ(counters_->validates.load(), 0);
  const ValidationTextList* titles = nullptr;
  EXPECT_EQ(provider_->GetValidatorDescriptions(&titles), E_UNEXPECTED);
  IValidationConnector* no_connector = nullptr;
  ASSERT_EQ(provider_->AddToConnectors(&no_connector), S_OK);
  // An empty connector slot stops Uninitialize in the same way.
  EXPECT_EQ(provider_->Uninitialize(), E_UNEXPECTED);
  EXPECT_EQ(provider_->AddToConnectors(nullptr), E_INVALIDARG);
  EXPECT_EQ(provider_->GetConnectorErrorDescriptions(nullptr), E_INVALIDARG);
}

TEST_F(FrameworkTest, CancelStopsEachConnectorAndValidatorWhileTheLoopsCallTheRest) {
  AddConnector(u"one", S_OK);
  AddConnector(u"two", S_OK);
  AddValidator(u"check one", S_OK);
  AddValidator(u"check two", S_OK);
  // Cancelling comes before any step here, so each object must remember it: both loops still call
  // all their objects, and each one answers E_ABORT.
  ASSERT_EQ(provider_->Cancel(), S_OK);
  EXPECT_EQ(provider_->InitiateConnections(), E_ABORT);
  EXPECT_EQ(provider_->ExecuteValidations(), E_ABORT);
  EXPECT_EQ(counters_->connects.load(), 2);
  EXPECT_EQ(counters_->validates.load(), 2);
  // Cancelled calls are reported like other failures, one outcome for each object in slot order.
  EXPECT_EQ(ConnectorOutcomes(), (std::vector<std::string>{MessageOf(E_ABORT), MessageOf(E_ABORT)}));
  EXPECT_EQ(ValidatorOutcomes(), (std::vector<std::string>{MessageOf(E_ABORT), MessageOf(E_ABORT)}));
  EXPECT_EQ(MessageOf(E_ABORT), "The operation was cancelled.");
}

}  // namespace
