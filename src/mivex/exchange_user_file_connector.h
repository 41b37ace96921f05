// The user-list file connector of Exchange runs: proves before a migration
// that the run's user-list file reads and parses, and hands the validators
// its source users and the destination validators its destination users.
// Its outcome text is "Success", the reader's error text, or the message of
// the failure code.
#pragma once

#include <string>
#include <vector>

#include "utilities/validation/base_connector.h"

class ServerMigrationConfig;

class ExchangeUserFileConnector : public BaseUserFileConnector {
 public:
  // A connector over the file, initialised (not connected). The path may be
  // empty: Connect then fails cleanly. E_INVALIDARG for a null out.
  static HRESULT CreateInstance(const char16_t* file_path, ExchangeUserFileConnector** connector);
  // A connector over a run's user-name list (-migration_usernames): each
  // name is its source user, its destination the name completed with the
  // domain when it is not an address. E_INVALIDARG for a null out.
  static HRESULT CreateForNames(const char16_t* user_names, const char16_t* domain,
                                ExchangeUserFileConnector** connector);
  // A connector over the configuration's user-list file, else its user-name
  // list (the source registry's factory, which the destination provider
  // uses too).
  // E_INVALIDARG for a null configuration or out.
  static HRESULT CreateForConfig(ServerMigrationConfig* config, IValidationConnector** connector);

  const char16_t* GetTitle() override { return u"Reading file with the list of users"; }
  // Reads and parses the file (or the name list) into the two lists:
  // E_UNEXPECTED unless initialised, E_ABORT when cancelled, 0x8007139F
  // (with the text of the missing user-list message) without a file or
  // names, else the reading's or the parsing's result; connected on success.
  HRESULT Connect() override;
  HRESULT Disconnect() override;

  // The lists, in file order, owned by the connector.
  HRESULT GetVorlixUsers(const std::vector<std::u16string>** users) override;
  HRESULT GetFirstVorlixUser(const char16_t** address) override;
  HRESULT GetExchangeUsers(const std::vector<std::u16string>** users);
  // The first source user (borrowed); E_FAIL when there is none.
  HRESULT GetFirstExchangeUser(const char16_t** user);

 private:
  ExchangeUserFileConnector() = default;
  ~ExchangeUserFileConnector() override;

  // The outcome text of a failure: the text given, else the code's message.
  HRESULT Fail(HRESULT hr, const char16_t* text);

  std::vector<std::u16string> source_users_;
  std::vector<std::u16string> destination_users_;
  std::u16string file_path_;
  std::u16string user_names_;
  std::u16string domain_;
};
