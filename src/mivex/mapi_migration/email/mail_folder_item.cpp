/*
 * Decides whether an item found in a mail folder is migrated as mail and words the reason when it
 * is not. The message class decides first; only when it is missing, empty or unknown are the
 * item's properties searched for traces of a mail.
 */
#include "mivex/mapi_migration/email/mail_folder_item.h"

#include "mapi/mime/mime_tags.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

// A value that is there: read, or too large to hand out in one piece.
bool Present(const SPropValue& value) {
  // MAPI returns a property it cannot deliver as a PT_ERROR entry holding the error; a very long
  // body comes back this way with MAPI_E_NOT_ENOUGH_MEMORY and still counts.
  if (PROP_TYPE(value.ulPropTag) != PT_ERROR) return true;
  return value.Value.err == MAPI_E_NOT_ENOUGH_MEMORY;
}

HRESULT CarriesMail(IMessage* message, bool* carries) {
  *carries = false;
  SizedSPropTagArray<8> tags{8,
                             {PR_SUBJECT_W, PR_BODY_W, PR_RTF_COMPRESSED, PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W,
                              PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_TRANSPORT_MESSAGE_HEADERS_W}};
  ULONG count = 0;
  MAPIBufferPtr values;
  const HRESULT hr = message->GetProps(tags.get(), 0, &count, reinterpret_cast<SPropValue**>(values.Receive()));
  if (FAILED(hr)) return hr;
  const auto* read = static_cast<const SPropValue*>(values.get());
  // One present property is enough, even an empty subject, as only presence is tested. GetProps
  // also succeeds when some or all are missing.
  for (ULONG i = 0; read != nullptr && i < count; ++i) {
    if (Present(read[i])) *carries = true;
  }
  return S_OK;
}

}  // namespace

HRESULT JudgeMailFolderItem(IMessage* message, MailFolderItemVerdict* verdict) {
  if (message == nullptr || verdict == nullptr) return E_INVALIDARG;
  *verdict = MailFolderItemVerdict();
  bool found = false;
  CoTaskMemStringW message_class;
  HRESULT hr = GetPropertyString(message, PR_MESSAGE_CLASS_W, &found, message_class.Receive());
  if (FAILED(hr)) return hr;
  const bool classless = !found || message_class.Length() == 0;
  int kind = kMessageKindUnknown;
  if (!classless && FAILED(hr = GetMessageKindFromPropertyValue(message_class.get(), &kind))) return hr;
  // Returns with the verdict as it was reset above, so its default has to mean mail.
  if (!classless && (IsEmailMessageKind(kind) || kind == kMessageKindIpm)) return S_OK;
  if (classless || kind == kMessageKindUnknown) {
    bool carries = false;
    if (FAILED(hr = CarriesMail(message, &carries))) return hr;
    if (carries) return S_OK;
    verdict->mail = false;
    verdict->reason = classless ? u"it has no message class and carries nothing of a mail"
                                : u"its message class " + std::u16string(message_class.get()) +
                                      u" is unknown and it carries nothing of a mail";
    return S_OK;
  }
  // Reached only with a known class of another kind; such an item is refused even if it has a
  // subject or sender.
  verdict->mail = false;
  verdict->reason = u"an item of class " + std::u16string(message_class.get()) +
                    u" is not mail; the mail step does not migrate it";
  return S_OK;
}
