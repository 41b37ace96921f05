/*
 * Parses MIME text with GMime and fills a MAPI message from it. MimeReader first collects the
 * header properties, then walks the part tree, which picks out one plain and one HTML body and
 * lists every other leaf as an attachment; only then does it write properties, named headers,
 * recipients and attachments, stopping at the first failure. An attached message is read by a
 * further MimeReader into an embedded message, down to a nesting limit. The outermost message is
 * filled but not saved, so saving it is left to the caller.
 */
#include "mapi/mime/mime_to_mapi.h"

#include <strings.h>

#include <string>
#include <vector>

#include "mapi/exports/mapi_exports.h"
#include "mapi/mime/gmime_holders.h"
#include "mapi/mime/mime_header_text.h"
#include "mapi/mime/mime_tags.h"
#include "platform/code_page.h"
#include "utilities/core/holders.h"

namespace {

// Property values whose buffers live as long as the builder.
class PropBuilder {
 public:
  // Stores the text and the value apart and remembers only their indexes. A pointer taken now
  // could dangle, since a growing vector moves its strings, and short strings keep their
  // characters inside the object.
  void Unicode(ULONG tag, const std::string& utf8) {
    texts_.push_back(Utf8ToUtf16(utf8));
    SPropValue value{};
    value.ulPropTag = tag;
    values_.push_back(value);
    text_index_.push_back({values_.size() - 1, texts_.size() - 1});
  }
  void Binary(ULONG tag, const std::string& bytes) {
    blobs_.push_back(bytes);
    SPropValue value{};
    value.ulPropTag = tag;
    values_.push_back(value);
    blob_index_.push_back({values_.size() - 1, blobs_.size() - 1});
  }
  void Long(ULONG tag, LONG number) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.l = number;
    values_.push_back(value);
  }
  void Time(ULONG tag, int64_t filetime) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.ft.dwLowDateTime = static_cast<uint32_t>(filetime);
    // The cast to unsigned makes the shift fill with zeros, whatever the sign of the number.
    value.Value.ft.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(filetime) >> 32);
    values_.push_back(value);
  }
  // The values, with their pointers fixed now that nothing moves.
  SPropValue* values() {
    // Call this after the last value has been added. The pointers lead into the builder's own
    // buffers, so they hold only while the builder lives and nothing more is added; calling it
    // again sets them afresh.
    for (const auto& [value, text] : text_index_) values_[value].Value.lpszW = texts_[text].data();
    for (const auto& [value, blob] : blob_index_) {
      values_[value].Value.bin.cb = static_cast<ULONG>(blobs_[blob].size());
      values_[value].Value.bin.lpb = reinterpret_cast<LPBYTE>(blobs_[blob].data());
    }
    return values_.data();
  }
  ULONG count() const { return static_cast<ULONG>(values_.size()); }

 private:
  std::vector<SPropValue> values_;
  std::vector<std::u16string> texts_;
  std::vector<std::string> blobs_;
  std::vector<std::pair<size_t, size_t>> text_index_;
  std::vector<std::pair<size_t, size_t>> blob_index_;
};

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// A text part's content as UTF-8 (converted from its charset parameter).
std::string PartText(GMimePart* part) {
  // GMime decodes the transfer encoding and converts from the declared charset here. A part that
  // is not a GMime text part gets no charset conversion below: its decoded bytes are taken as
  // UTF-8.
  if (GMIME_IS_TEXT_PART(part)) {
    GStringHolder text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
    return Utf16ToUtf8(Utf8ToUtf16(text.str()));
  }
  return Utf16ToUtf8(Utf8ToUtf16(DecodedPartBytes(part)));
}

class MimeReader {
 public:
  explicit MimeReader(int depth) : depth_(depth) {}

  // Fills the message in four writes: the main properties in one SetProps, then named headers,
  // recipients and attachments. A failure returns at once and leaves the earlier writes in place,
  // so the caller should not save the message then.
  HRESULT Read(GMimeMessage* mime, IMessage* message) {
    PropBuilder props;
    props.Unicode(PR_MESSAGE_CLASS_W, "IPM.Note");
    const char* subject = g_mime_message_get_subject(mime);
    if (subject != nullptr) props.Unicode(PR_SUBJECT_W, subject);
    AddressSet(g_mime_message_get_from(mime), &props, PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_ADDRTYPE_W,
               PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, PR_SENT_REPRESENTING_SMTP_ADDRESS_W,
               PR_SENT_REPRESENTING_ENTRYID);
    InternetAddressList* sender = g_mime_message_get_sender(mime);
    // Without a Sender header the author is also the sender, so both property sets come from From.
    if (sender == nullptr || internet_address_list_length(sender) == 0) sender = g_mime_message_get_from(mime);
    AddressSet(sender, &props, PR_SENDER_NAME_W, PR_SENDER_ADDRTYPE_W, PR_SENDER_EMAIL_ADDRESS_W,
               PR_SENDER_SMTP_ADDRESS_W, PR_SENDER_ENTRYID);
    GDateTime* date = g_mime_message_get_date(mime);
    // Without a date neither time is set. With one, submit and delivery time are the same moment,
    // as the Date header is the only source used.
    if (date != nullptr) {
      const int64_t filetime = FileTimeFromUnix(g_date_time_to_unix(date));
      props.Time(PR_CLIENT_SUBMIT_TIME, filetime);
      props.Time(PR_MESSAGE_DELIVERY_TIME, filetime);
    }
    const char* id = g_mime_message_get_message_id(mime);
    // GMime hands the id over without its angle brackets, while the property is stored with them.
    if (id != nullptr) props.Unicode(PR_INTERNET_MESSAGE_ID_W, "<" + std::string(id) + ">");
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(mime));
    std::vector<std::pair<std::string, std::string>> extra;
    for (int i = 0; headers != nullptr && i < g_mime_header_list_get_count(headers); ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
      const std::string name = Text(g_mime_header_get_name(header));
      // A raw value keeps its folding. " <a@b>", CRLF, " <c@d>" becomes one line with three blanks
      // between the ids, and Trim then removes the outer ones.
      const std::string raw = BlankLineBreaks(Text(g_mime_header_get_raw_value(header)));
      if (strcasecmp(name.c_str(), "In-Reply-To") == 0) props.Unicode(PR_IN_REPLY_TO_ID_W, Trim(raw));
      if (strcasecmp(name.c_str(), "References") == 0) props.Unicode(PR_INTERNET_REFERENCES_W, Trim(raw));
      // A bare "X-" is passed over. The value stored is the decoded one, unlike the raw text used
      // for the two reply headers.
      if (name.size() > 2 && strncasecmp(name.c_str(), "X-", 2) == 0) {
        extra.emplace_back(name, Text(g_mime_header_get_value(header)));
      }
    }
    GStringHolder header_text(g_mime_object_get_headers(GMIME_OBJECT(mime), nullptr));
    props.Unicode(PR_TRANSPORT_MESSAGE_HEADERS_W, header_text.str());

    GMimeObject* body = g_mime_message_get_mime_part(mime);
    // Walk has to run before the body properties are added, because it is what fills text_, html_
    // and attachments_.
    if (body != nullptr) Walk(body, &props);
    // has_text_ keeps an empty plain part: the message then gets an empty body property rather
    // than none.
    if (!text_.empty() || has_text_) props.Unicode(PR_BODY_W, text_);
    if (has_html_) {
      // PartText has already turned the HTML into UTF-8, whatever charset the part declared. The
      // property is plain bytes, so the code page next to it must say UTF-8 or readers would
      // decode it wrongly.
      props.Binary(PR_BODY_HTML, html_);
      props.Long(PR_INTERNET_CPID, static_cast<LONG>(CP_UTF8));
    }
    HRESULT hr = message->SetProps(props.count(), props.values(), nullptr);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = InternetHeaders(message, extra))) return hr;
    if (FAILED(hr = Recipients(mime, message))) return hr;
    for (GMimeObject* part : attachments_) {
      if (FAILED(hr = Attach(part, message))) return hr;
    }
    return S_OK;
  }

 private:
  static std::string Trim(const std::string& text) {
    // Text of blanks only gives an empty string, which also keeps npos out of the substr
    // arithmetic.
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
  }

  // Uses only the first address of the list. An empty list, or one that begins with a group, sets
  // none of the five properties.
  static void AddressSet(InternetAddressList* list, PropBuilder* props, ULONG name_tag, ULONG type_tag,
                         ULONG email_tag, ULONG smtp_tag, ULONG entry_tag) {
    if (list == nullptr || internet_address_list_length(list) == 0) return;
    InternetAddress* address = internet_address_list_get_address(list, 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return;
    const std::string smtp = Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    std::string name = Text(internet_address_get_name(address));
    // An address without a display name shows the address itself, so the name property and the
    // entry id hold the same text.
    if (name.empty()) name = smtp;
    props->Unicode(name_tag, name);
    props->Unicode(type_tag, "SMTP");
    props->Unicode(email_tag, smtp);
    props->Unicode(smtp_tag, smtp);
    props->Binary(entry_tag, MakeOneOffEntryId(name, smtp));
  }

  // Visits the tree depth first, in message order. The first text/plain and the first text/html
  // leaf that are not attachments become the bodies. With a plain and an HTML alternative followed
  // by a second plain part, that second part ends up in attachments_, as does an image or an
  // attached message.
  void Walk(GMimeObject* object, PropBuilder* props) {
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) Walk(g_mime_multipart_get_part(multipart, i), props);
      return;
    }
    if (GMIME_IS_PART(object) && !IsAttachment(object)) {
      GMimeContentType* type = g_mime_object_get_content_type(object);
      if (g_mime_content_type_is_type(type, "text", "plain") && !has_text_) {
        text_ = PartText(GMIME_PART(object));
        has_text_ = true;
        return;
      }
      if (g_mime_content_type_is_type(type, "text", "html") && !has_html_) {
        html_ = PartText(GMIME_PART(object));
        has_html_ = true;
        return;
      }
    }
    attachments_.push_back(object);
  }

  // A file name is enough, even when the disposition says "inline", so a named text file does not
  // become the body. An inline text part without a name still can.
  static bool IsAttachment(GMimeObject* object) {
    const char* disposition = g_mime_object_get_disposition(object);
    return (disposition != nullptr && strcasecmp(disposition, "attachment") == 0) ||
           (GMIME_IS_PART(object) && g_mime_part_get_filename(GMIME_PART(object)) != nullptr);
  }

  static HRESULT InternetHeaders(IMessage* message, const std::vector<std::pair<std::string, std::string>>& headers) {
    if (headers.empty()) return S_OK;
    std::vector<std::u16string> names;
    std::vector<MAPINAMEID> ids(headers.size());
    std::vector<LPMAPINAMEID> pointers;
    GUID set = PS_INTERNET_HEADERS;
    // The reserve is required: ids keeps pointers into these strings, and a reallocation would
    // move short names away from under them. ids has its full size from the start for the same
    // reason, as pointers refers to its elements.
    names.reserve(headers.size());
    for (size_t i = 0; i < headers.size(); ++i) {
      names.push_back(Utf8ToUtf16(headers[i].first));
      ids[i].lpguid = &set;
      ids[i].ulKind = MNID_STRING;
      ids[i].Kind.lpwstrName = names.back().data();
      pointers.push_back(&ids[i]);
    }
    LPSPropTagArray tags = nullptr;
    // MAPI_CREATE registers names the store does not know yet. The call can succeed while single
    // names fail; those come back with type PT_ERROR and are skipped below.
    HRESULT hr = message->GetIDsFromNames(static_cast<ULONG>(pointers.size()), pointers.data(), MAPI_CREATE, &tags);
    if (FAILED(hr)) return hr;
    PropBuilder props;
    for (size_t i = 0; i < headers.size() && i < tags->cValues; ++i) {
      if (PROP_TYPE(tags->aulPropTag[i]) == PT_ERROR) continue;
      // The returned tags carry an id but no property type, so the type is put in before the value
      // is written.
      props.Unicode(CHANGE_PROP_TYPE(tags->aulPropTag[i], PT_UNICODE), headers[i].second);
    }
    MAPIFreeBuffer(tags);
    return props.count() == 0 ? S_OK : message->SetProps(props.count(), props.values(), nullptr);
  }

  // Builds every row first and takes the ADRENTRY pointers in a second pass, when rows no longer
  // grows. The rows own the property values, so they must outlive the ModifyRecipients call. A
  // message without addresses makes no call at all.
  static HRESULT Recipients(GMimeMessage* mime, IMessage* message) {
    struct Kind {
      GMimeAddressType type;
      ULONG recipient_type;
    };
    static constexpr Kind kKinds[] = {{GMIME_ADDRESS_TYPE_TO, MAPI_TO},
                                      {GMIME_ADDRESS_TYPE_CC, MAPI_CC},
                                      {GMIME_ADDRESS_TYPE_BCC, MAPI_BCC}};
    std::vector<PropBuilder> rows;
    for (const Kind& kind : kKinds) {
      InternetAddressList* list = g_mime_message_get_addresses(mime, kind.type);
      AddRecipients(list, kind.recipient_type, &rows);
    }
    if (rows.empty()) return S_OK;
    std::vector<ADRENTRY> entries;
    for (PropBuilder& row : rows) entries.push_back(ADRENTRY{0, row.count(), row.values()});
    // An ADRLIST ends in a variable number of entries, so its size is computed for the count. The
    // vector owns this memory, and it must not be given to MAPI to free.
    std::vector<char> buffer(CbNewADRLIST(static_cast<ULONG>(entries.size())));
    auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
    list->cEntries = static_cast<ULONG>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) list->aEntries[i] = entries[i];
    return message->ModifyRecipients(MODRECIP_ADD, list);
  }

  static void AddRecipients(InternetAddressList* list, ULONG type, std::vector<PropBuilder>* rows) {
    for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
      InternetAddress* address = internet_address_list_get_address(list, i);
      if (INTERNET_ADDRESS_IS_GROUP(address)) {
        // Groups are flattened: their members become ordinary recipients of the same type, at any
        // depth, and the group's name is dropped. An empty group adds nobody.
        AddRecipients(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), type, rows);
        continue;
      }
      const std::string smtp = Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
      std::string name = Text(internet_address_get_name(address));
      if (name.empty()) name = smtp;
      PropBuilder row;
      row.Long(PR_RECIPIENT_TYPE, static_cast<LONG>(type));
      row.Unicode(PR_DISPLAY_NAME_W, name);
      row.Unicode(PR_ADDRTYPE_W, "SMTP");
      row.Unicode(PR_EMAIL_ADDRESS_W, smtp);
      row.Unicode(PR_SMTP_ADDRESS_W, smtp);
      row.Binary(PR_ENTRYID, MakeOneOffEntryId(name, smtp));
      rows->push_back(std::move(row));
    }
  }

  // Creates one attachment and fills it in one of two ways: as an embedded message for a message
  // part within the nesting limit, otherwise as a file held by value. Either way it ends by saving
  // the attachment, without which its properties would not reach the message.
  HRESULT Attach(GMimeObject* part, IMessage* message) {
    ULONG number = 0;
    IAttach* raw = nullptr;
    HRESULT hr = message->CreateAttach(nullptr, 0, &number, &raw);
    if (FAILED(hr)) return hr;
    RefPtr<IAttach> attach(raw);
    PropBuilder props;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    GStringHolder mime_type(g_mime_content_type_get_mime_type(type));
    props.Unicode(PR_ATTACH_MIME_TAG_W, mime_type.str());
    std::string name = GMIME_IS_PART(part) ? Text(g_mime_part_get_filename(GMIME_PART(part))) : std::string();
    // A message part is not a GMimePart and has no file name call, so its name can come only from
    // the disposition parameter.
    if (name.empty()) name = Text(g_mime_object_get_content_disposition_parameter(part, "filename"));
    if (!name.empty()) {
      props.Unicode(PR_ATTACH_LONG_FILENAME_W, name);
      props.Unicode(PR_ATTACH_FILENAME_W, name);
      props.Unicode(PR_DISPLAY_NAME_W, name);
    }
    const char* content_id = g_mime_object_get_content_id(part);
    if (content_id != nullptr) props.Unicode(PR_ATTACH_CONTENT_ID_W, content_id);
    if (GMIME_IS_MESSAGE_PART(part)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      // depth_ is 0 for the outermost message, so this admits kMaxMimeNesting levels of embedded
      // messages. Deeper ones are stored as files, which bounds the recursion through Read.
      if (inner != nullptr && depth_ + 1 <= kMaxMimeNesting) {
        if (FAILED(hr = attach->SetProps(props.count(), props.values(), nullptr))) return hr;
        void* opened = nullptr;
        if (FAILED(hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &opened))) {
          return hr;
        }
        RefPtr<IMessage> embedded(static_cast<IMessage*>(opened));
        // A fresh reader keeps the inner message's bodies and attachments apart from those of this
        // one.
        if (FAILED(hr = MimeReader(depth_ + 1).Read(inner, embedded.get()))) return hr;
        // Saves go from the inside out: the embedded message first, then the attachment that holds
        // it. In the opposite order the attachment would be saved without the message's content.
        if (FAILED(hr = embedded->SaveChanges(0))) return hr;
        return attach->SaveChanges(0);
      }
      if (inner != nullptr) {
        MapiTrace("MIME: embedded message nested deeper than %d levels; kept as a file", kMaxMimeNesting);
      }
    }
    // Reached by ordinary files, by messages nested too deep and by message parts that hold no
    // message.
    props.Long(PR_ATTACH_METHOD, static_cast<LONG>(ATTACH_BY_VALUE));
    std::string bytes;
    if (GMIME_IS_PART(part)) {
      bytes = DecodedPartBytes(GMIME_PART(part));
    } else {
      FormatOptionsHolder format;
      GMimeObject* content = GMIME_IS_MESSAGE_PART(part)
                                 ? GMIME_OBJECT(g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
                                 : part;
      // A message or other non-leaf object has no decoded bytes of its own, so it is written back
      // as MIME text. If the part holds no message, the data stays empty but the attachment is
      // still made.
      if (content != nullptr) bytes = WriteGMimeObject(content, format.get());
    }
    props.Binary(PR_ATTACH_DATA_BIN, bytes);
    if (FAILED(hr = attach->SetProps(props.count(), props.values(), nullptr))) return hr;
    return attach->SaveChanges(0);
  }

  int depth_;
  std::string text_;
  std::string html_;
  bool has_text_ = false;
  bool has_html_ = false;
  std::vector<GMimeObject*> attachments_;  // owned by the parsed message
};

}  // namespace

std::string MakeOneOffEntryId(const std::string& name, const std::string& smtp) {
  static const uint8_t kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                         0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
  std::string id(4, '\0');
  id.append(reinterpret_cast<const char*>(kOneOffUid), sizeof(kOneOffUid));
  // Version 0, then the flags: Unicode strings, no rich text.
  id.append("\x00\x00\x01\x90", 4);
  for (const std::string& part : {name, std::string("SMTP"), smtp}) {
    for (const char16_t unit : Utf8ToUtf16(part)) {
      // Low byte first, written out by hand so that the result does not depend on the machine's
      // byte order.
      id.push_back(static_cast<char>(unit & 0xFF));
      id.push_back(static_cast<char>(unit >> 8));
    }
    // The two zero bytes end the string. They are written for an empty name too, since a reader
    // finds the next string by them.
    id.append(2, '\0');
  }
  return id;
}

HRESULT MimeToMessage(std::string_view mime, IMessage* message) {
  if (message == nullptr) return E_INVALIDARG;
  EnsureGMimeInitialized();
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mime.data(), mime.size()));
  GObjectHolder<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  // The parsed message owns all parts, and the reader keeps bare pointers to them, so this holder
  // must stay alive until Read returns.
  GObjectHolder<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!parsed) return MAPI_E_CORRUPT_DATA;
  return MimeReader(0).Read(parsed.get(), message);
}
