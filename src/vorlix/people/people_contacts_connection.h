// The per-user client of the cloud people REST service: validates the
// endpoint, creates contacts from person JSON, uploads their photos, and
// lists, creates and fills contact groups. It builds URLs and bodies and
// reads outcomes; every request goes through the common connection, which
// authorises it and maps the HTTP status to a VData status. A refusal by the
// service is handed out as statuses, not as a failing result, except where
// a caller could not tell a refusal from success (the group map and the
// member upload). Resource names go into paths one percent-encoded segment
// at a time, so no name can add a query or reach another path. One thread
// at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "vorlix/people/contact_groups_list_response.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

class CommonConnection;
class MemoryStream;

class PeopleContactsConnection : public RefCounted {
 public:
  // Group name to group resource name (case-sensitive names).
  using ContactGroupMap = std::unordered_map<std::u16string, std::u16string>;

  static HRESULT CreateInstance(VorlixLogin* login, PeopleContactsConnection** out);

  // GET "/v1/people/1?personFields=names". S_FALSE with the auth status when
  // the login cannot authorise, S_FALSE with the VData status and the
  // response header text when the service refuses; the HTTP status is the
  // exchange's (0 when nothing was sent).
  HRESULT TryValidateContactEndpoint(int32_t* auth_status, VDSTATUS* vdata_status, uint32_t* http_status,
                                     char16_t** error_text);
  // Closes the HTTP session; every later request fails with 0x8007139F.
  HRESULT CloseConnection();
  // Posts the person JSON as it is. The VData status and the response body
  // are handed out also for a refusal (traced).
  HRESULT CreateContact(MemoryStream* person_json, int32_t* auth_status, VDSTATUS* vdata_status,
                        MemoryStream** response_body);
  // Sends the whole photo stream, base64url-encoded, for the person.
  HRESULT AddOrUpdatePhoto(const char16_t* resource_name, MemoryStream* photo, int32_t* auth_status,
                           MemoryStream** response_body, VDSTATUS* vdata_status);
  // Creates a group of that name and hands out its resource name (left empty
  // when the reply has none).
  HRESULT CreateContactGroup(const char16_t* group_name, int32_t* auth_status, char16_t** group_resource_name,
                             uint32_t* http_status, VDSTATUS* vdata_status);
  // One page of the groups with their names; "page_token" only for a
  // non-empty token. No response is handed out for a refusal.
  HRESULT GetContactGroupEntries(const char16_t* page_token, int32_t* auth_status, uint32_t* http_status,
                                 VDSTATUS* vdata_status, people::ContactGroupsListResponse** response);
  // Adds every named group of every page to the map (not cleared first; a
  // later group of the same name wins). A refused page fails with the
  // login's HRESULT or 0x80041190 + the VData status, the map keeping what
  // earlier pages gave; a page token repeated by the service is 0x8007000D.
  HRESULT GetContactGroupMap(ContactGroupMap* map);
  // Adds the members to the group. A login that cannot authorise fails with
  // its HRESULT; a service refusal is the VData status.
  HRESULT CreateContactGroupMembers(const char16_t* group_resource_name, const std::vector<std::u16string>& members,
                                    VDSTATUS* vdata_status);

 private:
  struct Exchange;

  PeopleContactsConnection() = default;
  ~PeopleContactsConnection() override;

  // Sends through the 3.0 form (with or without the HTTP status); with a
  // timing text the time is traced and recorded under the statistic when
  // the call succeeded.
  HRESULT Send(const char16_t* verb, const char16_t* url, MemoryStream* body, bool with_http_status,
               const char16_t* timing_text, const char* usage_stat, Exchange* exchange);

  CommonConnection* connection_ = nullptr;
  bool closed_ = false;
};
