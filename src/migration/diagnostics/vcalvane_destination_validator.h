// What the two destination validators share: the connectors they read
// (the cloud service-account connector and the user-list connector), the
// destination administrator, the logins acting for an account, the fatal
// rule that judges a service's answer, the outcome lines, and the two checks
// both run (the account lookup and the calendar access check).
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/validation/base_validator.h"
#include "vorlix/auth/vcalvane_oauth_connector.h"
#include "vorlix/transport/vdata_status.h"

class VorlixLogin;

// Waits before the second and third account lookup that the service
// answered "service unavailable".
inline constexpr uint32_t kAccountRetryWaitsMs[] = {2000, 4000};

class VCalvaneDestinationValidator : public BaseValidator {
 public:
  // Keeps a connector of type 3 as the service-account connector and one of
  // type 2 as the user-list connector (each replacing an earlier one of its
  // type); others are ignored.
  HRESULT AttachConnector(IValidationConnector* connector) override;

  // The fatal rule: S_OK for a success and for every answer of the service
  // that proves it was reached with the rights needed; the code itself for
  // any other failure and for the statuses denied (3), forbidden (4),
  // request timeout (5), server error (6), internal server error (10),
  // service unavailable (12) and denied for a resource (14).
  static HRESULT ApplyFatalRule(HRESULT code);
  // 0x80041190 + status for a non-zero status, else S_OK.
  static HRESULT CodeOfStatus(VDSTATUS status);
  // The code of a request that was sent: its failure, else the login's
  // failure, else the status's code.
  static HRESULT CodeOfAnswer(HRESULT hr, int32_t login_error, VDSTATUS status);
  // Appends "<label> Success\r\n" for a success, else "<label> <message of
  // the code>\r\n"; the line is traced too.
  static HRESULT AppendLine(CoTaskMemStringW* text, const char16_t* label, HRESULT code);

 protected:
  VCalvaneDestinationValidator() = default;
  // Copies the administrator (null or empty: none) and the run's destination
  // domain.
  HRESULT InitAdministrator(const char16_t* administrator, const char16_t* domain);
  // The address the user's migration writes to: a user-list entry that is
  // not an e-mail address gets "@" and the run's domain, as the user's task
  // does; without a domain the entry is taken as it is.
  HRESULT DestinationAddress(const char16_t* user, std::u16string* address) const;

  bool has_administrator() const { return !administrator_.empty(); }
  const char16_t* administrator() const { return administrator_.c_str(); }
  // The outcome text becomes the message of the code.
  void SetFailure(HRESULT code);
  // 0x8007139F unless both connectors are attached.
  HRESULT CheckConnectors() const;

  // A login of the run's service account acting for the account: the
  // key-file form when the connector holds a service-account e-mail, else
  // the JSON form.
  HRESULT CreateLogin(const char16_t* account, VorlixLogin** login);
  // The administrator's login for checking an address: 0x80042081 for a
  // resource calendar when no administrator is configured. A failure
  // becomes the outcome text.
  HRESULT CreateAdministratorLogin(bool resource, VorlixLogin** login);
  // The directory's answer for the user through the administrator's login,
  // as a code (0x80041007 for an unknown user). A "service unavailable"
  // answer is asked again after 2 and then 4 seconds; the third answer is
  // taken as it is. E_ABORT when cancel comes during a wait.
  HRESULT ValidateVCalvaneAccount(VorlixLogin* administrator_login, const char16_t* user);
  // The calendar access check of the address (a resource calendar, or the
  // user's primary calendar and the user's calendar list), judged by the
  // fatal rule, with the line "Calendar migration:" appended to the lines.
  // A client that cannot be created replaces the lines with the message of
  // its failure.
  HRESULT ValidateCalendarMigration(VorlixLogin* login, const char16_t* address, bool resource,
                                    CoTaskMemStringW* lines);

  // One listed destination as both validators check it: the address the
  // migration writes to, whether it is a resource calendar, and the
  // administrator's login that checks it.
  struct Destination {
    std::u16string address;
    bool resource = false;
    RefPtr<VorlixLogin> administrator_login;
  };
  // Makes the destination of the listed entry; a failure (an address that
  // cannot be made, no administrator's login) is the outcome text already.
  HRESULT PrepareDestination(const char16_t* listed, Destination* destination);
  // The check that the destination exists, through the administrator: the
  // directory's answer for a user account, the calendar access check for a
  // resource calendar (its lines appended to `lines`).
  HRESULT CheckDestinationExists(const Destination& destination, CoTaskMemStringW* lines);

  RefPtr<VCalvaneOAuthConnector> service_account_;
  RefPtr<BaseUserFileConnector> user_list_;

 private:
  std::u16string administrator_;
  std::u16string domain_;
};
