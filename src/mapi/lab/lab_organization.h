// The lab Exchange organisation: one JSON file per server that lists the
// organisation's mailboxes (each a local store file), its public-folder store
// and failures to inject, so that the Exchange service of the store layer
// runs without an Exchange server. The files live in the folder that the
// setting "OrganizationFolder" (key "Software\\Vorlix\\Vorlix Calvane
// Migration\\Lab") names, by default "$XDG_DATA_HOME/vorlix-calvane/exchange";
// the server "EX01" is the file "ex01.json" there.
//
//   {
//     "version": "15.1.2242.4",              server version, four numbers
//     "home_server": "EX01",                 optional: left out of profiles without it
//     "mailboxes": [ {
//         "account": "admin", "smtp": "admin@lab.example", "display_name": "Lab Admin",
//         "legacy_dn": "/o=Lab/ou=Exchange Administrative Group/cn=Recipients/cn=admin",
//         "store": "admin.db",                relative to the file's folder
//         "rights": { "home_logon": true, "admin_privilege": true },
//         "open_by": { "home_logon": false } } ],
//     "public_folders": { "store": "public.db", "display_name": "Public Folders" },
//     "failures": [ { "operation": "OpenMsgStore", "code": "0x80004005", "count": 2 } ]
//   }
//
// Rights say how the mailbox's user may open other users' mailboxes:
// "home_logon" true, false or "root_refused" (the store opens but its IPM
// root does not), "admin_privilege" true or false; both false by default.
// "open_by" limits how other users may open this mailbox: "home_logon" or
// "admin_privilege" false refuses that way whatever the opener's rights
// (both true by default).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapi/objects/mapi_types.h"

constexpr HRESULT MAPI_E_NETWORK_ERROR = MakeHresult(0x80040115);
constexpr HRESULT MAPI_E_FAILONEPROVIDER = MakeHresult(0x8004011D);
constexpr HRESULT MAPI_E_UNCONFIGURED = MakeHresult(0x8004011C);

enum class LabRight { kDenied, kGranted, kRootRefused };

struct LabMailbox {
  std::string account;
  std::string smtp;
  std::string display_name;
  std::string legacy_dn;
  std::string store_path;  // absolute
  LabRight home_logon = LabRight::kDenied;
  LabRight admin_privilege = LabRight::kDenied;
  bool open_by_home_logon = true;
  bool open_by_admin_privilege = true;
};

struct LabFailure {
  std::string operation;
  HRESULT code = S_OK;
  int count = 0;
};

struct LabOrganization {
  std::string path;  // the organisation file
  std::string server;
  bool has_home_server = false;
  std::string home_server;
  uint16_t version[4] = {0, 0, 0, 0};
  std::vector<LabMailbox> mailboxes;
  std::string public_store_path;  // empty: no public folders
  std::string public_display_name;
  std::vector<LabFailure> failures;
  size_t content_hash = 0;

  const LabMailbox* FindByLegacyDn(const std::string& legacy_dn) const;
  const LabMailbox* FindBySmtp(const std::string& smtp) const;
  // The mailbox an unresolved name stands for: "=name" matches the account
  // exactly (without regard to case); a name without "=" also matches the
  // SMTP address or the display name. Null when none or more than one does.
  const LabMailbox* Resolve(const std::string& unresolved) const;
};

// The folder the organisation files are read from.
std::string LabOrganizationFolder();
// The organisation of a server. MAPI_E_NETWORK_ERROR for a server without a
// file (or a name that cannot be a server's), MAPI_E_CORRUPT_DATA (traced
// with the file's path and the fault) for a file that is not a sound
// organisation.
HRESULT LoadLabOrganization(const std::string& server, std::shared_ptr<const LabOrganization>* out);
// S_OK, or the code of a failure the file injects into the operation; each
// injected failure is given as many times as its count says, per process.
HRESULT TakeInjectedFailure(const LabOrganization& organization, const char* operation);
