// Recipient resolution: every sender and recipient of a message turned into
// a plain SMTP address and a display name, and written back as SMTP one-off
// recipients. Exchange ("EX") addresses go through a chain of attempts,
// cheapest first: the company directory, the address book of another
// profile of the same organisation, and an address built from the mailbox
// name and the user's domain. Answers and final failures of the expensive
// attempts are remembered in an ExchangeAddressCache, one per owner.
// Texts handed out are task-memory strings; out-parameters are cleared
// first; S_FALSE means not found, never an error.
#pragma once

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/profile/profile_interfaces.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class HashTable;
class WideStringHashMap;

// Recipient column set (15 tags); every recipient row handled here has these
// columns at these indexes.
constexpr ULONG PR_RECIPIENT_ENTRYID = PROP_TAG(PT_BINARY, 0x5FF7);
constexpr ULONG PR_RECIPIENT_DISPLAY_NAME_W = PROP_TAG(PT_UNICODE, 0x5FF6);
constexpr ULONG PR_RECIPIENT_FLAGS = PROP_TAG(PT_LONG, 0x5FFD);
constexpr ULONG PR_RECIPIENT_STATUS = PROP_TAG(PT_LONG, 0x0E15);
constexpr ULONG PR_RECIPIENT_TRACKSTATUS = PROP_TAG(PT_LONG, 0x5FFF);
constexpr ULONG PR_RECIPIENT_SMTP_EXTRA_W = PROP_TAG(PT_UNICODE, 0x403E);
constexpr ULONG PR_TRANSMITABLE_DISPLAY_NAME_W = PROP_TAG(PT_UNICODE, 0x3A20);
constexpr ULONG PR_RESPONSIBILITY = PROP_TAG(PT_BOOLEAN, 0x0E0F);
constexpr ULONG PR_TRANSPORT_MESSAGE_HEADERS_A = PROP_TAG(PT_STRING8, 0x007D);

enum RecipientColumn : ULONG {
  kColSmtpAddress = 0,
  kColEmailAddress,
  kColEntryId,
  kColRecipientEntryId,
  kColAddrType,
  kColDisplayName,
  kColRecipientDisplayName,
  kColRecipientFlags,
  kColRecipientType,
  kColRecipientStatus,
  kColRecipientTrackStatus,
  kColSearchKey,
  kColSmtpExtra,
  kColTransmitableDisplayName,
  kColResponsibility,
  kRecipientColumnCount
};
extern const ULONG kRecipientColumnTags[kRecipientColumnCount];

// Sender tag sets: entry id, display name, address type, e-mail.
const SPropTagArray* SenderTagSet();
const SPropTagArray* SentRepresentingTagSet();

constexpr ULONG kRecipSendable = 0x01;
constexpr ULONG kRecipExceptionalResponse = 0x10;
constexpr ULONG kRecipExceptionalDeleted = 0x20;

class ExchangeAddressCache : public RefCounted {
 public:
  static HRESULT CreateInstance(ExchangeAddressCache** out);
  ~ExchangeAddressCache() override;

  HRESULT TryGetCachedADEntry(const char16_t* exchange_address, char16_t** smtp);
  HRESULT AddCachedADEntry(const char16_t* exchange_address, const char16_t* smtp);
  HRESULT HasFailedADEntry(const char16_t* exchange_address, bool* failed);
  HRESULT AddFailedADEntry(const char16_t* exchange_address);
  HRESULT TryGetCachedProfileEntry(const char16_t* exchange_address, char16_t** smtp);
  HRESULT AddCachedProfileEntry(const char16_t* exchange_address, const char16_t* smtp);
  HRESULT HasFailedProfileEntry(const char16_t* exchange_address, bool* failed);
  HRESULT AddFailedProfileEntry(const char16_t* exchange_address);
  HRESULT TryGetCachedServerPartEntry(const char16_t* server_part, char** profile_name);
  HRESULT AddCachedServerPartEntry(const char16_t* server_part, const char* profile_name);
  HRESULT HasFailedServerPartEntry(const char16_t* server_part, bool* failed);
  HRESULT AddFailedServerPartEntry(const char16_t* server_part);

  HRESULT TryGetLastProfileAddressBook(const char* profile_name, IAddrBook** address_book);
  HRESULT SetLastProfileNameUsed(const char* profile_name, IMAPISession* session, IAddrBook* address_book);
  HRESULT ClearLastUsedProfileInfo();

 private:
  ExchangeAddressCache() = default;
  static HRESULT TryGet(WideStringHashMap* map, const char16_t* key, char16_t** value);
  static HRESULT Put(WideStringHashMap* map, const char16_t* key, const char16_t* value);
  static HRESULT Has(HashTable* set, const char16_t* key, bool* found);
  static HRESULT Mark(HashTable* set, const char16_t* key);

  OwnedPtr<WideStringHashMap> ad_entries_;
  RefPtr<HashTable> failed_ad_entries_;
  OwnedPtr<WideStringHashMap> profile_entries_;
  RefPtr<HashTable> failed_profile_entries_;
  OwnedPtr<WideStringHashMap> server_part_entries_;
  RefPtr<HashTable> failed_server_part_entries_;
  CoTaskMemStringA last_profile_name_;
  RefPtr<IMAPISession> last_session_;
  RefPtr<IAddrBook> last_address_book_;
};

class RecipientHelper {
 public:
  static HRESULT GetRecipients(IMessage* message, SRowSet** rows);
  static HRESULT TryGetSMTPEmailForRecipientRow(bool log_failure, const SRow* row, char16_t** email);
  static HRESULT TryGetEmailAndDisplayName(const SRow* row, char16_t** email, char16_t** display_name);
  static HRESULT TryGetEmailAndDisplayForRecipient(bool resolve_exchange, const char16_t* domain,
                                                   ExchangeAddressCache* cache, IAddrBook* address_book,
                                                   const SRow* row, char16_t** email, char16_t** display_name);
  // A recipient that cannot be resolved keeps its own row (with a warning),
  // so the message still names it; only resolved ones become SMTP one-offs.
  static HRESULT FixRecipientTable(bool resolve_exchange, bool keep_responsibility, const char16_t* domain,
                                   ExchangeAddressCache* cache, IAddrBook* address_book, IMessage* message);
  static HRESULT FetchSpecifiedRecipientProps(const char16_t* domain, ExchangeAddressCache* cache, IMessage* message,
                                              IAddrBook* address_book, const SPropTagArray* tags,
                                              char16_t** display_name, char16_t** email);
  static HRESULT FixSpecifiedRecipientProps(const char16_t* domain, ExchangeAddressCache* cache, IMessage* message,
                                            const SPropTagArray* tags, IAddrBook* address_book);
  static HRESULT FixRecipientProps(const char16_t* domain, ExchangeAddressCache* cache, IAddrBook* address_book,
                                   IMessage* message);
  static HRESULT EnsureSenderProps(const char16_t* email, const char16_t* display_name, IMessage* message);
  static HRESULT EnsureSentRepresentingProps(const char16_t* email, const char16_t* display_name, IMessage* message);
  static HRESULT TryGetSenderEmailFromInternetHeaders(IMessage* message, ULONG email_tag, char16_t** email);
  static HRESULT TryGetMailUserDetails(IAddrBook* address_book, const SBinary* entry_id, char16_t** email,
                                       char16_t** display_name);
  static HRESULT TryFindExchangeEmail(const SRow* row, char16_t** exchange_address);
  static HRESULT TryFindSMTPEmailFromExchangeEmail(const char16_t* domain, ExchangeAddressCache* cache,
                                                   const char16_t* exchange_address, bool search_other_profiles,
                                                   char16_t** smtp);
  static HRESULT TryFindSMTPEmailFromExchangeAbEntryID(const char16_t* domain, ExchangeAddressCache* cache,
                                                       const SBinary* entry_id, char16_t** smtp);
  static HRESULT TryFindSmtpEmailInActiveDirectory(const char16_t* exchange_address, ExchangeAddressCache* cache,
                                                   char16_t** smtp);
  static HRESULT TryFindExchangeProfileAndGetEmailFromAddressBook(const char16_t* exchange_address,
                                                                  ExchangeAddressCache* cache, char16_t** smtp);
  static HRESULT TryGetSmtpAddressFromAddressBook(const char* profile_name, const char16_t* exchange_address,
                                                  ExchangeAddressCache* cache, char16_t** smtp);
  static HRESULT TryConstructSmtpAddressFromExchangeAddress(const char16_t* domain, const char16_t* exchange_address,
                                                            char16_t** smtp);

  // Calendar helpers.
  static HRESULT TryAddRecipient(IMessage* message, const SRow* row, bool exceptional_response);
  static HRESULT GetMergedRecipientsForException(IMessage* exception, IMessage* master, SRowSet** exception_rows,
                                                 SRowSet** master_rows, SRow*** merged, ULONG* count);
  static HRESULT AddRemovedAttendeesToException(IMessage* master, IMessage* exception);
  static HRESULT FindAllRecipientsInRecipientRowsByEmail(const SRow* row, const SRowSet* rows, int* deleted,
                                                         int* exceptional, int* normal);
  static HRESULT TryFindRecipientInRecipientRowsByEmail(const SRow* row, const SRowSet* rows, ULONG start,
                                                        ULONG* index, bool* found);
  static HRESULT TryFindRecipientInRecipientRowsByEmail(const SRow* row, SRow* const* rows, ULONG count,
                                                        ULONG* index, bool* found);
};

HRESULT SanitizeEmail(const char16_t* text, char16_t** out);
// The address inside a display form ("Name <a@b>" gives "a@b"); empty when none.
HRESULT ParseEmailIdFromAddress(const char* text, char** address);
// The first occurrence of a field (names compared without regard to case),
// folded lines unfolded; found false and S_OK when there is none.
HRESULT GetHeaderFieldFromInternetHeaders(const char16_t* headers, const char16_t* field, bool* found,
                                          char16_t** value);
HRESULT TryGetExchangeServiceFromProfile(IProfAdmin* admin, const char* profile_name, IMsgServiceAdmin** service);
HRESULT GetServerFromExchangeEmail(const char16_t* exchange_address, char16_t** server_part);
HRESULT EmailsHaveTheSameServer(const char16_t* first, const char16_t* second, bool* same);
HRESULT ServiceHasTheSameServerConfiguration(IMsgServiceAdmin* service, const char16_t* exchange_address,
                                             bool* same);
