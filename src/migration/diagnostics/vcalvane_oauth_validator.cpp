/*
 * Checks that the service account can reach the services a run will write to, using the first
 * destination user of the list as the sample. Validate prepares that destination and sends a
 * resource calendar to one check through the administrator, and a user through the account lookup
 * and then one probe for each selected data type. The probes act under the user's own login, and
 * their lines collect in the shared outcome text. Each probe judges its answer by the fatal rule
 * of the base class, so a refusal that proves the service was reached still passes.
 */
#include "migration/diagnostics/vcalvane_oauth_validator.h"

#include <memory>
#include <new>

#include "migration/engine/common_utils.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "platform/memory_stream.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/morva_config.h"
#include "vorlix/mail/letro_api_connection.h"
#include "vorlix/people/people_contacts_connection.h"
#include "vorlix/transport/service_url.h"
#include "vorlix/contacts_feed/vcontact_connection.h"
#include "vorlix/transport/vdata_login.h"

namespace {

// The address of the fixed test entry of the user's contacts on the older
// contacts feed (it need not exist).
HRESULT BuildContactsSyncPropertyUrl(const char16_t* encoded_user, CoTaskMemStringW* url) {
  // The user's address becomes one segment of the path, so it must arrive already URL-encoded. Any
  // earlier content of url is replaced.
  std::u16string base;
  HRESULT hr = ServiceUrl::GetContactsFeedBaseUrl(&base);
  if (FAILED(hr)) return hr;
  const char16_t* parts[] = {base.c_str(), u"/feeds/contacts/", encoded_user,
                             u"/property-vorlix_calvane_sync/base12345"};
  return url->Concat(false, 4, parts);
}

}  // namespace

HRESULT VCalvaneOAuthValidator::CreateInstance(bool email, bool calendar, bool contacts,
                                               const char16_t* administrator, const char16_t* domain,
                                               bool archive, VCalvaneOAuthValidator** out) {
  FRAME_BEGIN("VCalvaneOAuthValidator::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  // The non-throwing form of new lets a lack of memory come back as a code. The holder owns the
  // object until Detach, so a failure in between releases it.
  RefPtr<VCalvaneOAuthValidator> validator(new (std::nothrow) VCalvaneOAuthValidator());
  if (!validator) FRAME_FAIL(E_OUTOFMEMORY);
  validator->email_ = email;
  validator->calendar_ = calendar;
  validator->contacts_ = contacts;
  validator->archive_ = archive;
  FRAME_CHECK_HR(validator->InitAdministrator(administrator, domain));
  *out = validator.Detach();
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthValidator::Validate(bool /*error_logging*/) {
  FRAME_BEGIN("VCalvaneOAuthValidator::Validate", TRACE_CAT_MIGRATION);
  // The checks append their lines, so text left from an earlier run has to go first.
  outcome_text().Free();
  if (IsCancelled()) {
    SetFailure(E_ABORT);
    FRAME_FAIL_NO_ASSERT(E_ABORT);
  }
  HRESULT hr = CheckConnectors();
  const char16_t* listed = nullptr;
  // Skipped when a connector is missing, because user_list_ may then be null.
  if (SUCCEEDED(hr)) hr = user_list_->GetFirstVorlixUser(&listed);
  if (FAILED(hr)) {
    SetFailure(hr);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  Destination destination;
  hr = PrepareDestination(listed, &destination);
  // PrepareDestination has already put the reason into the outcome text, so only the code is
  // passed on.
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  // Asked again because making the login may have taken time, and the network checks that follow
  // should not start after a cancel.
  if (IsCancelled()) {
    SetFailure(E_ABORT);
    FRAME_FAIL_NO_ASSERT(E_ABORT);
  }
  hr = destination.resource ? ValidateResource(destination) : ValidateUser(destination);
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthValidator::ValidateUser(const Destination& destination) {
  FRAME_BEGIN("VCalvaneOAuthValidator::ValidateUser", TRACE_CAT_MIGRATION);
  const char16_t* user = destination.address.c_str();
  HRESULT code = CheckDestinationExists(destination, &outcome_text());
  // The code alone is not enough: E_ABORT is taken as a cancel only if the cancel was really
  // requested. Otherwise it is reported below like any other failed lookup.
  if (code == E_ABORT && IsCancelled()) {
    SetFailure(E_ABORT);
    FRAME_FAIL_NO_ASSERT(E_ABORT);
  }
  if (FAILED(code)) {
    // The account lookup leaves no text of its own, so the line is added here with the user's
    // address as its label.
    AppendLine(&outcome_text(), user, code);
    FRAME_FAIL_NO_ASSERT(code);
  }
  RefPtr<VorlixLogin> user_login;
  // The administrator's login served to find the account; the probes need one acting for the user,
  // as they test access to that user's data.
  code = CreateLogin(user, user_login.Receive());
  if (FAILED(code)) {
    SetFailure(code);
    FRAME_FAIL_NO_ASSERT(code);
  }
  HRESULT result = S_OK;
  // The probes run in the order calendar, contacts, email, and a failed one does not stop the
  // rest. The result is the last failure: if calendar and email fail and contacts pass, the code
  // of email is returned.
  for (int check = 0; check < 3; ++check) {
    const bool selected = check == 0 ? calendar_ : check == 1 ? contacts_ : email_;
    if (!selected) continue;
    // Asked before each probe, so a cancel takes effect after at most the one in progress.
    if (IsCancelled()) {
      SetFailure(E_ABORT);
      FRAME_FAIL_NO_ASSERT(E_ABORT);
    }
    if (check == 0) {
      code = ValidateCalendarMigration(user_login.get(), user, false, &outcome_text());
    } else if (check == 1) {
      code = ValidateContactsMigration(user_login.get(), user);
    } else {
      code = ValidateEmailMigration(user_login.get(), user);
    }
    if (FAILED(code)) result = code;
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  SetOutcome(S_OK, nullptr);
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthValidator::ValidateResource(const Destination& destination) {
  FRAME_BEGIN("VCalvaneOAuthValidator::ValidateResource", TRACE_CAT_MIGRATION);
  const HRESULT code = CheckDestinationExists(destination, &outcome_text());
  if (FAILED(code)) FRAME_FAIL_NO_ASSERT(code);
  SetOutcome(S_OK, nullptr);
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthValidator::ValidateContactsMigration(VorlixLogin* login, const char16_t* user) {
  // The configuration decides which contacts service is probed. Both probes write the same label,
  // so the outcome reads alike; only the older feed needs the address, for its URL.
  if (MorvaConfig::IsLegacyContactsAPIEnabled()) return ValidateLegacyContactConnection(login, user);
  return ValidatePeopleContactsConnection(login);
}

HRESULT VCalvaneOAuthValidator::ValidateLegacyContactConnection(VorlixLogin* login, const char16_t* user) {
  FRAME_BEGIN("VCalvaneOAuthValidator::ValidateLegacyContactConnection", TRACE_CAT_MIGRATION);
  CoTaskMemStringW encoded;
  CoTaskMemStringW url;
  RefPtr<VContactConnection> client;
  // Each step runs only if the one before succeeded, so a single test afterwards covers encoding,
  // URL and client.
  HRESULT hr = UrlEncode(user, encoded.Receive());
  if (SUCCEEDED(hr)) hr = BuildContactsSyncPropertyUrl(encoded.get(), &url);
  if (SUCCEEDED(hr)) hr = VContactConnection::CreateInstance(login, client.Receive());
  if (FAILED(hr)) {
    SetFailure(hr);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  int32_t login_status = 0;
  VContact* entry = nullptr;
  VDSTATUS status = VDSTATUS_OK;
  hr = client->GetEntry(url.get(), &login_status, &entry, &status);
  // The probe needs just the status, so an entry that does exist is freed at once; deleting null
  // is harmless when none came back.
  delete entry;
  client->CloseConnection();
  // The entry need not exist: "not found" proves the feed was reached.
  const HRESULT code = ApplyFatalRule(CodeOfAnswer(hr, login_status, status));
  FRAME_CHECK_HR(AppendLine(&outcome_text(), u"Contacts migration:", code));
  if (FAILED(code)) FRAME_FAIL_NO_ASSERT(code);
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthValidator::ValidatePeopleContactsConnection(VorlixLogin* login) {
  FRAME_BEGIN("VCalvaneOAuthValidator::ValidatePeopleContactsConnection", TRACE_CAT_MIGRATION);
  RefPtr<PeopleContactsConnection> client;
  HRESULT hr = PeopleContactsConnection::CreateInstance(login, client.Receive());
  if (FAILED(hr)) {
    SetFailure(hr);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  int32_t auth_status = 0;
  VDSTATUS status = VDSTATUS_OK;
  uint32_t http_status = 0;
  CoTaskMemStringW error_text;
  hr = client->TryValidateContactEndpoint(&auth_status, &status, &http_status, error_text.Receive());
  client->CloseConnection();
  // A denied status, for example, becomes 0x80041193 and stays a failure, while a status outside
  // the fatal list becomes S_OK and is recorded as a success.
  const HRESULT code = ApplyFatalRule(CodeOfAnswer(hr, auth_status, status));
  FRAME_CHECK_HR(AppendLine(&outcome_text(), u"Contacts migration:", code));
  if (FAILED(code)) FRAME_FAIL_NO_ASSERT(code);
  FRAME_RETURN();
}

HRESULT VCalvaneOAuthValidator::ValidateEmailMigration(VorlixLogin* login, const char16_t* user) {
  FRAME_BEGIN("VCalvaneOAuthValidator::ValidateEmailMigration", TRACE_CAT_MIGRATION);
  LetroApiConnection* created = nullptr;
  HRESULT hr = LetroApiConnection::CreateInstance(login, user, nullptr, false, true, &created);
  // This client is owned by a unique_ptr and not reference-counted. It is taken over before hr is
  // tested, so an object handed out along with a failure is freed too.
  std::unique_ptr<LetroApiConnection> client(created);
  if (FAILED(hr)) {
    SetFailure(hr);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  const DynamicArray<const char16_t*> no_labels;
  int32_t login_error = 0;
  VDSTATUS status = VDSTATUS_OK;
  RefPtr<MemoryStream> response;
  // The size comes from sizeof, so the message text has to remain an array; for a pointer it would
  // be the size of the pointer.
  hr = client->UploadEntry(kValidationMessageText, static_cast<uint32_t>(sizeof(kValidationMessageText)), &no_labels,
                           0, &login_error, response.Receive(), &status);
  // Closed before the answer is judged, so that the failure returns below do not skip it.
  client->CloseConnection();
  // The service's refusal of the malformed message proves it was reached.
  const HRESULT code = ApplyFatalRule(CodeOfAnswer(hr, login_error, status));
  FRAME_CHECK_HR(AppendLine(&outcome_text(), u"Email migration:", code));
  if (FAILED(code)) FRAME_FAIL_NO_ASSERT(code);
  FRAME_RETURN();
}
