// The Exchange source's access to the Exchange organisation, as static
// functions over the bound message-store library: the administrator session
// of a run (an existing profile, or a temporary one made for a server and an
// administrator and deleted right after the logon), the server's name and
// distinguished name, the lookup of a mailbox in the global address list,
// opening users' mailboxes with the migration GUID on their IPM root folder,
// the administrator's own and the public-folders store, OpenMsgStore with
// retries, and the machine's profile names.
//
// Every function returns an HRESULT, clears its out-parameters on entry and
// checks its arguments before any call into the library. Output messages 10,
// 32, 33 and 34 are the reports the administrator sees.
#pragma once

#include <cstdint>

#include "utilities/commandlineflags/flags.h"
#include "mapi/objects/mapi_types.h"
#include "utilities/core/dynamic_array.h"

class CoTaskMemStringW;
class IMAPISession;
class IMAPITable;
class IMsgStore;
class IMAPIProp;

DECLARE_int32(max_openmsgstore_retries);

// A user that more than one entry of the global address list matches.
constexpr HRESULT MIVEX_E_GAL_USER_NOT_UNIQUE = MakeHresult(0x8004106D);
// A user that no entry of the global address list matches.
constexpr HRESULT MIVEX_E_GAL_USER_NOT_FOUND = MakeHresult(0x8004106E);
// The migration GUID on the IPM root folder of a source store.
constexpr ULONG PR_MIGRATION_GUID = PROP_TAG(PT_CLSID, 0x6807);

// The sleep between OpenMsgStore attempts; tests replace it so nothing
// really waits. Null restores the real sleep.
using MivexSleep = void (*)(uint32_t milliseconds);
void SetMivexSleep(MivexSleep sleep);
// Lets the next user the GAL cannot tell dump the GAL again (tests).
void ResetMivexGalDumpForTesting();

class Mivex {
 public:
  // A profile with one "MSEMS" service configured for the server and the
  // administrator (an exact match of the login); the caller deletes it.
  static HRESULT CreateExchangeProfile(const char16_t* profile_name, const char16_t* server,
                                       const char16_t* admin_login);
  // MAPI_E_NOT_FOUND is passed on as a failure.
  static HRESULT DeleteProfile(const char16_t* profile_name);
  // "Migration Admin Access {GUID}" with a new GUID.
  static HRESULT CreateTemporaryAdminProfileName(CoTaskMemStringW* name);
  // Deletes every "Migration Admin Access {...}" profile: a run that was
  // killed left its temporary profile behind, and only one run holds the
  // single-instance guard at a time. The count deleted, when asked.
  static HRESULT DeleteLeftoverAdminProfiles(int* deleted = nullptr);
  // Logs on to the named profile, or to a temporary one made for the server
  // and administrator (deleted again whatever happens), records the server's
  // distinguished name and hands out the session and, when asked, the
  // administrator's primary store.
  static HRESULT ConfigureAdmin(const char16_t* profile_name, const char16_t* server, const char16_t* admin_login,
                                IMAPISession** session, IMsgStore** admin_store);

  // The profile's home server, else the one Outlook's autodiscover file
  // names, else ".".
  static HRESULT GetServerName(IMAPISession* session, CoTaskMemStringW* server_name);
  static HRESULT GetServerNameFromProfile(IMAPIProp* profile_section, CoTaskMemStringW* server_name);
  // The autodiscover file of the profile's SMTP address ("SMTP:<address>").
  static HRESULT GetAutodiscoverPath(IMAPIProp* profile_section, CoTaskMemStringW* path);
  // S_FALSE (no name) when the file names no server.
  static HRESULT GetServerNameFromAutodiscoverXml(IMAPIProp* profile_section, CoTaskMemStringW* server_name);
  // The process-wide server distinguished name (empty before ConfigureAdmin).
  static HRESULT GetServerDN(CoTaskMemStringW* server_dn);

  // The contents table of the global address list; S_FALSE (no table) when
  // the address book has no such container.
  static HRESULT TryCreateABContentsTable(IMAPISession* session, IMAPITable** table);
  // Traces every entry of the global address list and their count.
  static HRESULT PrintGAL(IMAPISession* session);
  // The legacy distinguished name of the user's mailbox: a user with "@" is
  // matched by SMTP address, any other by account (without case). Message
  // 33 unless exactly one entry matches, with MIVEX_E_GAL_USER_NOT_FOUND
  // when none does and MIVEX_E_GAL_USER_NOT_UNIQUE when several do; the
  // first such failure of the process dumps the GAL into the trace.
  static HRESULT GetMailboxDN(const char16_t* user, IMAPISession* session, CoTaskMemStringW* mailbox_dn);

  static HRESULT OpenPrimaryStore(IMAPISession* session, IMsgStore** store);
  static HRESULT OpenPublicFoldersStore(IMAPISession* session, IMsgStore** store);
  // The first store of the session whose provider UID (16 bytes) matches.
  static HRESULT OpenStoreByUid(IMAPISession* session, const uint8_t provider_uid[16], IMsgStore** store);
  // Another user's mailbox on the recorded server, through the
  // administrator's store.
  static HRESULT OpenUserMailbox(const char16_t* mailbox_dn, ULONG openstore_flags, IMsgStore** store,
                                 IMAPISession* session, IMsgStore* admin_store);
  // Opens the user's mailbox ("DN:<distinguished name>" names it directly,
  // anything else is looked up in the GAL), falling back from a home logon to
  // administrator privilege, and reads, or creates and writes, the migration
  // GUID on its IPM root folder (force_restart writes a new one).
  static HRESULT OneTimeConfigForUser(const char16_t* user, IMAPISession* session, IMsgStore* admin_store,
                                      bool force_restart, IMsgStore** store, GUID* migration_guid);
  // IMAPISession::OpenMsgStore, tried again after MAPI_E_CALL_FAILED up to
  // max_openmsgstore_retries attempts with growing sleeps.
  static HRESULT OpenMsgStore(IMAPISession* session, const SBinary* entry_id, ULONG flags, IMsgStore** store);

  // The names of the machine's profiles (the list owns them).
  static HRESULT GetAllProfiles(DynamicArray<char*>* profiles);
};
