// The record of one message that failed, as a folder's status file lists it.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"
#include "utilities/simple_value_object.h"
#include "utilities/xml_parser.h"

class IMigrationMessage;
struct RFC3339DateTimeElement;

// The identity types of failure records: what kind of store the message
// identity belongs to.
constexpr char16_t kMessageIdTypeExchange[] = u"EXCHANGE";
constexpr char16_t kMessageIdTypeImap[] = u"IMAP";

// "IMAP" for an IMAP store (type 1), "EXCHANGE" for any other.
const char16_t* MessageIdTypeOfStore(int32_t store_type);

// Twelve optional members, each written only when present.
struct FailedMessage {
  CoTaskMemStringW mime_message_id_header;
  // The identity bytes as "0A 1B ".
  CoTaskMemStringW message_id;
  CoTaskMemStringW message_id_type;
  CoTaskMemStringW message_to;
  CoTaskMemStringW message_from;
  CoTaskMemStringW message_subject;
  OwnedPtr<RFC3339DateTimeElement> sent_time;
  OwnedPtr<RFC3339DateTimeElement> receive_time;
  // Only for a size above 0.
  OwnedPtr<SimpleValueObject<unsigned int>> message_size;
  CoTaskMemStringW message_attachments;
  // "0x%08x" of the failure code.
  CoTaskMemStringW error_code;
  CoTaskMemStringW error_message;

  FailedMessage();
  ~FailedMessage();
  FailedMessage(const FailedMessage&) = delete;
  FailedMessage& operator=(const FailedMessage&) = delete;

  // The record of a message that failed with the code and the caller's
  // error text (required); id_type names the kind of its identity
  // (required).
  static HRESULT CreateInstance(IMigrationMessage* message, HRESULT code, const char16_t* error_text,
                                const char16_t* id_type, FailedMessage** out);
  // The record of a message that could not be fetched: its identity text
  // and type, the code and "Fetch failure", nothing else.
  static HRESULT CreateFetchFailure(const char16_t* message_id, HRESULT code, const char16_t* id_type,
                                    FailedMessage** out);

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// What a failure record tells of a message. The subject, sent, received and
// size outputs are required; the texts after them optional. The subject and
// size are handed out also when a later step fails. The sent and received
// times are set (not unset) only when the message has them. The subject is
// traced only when secure data may be logged.
HRESULT GetMessageDescription(IMigrationMessage* message, CoTaskMemStringW* subject, DateTime* sent,
                              DateTime* received, int32_t* size, CoTaskMemStringW* recipients,
                              CoTaskMemStringW* sender, CoTaskMemStringW* attachments);
