// MAPI message to RFC 822 MIME text. A translator works on a working copy
// of the message (the item itself opened again for changes and never
// saved, or for group posts an unsaved copy), repairs what the converter
// handles badly (Exchange senders and recipients, a missing submit time,
// line breaks inside header values, meeting requests without a busy
// status, receipt requests), marks it with the "X-Vorlix-Migrated" header,
// converts it and checks the size limits before and after conversion.
//
// The limit before conversion always decides whether a message goes up.
// When failed messages are kept in mbox files, an oversized message is still
// converted so its record holds the MIME text, but the result stays
// 0x80041066 and the stream is only handed out for that record.
#pragma once

#include "mapi/mime/iconverter_session.h"
#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

class NamedPropCache;

// The MIME converter of the bound message-store library.
HRESULT CreateMimeConverterSession(IConverterSession** out);

class BaseMessageTranslator : public RefCounted {
 public:
  // 0x80041066 message too large (before conversion without a stream,
  // after conversion with it), 0x8004106C conversion failed, else the
  // failure of a preparation step.
  HRESULT Translate(IMAPIFolder* folder, IMessage* message, MemoryStream** mime);
  // PR_MESSAGE_SIZE above the limit before conversion: 0x80041066.
  HRESULT ValidateMessageSize(IMessage* message);
  // The stream's size above the limit after conversion: 0x80041066. The
  // stream is left at its end.
  HRESULT ValidateMimeSize(MemoryStream* mime);

 protected:
  BaseMessageTranslator(NamedPropCache* cache, IConverterSession* converter, int32_t limit_before,
                        int32_t limit_after);

  virtual HRESULT CopyMessage(IMAPIFolder* folder, IMessage* source, IMessage** working) = 0;
  // S_OK to convert; kConvertForRecordOnly to convert although the message
  // is too large (the translation then ends with 0x80041066).
  virtual HRESULT PreProcessing(IMessage* working);
  virtual HRESULT PostProcessing(MemoryStream* mime);
  virtual HRESULT DeleteMessage(IMAPIFolder* folder, IMessage* working) = 0;

  static constexpr HRESULT kConvertForRecordOnly = S_FALSE;

  RefPtr<NamedPropCache> cache_;
  RefPtr<IConverterSession> converter_;
  int32_t limit_before_;
  int32_t limit_after_;
};

class EmailMessageTranslator : public BaseMessageTranslator {
 public:
  EmailMessageTranslator(NamedPropCache* cache, IConverterSession* converter, int32_t limit_before,
                         int32_t limit_after, const char16_t* user_domain, ExchangeAddressCache* address_cache,
                         IAddrBook* address_book, const char16_t* user_address);

  HRESULT PrepareMessageForConversionToMime(IMessage* working);

 protected:
  HRESULT CopyMessage(IMAPIFolder* folder, IMessage* source, IMessage** working) override;
  HRESULT PreProcessing(IMessage* working) override;
  HRESULT PostProcessing(MemoryStream* mime) override;
  HRESULT DeleteMessage(IMAPIFolder* folder, IMessage* working) override;

  CoTaskMemStringW user_domain_;
  RefPtr<IAddrBook> address_book_;
  RefPtr<ExchangeAddressCache> address_cache_;
  CoTaskMemStringW user_address_;
  HRESULT init_result_ = S_OK;
};

class GroupMessageTranslator : public EmailMessageTranslator {
 public:
  using EmailMessageTranslator::EmailMessageTranslator;

 protected:
  HRESULT CopyMessage(IMAPIFolder* folder, IMessage* source, IMessage** working) override;
  HRESULT DeleteMessage(IMAPIFolder* folder, IMessage* working) override;
};

// Preparation steps, each on the working message.
// A message without PR_CLIENT_SUBMIT_TIME is given its delivery time, else
// its creation time, else the current time.
HRESULT EnsureClientSubmitTime(IMessage* message);
// Carriage returns and line feeds inside header values become blanks.
HRESULT FixMessageHeaders(IMessage* message);
// A meeting request without an intended busy status gets 2 (busy).
HRESULT FixMeetingInvitations(IMessage* message, CalendarNamedPropTags* tags);
