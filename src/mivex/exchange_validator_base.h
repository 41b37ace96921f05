// What the Exchange validators share: the server connector (type 0) and the
// user-list connector (type 2) that the provider attaches, and access to the
// administrator session, its store and the source users through them.
#pragma once

#include <string>
#include <vector>

#include "utilities/core/holders.h"
#include "utilities/validation/base_validator.h"

class ExchangeServerConnector;
class ExchangeUserFileConnector;
class IMAPISession;
class IMsgStore;

class ExchangeValidatorBase : public BaseValidator {
 public:
  // Keeps the Exchange connectors of types 0 and 2 (a later one replaces the
  // earlier one of its type); other types are ignored. E_INVALIDARG for null
  // or for a connector of type 0 or 2 that is not the Exchange one.
  HRESULT AttachConnector(IValidationConnector* connector) override;

 protected:
  ExchangeValidatorBase();
  ~ExchangeValidatorBase() override;

  // Starts a run with an empty outcome text and hands out the administrator
  // session and store of the server connector and the source users of the
  // user-list connector (all borrowed). 0x8007139F when a connector or the
  // session is missing; a failure is also the outcome text.
  HRESULT StartRun(IMAPISession** session, IMsgStore** admin_store, const std::vector<std::u16string>** users);
  // Opens the user's mailbox as a migration would (storing its migration
  // GUID when it has none); a failure is traced.
  static HRESULT OpenMailbox(const char16_t* user, IMAPISession* session, IMsgStore* admin_store,
                             IMsgStore** mailbox);
  // Sets the code's message as the outcome text and answers the code.
  HRESULT FailWith(HRESULT hr);

  ExchangeServerConnector* server() const { return server_.get(); }
  ExchangeUserFileConnector* user_list() const { return user_list_.get(); }

 private:
  RefPtr<ExchangeServerConnector> server_;
  RefPtr<ExchangeUserFileConnector> user_list_;
};
