/*
 * Holds the steps that the destination validators build on: picking up connectors, making logins,
 * and judging what the services answer. PrepareDestination turns a listed entry into an address
 * and an administrator's login, and CheckDestinationExists then asks either the directory or the
 * calendar service about it. Answers are first made into one HRESULT; for the calendar checks
 * ApplyFatalRule then decides whether that code matters, and AppendLine records the verdict. The
 * connectors have to be attached and the administrator set before any login is made.
 */
#include "migration/diagnostics/vcalvane_destination_validator.h"

#include <iterator>

#include "migration/engine/common_utils.h"
#include "migration/engine/migration_common.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/calendar/vcal_connection.h"
#include "vorlix/calendar/vcalendars_connection.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/directory/vuser_connection.h"

namespace {

// The first two equal what CodeOfStatus gives for the statuses denied (0x80041190 + 3) and denied
// for a resource (0x80041190 + 14), so ApplyFatalRule can treat them like a real answer with that
// status.
constexpr HRESULT kDenied = MakeHresult(0x80041193);
constexpr HRESULT kDeniedForResource = MakeHresult(0x8004119E);
constexpr HRESULT kResourceWithoutAdministrator = MakeHresult(0x80042081);

bool IsFatalStatus(VDSTATUS status) {
  switch (status) {
    case VDSTATUS_DENIED:
    case VDSTATUS_FORBIDDEN:
    case VDSTATUS_REQUEST_TIMEOUT:
    case VDSTATUS_SERVER_ERROR:
    case VDSTATUS_INTERNAL_SERVER_ERROR:
    case VDSTATUS_SERVICE_UNAVAIL:
    // A calendar the migration cannot write is a failure, resource or not.
    case VDSTATUS_DENIED_FOR_RESOURCE:
      return true;
    // A status not listed above counts as proof that the service was reached, so a new status that
    // should fail a check has to be added to the list.
    default:
      return false;
  }
}

}  // namespace

HRESULT VCalvaneDestinationValidator::ApplyFatalRule(HRESULT code) {
  if (SUCCEEDED(code)) return S_OK;
  VDSTATUS status = VDSTATUS_OK;
  // A failure that is no service status, such as a lost connection or a cancel, cannot prove that
  // the service was reached, so it is passed on unchanged.
  if (FAILED(VDataStatusHelper::HresultToVDataStatus(code, &status))) return code;
  return IsFatalStatus(status) ? code : S_OK;
}

HRESULT VCalvaneDestinationValidator::CodeOfStatus(VDSTATUS status) {
  if (status == VDSTATUS_OK) return S_OK;
  // The addition is done unsigned because failure codes are negative as HRESULT. A request
  // timeout, status 5, gives 0x80041195.
  return static_cast<HRESULT>(static_cast<uint32_t>(HR_VDSTATUS_BASE) + status);
}

HRESULT VCalvaneDestinationValidator::CodeOfAnswer(HRESULT hr, int32_t login_error, VDSTATUS status) {
  if (FAILED(hr)) return hr;
  // A request the login could not authorise never reached the service.
  if (login_error != 0) return HresultFromLoginError(login_error);
  return CodeOfStatus(status);
}

HRESULT VCalvaneDestinationValidator::AppendLine(CoTaskMemStringW* text, const char16_t* label, HRESULT code) {
  if (text == nullptr || label == nullptr) return E_INVALIDARG;
  CoTaskMemStringW message;
  if (FAILED(code)) {
    // Attach takes over the returned string, so the holder frees it on every path.
    message.Attach(MigrationDiagnosticsMessages::GetErrorMessage(code));
  } else {
    HRESULT hr = message.Assign(u"Success");
    if (FAILED(hr)) return hr;
  }
  TRACE_LINE("VCalvaneDestinationValidator::AppendLine", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION, u"%s %s", label,
             message.get());
  const char16_t* parts[] = {label, u" ", message.get(), u"\r\n"};
  // The first argument makes Concat keep the text already present, so that the lines of several
  // checks collect in one outcome.
  return text->Concat(true, 4, parts);
}

HRESULT VCalvaneDestinationValidator::InitAdministrator(const char16_t* administrator, const char16_t* domain) {
  // Copying the strings may throw; the exception is turned into a code here because the callers
  // only look at HRESULTs.
  try {
    administrator_ = administrator != nullptr ? administrator : u"";
    domain_ = domain != nullptr ? domain : u"";
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT VCalvaneDestinationValidator::DestinationAddress(const char16_t* user, std::u16string* address) const {
  FRAME_BEGIN("VCalvaneDestinationValidator::DestinationAddress", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(user != nullptr && address != nullptr);
  CoTaskMemStringW completed;
  if (!domain_.empty()) FRAME_CHECK_HR_NO_ASSERT(GetEmailFromUserAndDomain(user, domain_.c_str(), completed.Receive()));
  try {
    // Without a domain the completed address stays null and the listed entry is used as it stands.
    address->assign(completed.IsNull() ? user : completed.get());
  } catch (...) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  FRAME_RETURN();
}

void VCalvaneDestinationValidator::SetFailure(HRESULT code) {
  SetOutcome(code, MigrationDiagnosticsMessages::GetErrorMessage(code));
}

HRESULT VCalvaneDestinationValidator::CheckConnectors() const {
  return service_account_ && user_list_ ? S_OK : HR_INVALID_STATE;
}

HRESULT VCalvaneDestinationValidator::AttachConnector(IValidationConnector* connector) {
  if (connector == nullptr) return S_OK;
  const int32_t type = connector->GetConnectorType();
  if (type == kConnectorCloudServiceAccount) {
    // The type number selects the role and the cast confirms the class behind it. A connector that
    // fails the cast is ignored and S_OK is still returned; the gap shows up later, when
    // CheckConnectors finds the member empty.
    if (auto* service_account = dynamic_cast<VCalvaneOAuthConnector*>(connector)) {
      service_account_.Assign(service_account);
    }
  } else if (type == kConnectorUserListFile) {
    if (auto* user_list = dynamic_cast<BaseUserFileConnector*>(connector)) user_list_.Assign(user_list);
  }
  return S_OK;
}

HRESULT VCalvaneDestinationValidator::CreateLogin(const char16_t* account, VorlixLogin** login) {
  FRAME_BEGIN("VCalvaneDestinationValidator::CreateLogin", TRACE_CAT_MIGRATION);
  if (login != nullptr) *login = nullptr;
  FRAME_CHECK_ARG(login != nullptr);
  if (!service_account_) FRAME_FAIL(HR_INVALID_STATE);
  const ServiceAccountCredentials& credentials = service_account_->credentials();
  // A non-empty service account e-mail selects the P12 key file, even if a JSON path is present as
  // well.
  if (!credentials.service_account_email.empty()) {
    FRAME_CHECK_HR_NO_ASSERT(MigrationCommon::CreateVorlixLoginFromP12(
        account, credentials.service_account_email.c_str(), credentials.key_path.c_str(),
        credentials.key_password.c_str(), login));
  } else {
    FRAME_CHECK_HR_NO_ASSERT(
        MigrationCommon::CreateVorlixLoginFromJson(account, credentials.json_key_path.c_str(), login));
  }
  FRAME_RETURN();
}

HRESULT VCalvaneDestinationValidator::CreateAdministratorLogin(bool resource, VorlixLogin** login) {
  if (login != nullptr) *login = nullptr;
  if (login == nullptr) return E_INVALIDARG;
  // Only a resource calendar demands a configured administrator. For a user account the login is
  // attempted with whatever name is stored, even an empty one, and its own failure is reported.
  HRESULT hr = resource && !has_administrator() ? kResourceWithoutAdministrator : S_OK;
  if (SUCCEEDED(hr)) hr = CreateLogin(administrator(), login);
  if (FAILED(hr)) SetFailure(hr);
  return hr;
}

HRESULT VCalvaneDestinationValidator::PrepareDestination(const char16_t* listed, Destination* destination) {
  HRESULT hr = DestinationAddress(listed, &destination->address);
  if (FAILED(hr)) {
    SetFailure(hr);
    return hr;
  }
  // Decided from the completed address and not from the listed entry, since the completed one is
  // what the later requests use.
  destination->resource = IsResourceCalendarAddress(destination->address.c_str());
  return CreateAdministratorLogin(destination->resource, destination->administrator_login.Receive());
}

HRESULT VCalvaneDestinationValidator::CheckDestinationExists(const Destination& destination,
                                                             CoTaskMemStringW* lines) {
  VorlixLogin* administrator_login = destination.administrator_login.get();
  const char16_t* address = destination.address.c_str();
  // Only this branch writes to the lines. The account lookup below returns just a code, so its
  // caller has to add the text for a failure.
  if (destination.resource) return ValidateCalendarMigration(administrator_login, address, true, lines);
  return ValidateVCalvaneAccount(administrator_login, address);
}

HRESULT VCalvaneDestinationValidator::ValidateVCalvaneAccount(VorlixLogin* administrator_login,
                                                              const char16_t* user) {
  FRAME_BEGIN("VCalvaneDestinationValidator::ValidateVCalvaneAccount", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(administrator_login != nullptr && user != nullptr);
  CoTaskMemStringW authentication_email;
  // A login that cannot give its account's e-mail ends the check here, before a directory client
  // is created.
  FRAME_CHECK_HR_NO_ASSERT(administrator_login->GetAuthenticationEmailId(authentication_email.Receive()));
  RefPtr<VUserConnection> client;
  FRAME_CHECK_HR_NO_ASSERT(VUserConnection::CreateInstance(administrator_login, client.Receive()));
  int32_t login_error = 0;
  VDSTATUS status = VDSTATUS_OK;
  RefPtr<MemoryStream> body;
  HRESULT hr = S_OK;
  for (size_t attempt = 0;; ++attempt) {
    hr = client->GetUser(user, &login_error, &status, nullptr, body.Receive());
    // The attempt number doubles as the index of the next wait. With waits of 2000 and 4000 ms,
    // attempts 0 and 1 may be repeated and attempt 2 ends the loop, so at most three requests are
    // sent and the index stays inside the array.
    if (FAILED(hr) || status != VDSTATUS_SERVICE_UNAVAIL || attempt == std::size(kAccountRetryWaitsMs)) break;
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The directory is unavailable; asking again for %s in %u ms.", user,
                kAccountRetryWaitsMs[attempt]);
    hr = WaitUnlessCancelled(kAccountRetryWaitsMs[attempt]);
    // Leaving by break and not by return keeps the close below on the path; the failed hr also
    // keeps the old answer from being interpreted.
    if (FAILED(hr)) break;
  }
  HRESULT code = hr;
  // Two results come back: hr tells whether the response could be interpreted, code what it says
  // about the user. If the interpretation itself fails, its failure becomes the code.
  if (SUCCEEDED(hr)) hr = VUserConnection::GetHresultFromResponse(login_error, status, body.get(), &code);
  if (FAILED(hr)) code = hr;
  client->CloseConnection();
  if (FAILED(code)) FRAME_FAIL_NO_ASSERT(code);
  FRAME_RETURN();
}

HRESULT VCalvaneDestinationValidator::ValidateCalendarMigration(VorlixLogin* login, const char16_t* address,
                                                                bool resource, CoTaskMemStringW* lines) {
  FRAME_BEGIN("VCalvaneDestinationValidator::ValidateCalendarMigration", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(login != nullptr && address != nullptr && lines != nullptr);
  RefPtr<VCalConnection> events;
  HRESULT hr = VCalConnection::CreateInstanceWithUserAgent(login, nullptr, events.Receive());
  if (FAILED(hr)) {
    lines->Attach(MigrationDiagnosticsMessages::GetErrorMessage(hr));
    FRAME_FAIL_NO_ASSERT(hr);
  }
  bool has_access = false;
  // A resource calendar is looked up by its address; for a user, the login already acts for that
  // user, so no address is passed.
  hr = resource ? events->CheckAccess(address, &has_access) : events->CheckAccess(&has_access);
  events->CloseConnection();
  HRESULT code = hr;
  // A request that worked but reported no access carries no failure code, so one is supplied here.
  // Both codes belong to fatal statuses and survive the rule below.
  if (SUCCEEDED(hr) && !has_access) code = resource ? kDeniedForResource : kDenied;
  code = ApplyFatalRule(code);
  // A user's calendar list is checked too, even if the first check failed. Both checks share one
  // line: a fatal failure of the list replaces the earlier code, while a success leaves it alone.
  if (!resource) {
    RefPtr<VCalendarsConnection> calendars;
    hr = VCalendarsConnection::CreateInstance(login, calendars.Receive());
    if (FAILED(hr)) {
      lines->Attach(MigrationDiagnosticsMessages::GetErrorMessage(hr));
      FRAME_FAIL_NO_ASSERT(hr);
    }
    // The flag still holds the answer of the first check and must not be taken for this one.
    has_access = false;
    hr = calendars->CheckCalendarAccess(address, &has_access);
    calendars->CloseConnection();
    HRESULT list_code = hr;
    if (SUCCEEDED(hr) && !has_access) list_code = kDenied;
    list_code = ApplyFatalRule(list_code);
    if (FAILED(list_code)) code = list_code;
  }
  // The line is written before the failure is returned, so the outcome text names the reason in
  // either case.
  FRAME_CHECK_HR(AppendLine(lines, u"Calendar migration:", code));
  if (FAILED(code)) FRAME_FAIL_NO_ASSERT(code);
  FRAME_RETURN();
}
