/*
 * Turns a MAPI message into MIME text in two stages: the header lines are written straight into a
 * string, while the body and attachments become a tree of MimeNode parts that is serialized after
 * them. A MimeWriter handles one message and carries the sender's domain from the headers to the
 * generated Message-ID, and the attachments from their reading to their placing in the tree. An
 * embedded message is written by a second MimeWriter one level deeper, and its finished text
 * becomes a part of the outer tree. Tokens for Message-IDs and boundaries come from one source, so
 * the order of the steps decides which token goes where.
 */
#include "mapi/mime/mapi_to_mime.h"

#include <strings.h>

#include <string_view>
#include <vector>

#include "mapi/exports/mapi_exports.h"
#include "mapi/mime/gmime_holders.h"
#include "mapi/mime/mime_address_text.h"
#include "mapi/mime/mapi_prop_reader.h"
#include "mapi/mime/mime_header_text.h"
#include "mapi/mime/mime_part_headers.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/mime/mime_tree_writer.h"
#include "mapi/mime/mime_types.h"
#include "mapi/mime/rtf_decompress.h"
#include "mapi/mime/rtf_text.h"
#include "platform/code_page.h"
#include "utilities/core/holders.h"

namespace {

// The text with every CR that no LF follows made a CRLF: a body's line
// breaks, whatever their form, go out as CRLF (the writer makes a lone LF
// one), never as a bare CR that mail servers refuse.
std::string LoneCrsAsCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // "a\rb" becomes "a\r\nb", "a\r\n" stays as it is, and a CR at the very end also gets its LF.
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) out += '\n';
  }
  return out;
}

// One address of a header; an empty smtp is written as an empty group named
// after the display name, so the name is kept and nothing invalid is written.
struct Address {
  std::string name;
  std::string smtp;
};

// The property tags of one address set (sender, sent-representing, recipient).
struct AddressTags {
  ULONG name;
  ULONG addrtype;
  ULONG email;
  ULONG smtp;
  ULONG entry_id;
};
constexpr AddressTags kSenderTags{PR_SENDER_NAME_W, PR_SENDER_ADDRTYPE_W, PR_SENDER_EMAIL_ADDRESS_W,
                                  PR_SENDER_SMTP_ADDRESS_W, PR_SENDER_ENTRYID};
constexpr AddressTags kRepresentingTags{PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_ADDRTYPE_W,
                                        PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
                                        PR_SENT_REPRESENTING_SMTP_ADDRESS_W, PR_SENT_REPRESENTING_ENTRYID};

// One attachment read but not yet placed. content_id has no angle brackets and stays empty for an
// embedded message, so such a part is never taken for a file the HTML refers to.
struct Attachment {
  MimeNode part;
  LeafHeaders leaf;  // a file's headers; its part's are made when it is placed
  bool is_file = false;
  std::string content_id;
};

// Writes one message and is then done with: attachments_ is filled by Body and its parts are moved
// out, so a second Write on the same object would start from leftovers.
class MimeWriter {
 public:
  MimeWriter(const MimeWriteOptions& options, int depth) : options_(options), depth_(depth) {}

  HRESULT Write(IMessage* message, std::string* out) {
    std::string headers;
    // Headers run before the body, so a generated Message-ID takes its token ahead of any
    // boundary, and a failure here costs no body work.
    HRESULT hr = Headers(message, &headers);
    if (FAILED(hr)) return hr;
    MimeNode body;
    if (FAILED(hr = Body(message, &body))) return hr;
    out->clear();
    // Reserves the final size up front to avoid regrowing a large buffer. The extra 1/32 leaves
    // room for CRs added to the headers: 3200 bytes of headers reserve 3300.
    out->reserve(headers.size() + headers.size() / 32 + EstimatedMimeSize(body));
    AppendWithCrlf(headers.data(), headers.size(), out);
    out->append("MIME-Version: 1.0\r\n");
    AppendMimeNode(body, out);
    return S_OK;
  }

 private:
  bool global() const { return (options_.flags & CCSF_GLOBAL_MESSAGE) != 0; }

  std::string NextToken() const { return options_.token_source ? options_.token_source() : std::string("part"); }

  // The SMTP form of an address set: the address of an SMTP one, the SMTP
  // address property, else the address book's entry.
  std::string SmtpOf(const PropReads& prop, const AddressTags& tags) {
    std::string type, email, smtp;
    GetStringProp(prop, tags.addrtype, &type);
    // An SMTP address set with an empty address falls through to the next source instead of ending
    // the search.
    if (strcasecmp(type.c_str(), "SMTP") == 0 && GetStringProp(prop, tags.email, &email) && !email.empty()) {
      return email;
    }
    if (GetStringProp(prop, tags.smtp, &smtp) && !smtp.empty()) return smtp;
    std::string entry_id;
    if (options_.address_book != nullptr && GetBinaryProp(prop, tags.entry_id, &entry_id) && !entry_id.empty()) {
      return FromAddressBook(entry_id);
    }
    return std::string();
  }

  std::string FromAddressBook(const std::string& entry_id) {
    ULONG type = 0;
    IUnknown* unknown = nullptr;
    const HRESULT hr = options_.address_book->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                                        reinterpret_cast<const ENTRYID*>(entry_id.data()), nullptr,
                                                        0, &type, &unknown);
    // A failed or empty lookup gives an empty address, not an error: the recipient is then written
    // by name alone and the conversion goes on.
    if (FAILED(hr) || unknown == nullptr) return std::string();
    RefPtr<IUnknown> entry(unknown);
    void* as_prop = nullptr;
    if (FAILED(entry->QueryInterface(IID_IMAPIProp, &as_prop))) return std::string();
    RefPtr<IMAPIProp> prop(static_cast<IMAPIProp*>(as_prop));
    // An address-book entry describes itself with the general tags, not the sender ones. PR_NULL
    // fills the entry ID slot, which is not read here, so one lookup cannot lead to another.
    static constexpr AddressTags kEntryTags{PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W,
                                            PR_SMTP_ADDRESS_W, PR_NULL};
    std::string type_text, email, smtp;
    GetStringProp(prop.get(), kEntryTags.addrtype, &type_text);
    if (strcasecmp(type_text.c_str(), "SMTP") == 0 && GetStringProp(prop.get(), kEntryTags.email, &email)) {
      return email;
    }
    GetStringProp(prop.get(), kEntryTags.smtp, &smtp);
    return smtp;
  }

  bool ReadAddress(const PropReads& prop, const AddressTags& tags, Address* address) {
    std::string email;
    const bool has_name = GetStringProp(prop, tags.name, &address->name);
    address->smtp = SmtpOf(prop, tags);
    // With neither a name nor an SMTP address, the raw address of whatever type serves as the
    // name, so the header still shows who was meant.
    if (address->name.empty() && address->smtp.empty()) GetStringProp(prop, tags.email, &address->name);
    // has_name is true for a name property that exists but is empty, so such an address set still
    // counts as present.
    return has_name || !address->smtp.empty() || !address->name.empty();
  }

  // The addresses as one header value. The display names are written here
  // (GMime leaves a name with a backslash or a quote unquoted when it writes
  // raw UTF-8); the address itself as GMime writes it.
  std::string AddressList(const std::vector<Address>& addresses) {
    std::string text;
    for (const Address& a : addresses) {
      std::string name = BlankLineBreaks(a.name);
      // A name that only repeats the address is left out.
      if (!a.smtp.empty() && strcasecmp(name.c_str(), a.smtp.c_str()) == 0) name.clear();
      if (!text.empty()) text += ", ";
      // A name without an address becomes an empty group: "Ann" is written as "Ann: ;". Without a
      // name either, the group is called "Undisclosed".
      if (a.smtp.empty()) {
        text += AddressPhrase(name.empty() ? "Undisclosed" : name, global());
        text += ": ;";
        continue;
      }
      const std::string address = MailboxAddressText(BlankLineBreaks(a.smtp), global());
      if (name.empty()) {
        text += address;
      } else {
        text += AddressPhrase(name, global()) + " <" + address + ">";
      }
    }
    return text;
  }

  HRESULT Headers(IMessage* message, std::string* out) {
    // The message's own values that make its headers, read together.
    const PropReads values(message, {kRepresentingTags.name, kRepresentingTags.addrtype, kRepresentingTags.email,
                                     kRepresentingTags.smtp, kRepresentingTags.entry_id, kSenderTags.name,
                                     kSenderTags.addrtype, kSenderTags.email, kSenderTags.smtp, kSenderTags.entry_id,
                                     PR_SUBJECT_W, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME,
                                     PR_INTERNET_MESSAGE_ID_W, PR_IN_REPLY_TO_ID_W, PR_INTERNET_REFERENCES_W,
                                     PR_IMPORTANCE, PR_SENSITIVITY, PR_READ_RECEIPT_REQUESTED});
    Address from, sender;
    const bool has_representing = ReadAddress(values, kRepresentingTags, &from);
    const bool has_sender = ReadAddress(values, kSenderTags, &sender);
    // The represented person is the author and goes into From. The sender stands in when no
    // represented person is stored.
    if (!has_representing && has_sender) from = sender;
    if (has_representing || has_sender) {
      out->append(FoldHeader("From", AddressList({from})));
      from_domain_ = from.smtp.substr(from.smtp.find('@') == std::string::npos ? from.smtp.size()
                                                                               : from.smtp.find('@') + 1);
    }
    // Sender is written only when someone else sent on behalf of the author. Addresses that differ
    // just in letter case count as the same.
    if (has_representing && has_sender && strcasecmp(sender.smtp.c_str(), from.smtp.c_str()) != 0) {
      out->append(FoldHeader("Sender", AddressList({sender})));
    }
    HRESULT hr = RecipientHeaders(message, out);
    if (FAILED(hr)) return hr;
    std::string text;
    if (GetStringProp(values, PR_SUBJECT_W, &text)) out->append(FoldHeader("Subject", EncodeUnstructured(text, global())));
    int64_t time = 0;
    // The submit time is preferred. A message without one falls back to its delivery time, and
    // with neither no Date line is written.
    if (GetTimeProp(values, PR_CLIENT_SUBMIT_TIME, &time) || GetTimeProp(values, PR_MESSAGE_DELIVERY_TIME, &time)) {
      out->append(FoldHeader("Date", FormatMimeDate(time)));
    }
    if ((options_.flags & CCSF_NO_MSGID) == 0) {
      // A stored ID is kept so that replies still match it. A token is drawn only when the ID is
      // missing or empty, which also shifts the tokens the later boundaries get.
      if (!GetStringProp(values, PR_INTERNET_MESSAGE_ID_W, &text) || text.empty()) {
        text = "<" + NextToken() + "@" + (from_domain_.empty() ? std::string("localhost") : from_domain_) + ">";
      }
      out->append(FoldHeader("Message-ID", BlankLineBreaks(text)));
    }
    if (GetStringProp(values, PR_IN_REPLY_TO_ID_W, &text) && !text.empty()) {
      out->append(FoldHeader("In-Reply-To", BlankLineBreaks(text)));
    }
    if (GetStringProp(values, PR_INTERNET_REFERENCES_W, &text) && !text.empty()) {
      out->append(FoldHeader("References", BlankLineBreaks(text)));
    }
    LONG number = 0;
    // 1 is normal importance and needs no header. 0 gives "low", and any other value, such as 2,
    // gives "high".
    if (GetLongProp(values, PR_IMPORTANCE, &number) && number != 1) {
      out->append(FoldHeader("Importance", number == 0 ? "low" : "high"));
      out->append(FoldHeader("X-Priority", number == 0 ? "5 (Lowest)" : "1 (Highest)"));
    }
    static constexpr const char* kSensitivity[] = {nullptr, "Personal", "Private", "Company-Confidential"};
    // The bounds keep the index inside the four-entry table and skip 0, the ordinary sensitivity,
    // whose entry is null.
    if (GetLongProp(values, PR_SENSITIVITY, &number) && number > 0 && number < 4) {
      out->append(FoldHeader("Sensitivity", kSensitivity[number]));
    }
    bool receipt = false;
    // A receipt needs somewhere to go, so the request is dropped when the author has no SMTP
    // address.
    if (GetBoolProp(values, PR_READ_RECEIPT_REQUESTED, &receipt) && receipt && !from.smtp.empty()) {
      out->append(FoldHeader("Disposition-Notification-To", AddressList({from})));
    }
    std::vector<std::pair<std::string, std::string>> internet;
    if (FAILED(hr = ReadInternetHeaders(message, &internet))) return hr;
    for (const auto& [name, value] : internet) {
      if (!IsValidFieldName(name)) {
        MapiTrace("MIME: internet header with an invalid field name skipped");
        continue;
      }
      // Headers the converter answers for are not copied from the stored set, so a stored value
      // cannot stand beside the one made from the message's properties.
      if (IsConverterHeader(name)) {
        MapiTrace("MIME: internet header %s left to the converter", name.c_str());
        continue;
      }
      out->append(FoldHeader(name, EncodeUnstructured(value, global())));
    }
    return S_OK;
  }

  HRESULT RecipientHeaders(IMessage* message, std::string* out) {
    IMAPITable* raw = nullptr;
    HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, &raw);
    if (FAILED(hr)) return hr;
    RefPtr<IMAPITable> table(raw);
    LPSRowSet rows = nullptr;
    std::vector<Address> lists[3];
    // The rows are read by column position below, so this order is fixed: 0 type, 1 name, 2
    // address type, 3 address, 4 SMTP address, 5 entry ID.
    if (FAILED(hr = QueryAllRows(table.get(),
                                 {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W,
                                  PR_SMTP_ADDRESS_W, PR_ENTRYID},
                                 &rows))) {
      return hr;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SRow& row = rows->aRow[i];
      auto text = [&row](ULONG column) {
        const SPropValue& v = row.lpProps[column];
        // A column the row has no value for carries another property type, usually PT_ERROR, and
        // reads as an empty string.
        return PROP_TYPE(v.ulPropTag) == PT_UNICODE ? Utf16ToUtf8(v.Value.lpszW) : std::string();
      };
      const SPropValue& type_value = row.lpProps[0];
      // A recipient without a type is treated as a To recipient rather than lost.
      const LONG type = PROP_TYPE(type_value.ulPropTag) == PT_LONG ? type_value.Value.l : MAPI_TO;
      // The valid types run from 1 (To) to 3 (Bcc), so type - 1 below indexes the three lists.
      // Other rows, such as an originator with type 0, are skipped.
      if (type < static_cast<LONG>(MAPI_TO) || type > static_cast<LONG>(MAPI_BCC)) continue;
      Address address{text(1), std::string()};
      if (strcasecmp(text(2).c_str(), "SMTP") == 0) address.smtp = text(3);
      if (address.smtp.empty()) address.smtp = text(4);
      const SPropValue& id = row.lpProps[5];
      // The address book comes last, after the values already in the row, because each lookup
      // opens an entry.
      if (address.smtp.empty() && options_.address_book != nullptr && PROP_TYPE(id.ulPropTag) == PT_BINARY) {
        address.smtp = FromAddressBook(std::string(reinterpret_cast<const char*>(id.Value.bin.lpb), id.Value.bin.cb));
      }
      if (address.name.empty() && address.smtp.empty()) address.name = text(3);
      lists[type - 1].push_back(address);
    }
    FreeProws(rows);
    static constexpr const char* kNames[] = {"To", "Cc", "Bcc"};
    for (int i = 0; i < 3; ++i) {
      if (lists[i].empty()) continue;
      // Blind recipients are disclosed only on request. EmbeddedPart makes that request for inner
      // messages, so their Bcc lists are kept.
      if (i == 2 && (options_.flags & CCSF_INCLUDE_BCC) == 0) continue;
      out->append(FoldHeader(kNames[i], AddressList(lists[i])));
    }
    return S_OK;
  }

  MimeNode TextPart(std::string_view utf8, const char* subtype) {
    MimeNode part;
    part.content = utf8.find('\r') == std::string_view::npos ? std::string(utf8) : LoneCrsAsCrlf(utf8);
    GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
    if (options_.encoding == IET_QP) encoding = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    if (options_.encoding == IET_BASE64) encoding = GMIME_CONTENT_ENCODING_BASE64;
    // An encoding other than quoted-printable or base64 leaves the default in place, and the
    // content then decides.
    if (encoding == GMIME_CONTENT_ENCODING_DEFAULT) encoding = BestSevenBitEncoding(part.content);
    // The node and its header text get the same encoding: the writer encodes by the one and the
    // reader decodes by the other.
    part.encoding = encoding;
    LeafHeaders leaf;
    leaf.type = "text";
    leaf.subtype = subtype;
    leaf.utf8_charset = true;
    leaf.encoding = encoding;
    part.headers = LeafHeaderText(leaf);
    return part;
  }

  // A multipart whose boundary is ours, drawn for every part.
  MimeNode Multipart(const char* subtype, std::string_view type = std::string_view()) {
    MimeNode multipart;
    multipart.kind = MimeNode::Kind::kMultipart;
    multipart.boundary = "=_" + NextToken();
    multipart.headers = MultipartHeaderText(subtype, multipart.boundary, type);
    return multipart;
  }

  // Where an attached file goes: its part made with its headers.
  static MimeNode Placed(Attachment& a, bool shown_inline) {
    // The part is moved out, so an attachment can be placed once. Body splits them by
    // related_file, which puts each in exactly one multipart.
    MimeNode part = std::move(a.part);
    if (a.is_file) {
      // The disposition depends on where the file lands, so its headers wait until now. An
      // embedded message already has its headers and keeps them.
      a.leaf.shown_inline = shown_inline;
      part.headers = LeafHeaderText(a.leaf);
    }
    return part;
  }

  // The HTML body (as UTF-8) and the text body, from their properties or
  // else from the compressed RTF body.
  void ReadBodies(IMessage* message, std::string* text, bool* has_text, std::string* html, bool* has_html) {
    *has_text = ReadUnicodeStream(message, PR_BODY_W, text);
    std::string bytes;
    *has_html = (options_.flags & CCSF_PLAIN_TEXT_ONLY) == 0 && SUCCEEDED(ReadPropStream(message, PR_BODY_HTML, &bytes));
    if (*has_html) {
      // UTF-8 is assumed when the message names no code page, since a failed read leaves this
      // value alone. A code page that cannot be converted also takes the UTF-8 path.
      LONG code_page = CP_UTF8;
      std::u16string wide;
      if (GetLongProp(message, PR_INTERNET_CPID, &code_page) && code_page != static_cast<LONG>(CP_UTF8) &&
          SUCCEEDED(CodePageToUtf16(static_cast<unsigned>(code_page), bytes, &wide))) {
        *html = Utf16ToUtf8(wide);
      } else {
        *html = Utf16ToUtf8(Utf8ToUtf16(bytes));
      }
    }
    // The RTF body is read only to fill a gap. A missing HTML body is no gap when plain text alone
    // is wanted.
    if (*has_text && (*has_html || (options_.flags & CCSF_PLAIN_TEXT_ONLY) != 0)) return;
    std::string compressed, rtf;
    // Without usable RTF the conversion goes on with the bodies found so far, possibly none.
    if (FAILED(ReadPropStream(message, PR_RTF_COMPRESSED, &compressed))) return;
    const HRESULT hr = DecompressRtf(compressed, &rtf);
    if (FAILED(hr)) {
      MapiTrace("MIME: compressed RTF body unreadable (0x%08x); converted without it", static_cast<unsigned>(hr));
      return;
    }
    if (!*has_html && (options_.flags & CCSF_PLAIN_TEXT_ONLY) == 0 && SUCCEEDED(RtfToHtml(rtf, html))) {
      *has_html = true;
    }
    if (!*has_text && SUCCEEDED(RtfToText(rtf, text))) *has_text = true;
  }

  HRESULT Body(IMessage* message, MimeNode* out) {
    std::string text, html;
    bool has_text = false, has_html = false;
    ReadBodies(message, &text, &has_text, &html, &has_html);
    // Attachments are read before the tree is built because the HTML is searched for their
    // Content-IDs. Inner messages are written in this step too, so they draw their tokens before
    // this message's boundaries.
    HRESULT hr = ReadAttachments(message);
    if (FAILED(hr)) return hr;

    // Files the HTML refers to by Content-ID go beside it.
    std::vector<bool> related_file(attachments_.size(), false);
    bool related = false;
    if (has_html) {
      for (size_t i = 0; i < attachments_.size(); ++i) {
        const Attachment& a = attachments_[i];
        // For the Content-ID "img1" the HTML is searched for "cid:img1". An empty ID is ruled out
        // first, since a bare "cid:" would match any reference.
        related_file[i] = !a.content_id.empty() && html.find("cid:" + a.content_id) != std::string::npos;
        related = related || related_file[i];
      }
    }
    // The boundaries are drawn in the order the parts were always made:
    // related, alternative, mixed.
    MimeNode html_part;
    if (has_html) {
      html_part = TextPart(html, "html");
      if (related) {
        // The HTML goes in as the first child because a related multipart takes its first part as
        // the root, and the type parameter names that root's type.
        MimeNode with_files = Multipart("related", "text/html");
        with_files.children.push_back(std::move(html_part));
        for (size_t i = 0; i < attachments_.size(); ++i) {
          if (related_file[i]) with_files.children.push_back(Placed(attachments_[i], true));
        }
        html_part = std::move(with_files);
      }
    }
    MimeNode main;
    if (has_html && has_text) {
      main = Multipart("alternative");
      // Plain text comes before HTML: in a multipart/alternative the later part is the richer one,
      // and readers show the last they can handle.
      main.children.push_back(TextPart(text, "plain"));
      main.children.push_back(std::move(html_part));
    } else if (has_html) {
      main = std::move(html_part);
    } else {
      // A message with no body at all still gets an empty text/plain part, so the tree has a main
      // part.
      main = TextPart(text, "plain");
    }
    bool mixed = false;
    // A file not shown by the HTML forces a mixed multipart. With two files and one referred to,
    // the first goes beside the HTML and the other ends up here.
    for (size_t i = 0; i < attachments_.size(); ++i) mixed = mixed || !related_file[i];
    if (!mixed) {
      *out = std::move(main);
      return S_OK;
    }
    *out = Multipart("mixed");
    out->children.push_back(std::move(main));
    for (size_t i = 0; i < attachments_.size(); ++i) {
      if (!related_file[i]) out->children.push_back(Placed(attachments_[i], false));
    }
    return S_OK;
  }

  HRESULT ReadAttachments(IMessage* message) {
    IMAPITable* raw = nullptr;
    HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, &raw);
    if (FAILED(hr)) return hr;
    RefPtr<IMAPITable> table(raw);
    LPSRowSet rows = nullptr;
    if (FAILED(hr = QueryAllRows(table.get(), {PR_ATTACH_NUM}, &rows))) return hr;
    // The numbers are copied out so the rows can be freed before the attachments are opened, where
    // an early return would otherwise leak them.
    std::vector<ULONG> numbers;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      if (PROP_TYPE(rows->aRow[i].lpProps[0].ulPropTag) == PT_LONG) numbers.push_back(rows->aRow[i].lpProps[0].Value.ul);
    }
    FreeProws(rows);
    for (const ULONG number : numbers) {
      IAttach* attach_raw = nullptr;
      // An attachment that cannot be opened fails the whole conversion, whereas one whose data
      // cannot be read is left out with a trace.
      if (FAILED(hr = message->OpenAttach(number, nullptr, 0, &attach_raw))) return hr;
      RefPtr<IAttach> attach(attach_raw);
      Attachment attachment;
      bool made = false;
      if (FAILED(hr = AttachmentPart(attach.get(), number, &attachment, &made))) return hr;
      // S_OK with made still false means the attachment was deliberately left out.
      if (made) attachments_.push_back(std::move(attachment));
    }
    return S_OK;
  }

  HRESULT AttachmentPart(IAttach* attach, ULONG number, Attachment* out, bool* made) {
    // A missing method leaves this default, so the attachment is treated as an ordinary file.
    LONG method = ATTACH_BY_VALUE;
    GetLongProp(attach, PR_ATTACH_METHOD, &method);
    std::string name;
    if (!GetStringProp(attach, PR_ATTACH_LONG_FILENAME_W, &name) || name.empty()) {
      GetStringProp(attach, PR_ATTACH_FILENAME_W, &name);
    }
    name = BlankLineBreaks(name);
    if (method == static_cast<LONG>(ATTACH_EMBEDDED_MSG)) return EmbeddedPart(attach, number, name, out, made);
    if (method != static_cast<LONG>(ATTACH_BY_VALUE)) {
      MapiTrace("MIME: attachment %u with method %d left out", number, static_cast<int>(method));
      return S_OK;
    }
    // The data goes from the attachment's stream straight into the part's
    // content: the stream's memory itself, else one copy.
    std::string& bytes = out->part.content;
    HRESULT hr = ReadPropStream(attach, PR_ATTACH_DATA_BIN, &bytes);
    // An attachment without a data property becomes an empty file. ReadPropStream has already
    // cleared the content by then.
    if (hr == MAPI_E_NOT_FOUND) hr = S_OK;
    if (FAILED(hr)) {
      MapiTrace("MIME: attachment %u unreadable (0x%08x); left out", number, static_cast<unsigned>(hr));
      return S_OK;
    }
    // This view looks into the part's own content, so that content must not be changed or moved
    // while data is in use.
    const std::string_view data(bytes);
    std::string mime_tag;
    GetStringProp(attach, PR_ATTACH_MIME_TAG_W, &mime_tag);
    // A stored type that is not well formed would spoil the Content-Type line, so the file name
    // decides instead.
    if (!IsValidMimeType(mime_tag)) mime_tag = MimeTypeOfFileName(name);
    const size_t slash = mime_tag.find('/');
    LeafHeaders& leaf = out->leaf;
    // "image/png" has its slash at 5 and splits into "image" and "png".
    leaf.type = mime_tag.substr(0, slash);
    leaf.subtype = mime_tag.substr(slash + 1);
    // Text in UTF-8 says so: a reader would take 8-bit text without a
    // charset for its own default. Plain ASCII needs none.
    leaf.utf8_charset = g_ascii_strcasecmp(leaf.type.c_str(), "text") == 0 && !IsAsciiText(data) &&
                        g_utf8_validate(data.data(), static_cast<gssize>(data.size()), nullptr);
    leaf.attached = true;
    leaf.filename = name;
    // A line break other than CRLF would come back as CRLF from a 7-bit or
    // quoted-printable part, so such data goes as base64, byte for byte.
    leaf.encoding = HasBareLineBreak(data) ? GMIME_CONTENT_ENCODING_BASE64 : BestSevenBitEncoding(data);
    out->part.encoding = leaf.encoding;
    std::string content_id;
    if (GetStringProp(attach, PR_ATTACH_CONTENT_ID_W, &content_id)) {
      content_id = BlankLineBreaks(content_id);
      // "<a@b>" becomes "a@b", the form in which HTML refers to it after "cid:". The size check
      // keeps a lone bracket from being stripped twice.
      if (content_id.size() >= 2 && content_id.front() == '<' && content_id.back() == '>') {
        content_id = content_id.substr(1, content_id.size() - 2);
      }
      leaf.content_id = content_id;
    }
    out->is_file = true;
    out->content_id = content_id;
    *made = true;
    return S_OK;
  }

  HRESULT EmbeddedPart(IAttach* attach, ULONG number, const std::string& name, Attachment* out, bool* made) {
    // The level is checked before the message is opened, so messages nested in one another cannot
    // recurse without end. The outermost message is at depth 0.
    if (depth_ + 1 > kMaxMimeNesting) {
      MapiTrace("MIME: embedded message %u is nested deeper than %d levels; left out", number, kMaxMimeNesting);
      return S_OK;
    }
    void* opened = nullptr;
    HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &opened);
    if (FAILED(hr)) {
      MapiTrace("MIME: embedded message %u unreadable (0x%08x); left out", number, static_cast<unsigned>(hr));
      return S_OK;
    }
    RefPtr<IMessage> embedded(static_cast<IMessage*>(opened));
    MimeWriteOptions inner = options_;
    // Flags 0x4002 become 0x8022: the inner message always has a Message-ID and its Bcc list, and
    // other flags, such as the one for raw UTF-8 headers, are inherited.
    inner.flags = (options_.flags & ~CCSF_NO_MSGID) | CCSF_INCLUDE_BCC | CCSF_EMBEDDED_MESSAGE;
    std::string text;
    // The inner writer keeps a reference to inner, which outlives it here. Its failure fails the
    // outer message as well.
    if (FAILED(hr = MimeWriter(inner, depth_ + 1).Write(embedded.get(), &text))) return hr;
    // The message goes in as the text just written: it is not parsed into
    // parts to be written out again. Raw UTF-8 in its headers (a global
    // message) makes the part 8bit; its bodies are always 7-bit.
    out->part.kind = MimeNode::Kind::kMessageText;
    // The headers are made first because they depend on the text, which the next line moves away.
    out->part.headers = MessagePartHeaderText(!IsAsciiText(text), name);
    out->part.content = std::move(text);
    *made = true;
    return S_OK;
  }

  // Held by reference, so the options must outlive the writer.
  const MimeWriteOptions& options_;
  int depth_;
  // Set by Headers from the author's address. While it is empty, a generated Message-ID uses
  // "localhost".
  std::string from_domain_;
  std::vector<Attachment> attachments_;
};

}  // namespace

// Converts one message at depth 0. The output is cleared before the message is checked and filled
// only once headers and body have both succeeded, so a failed call leaves it empty. GMime is set
// up before the writer makes its first call into it.
HRESULT MessageToMime(IMessage* message, const MimeWriteOptions& options, std::string* mime) {
  if (mime == nullptr) return E_INVALIDARG;
  mime->clear();
  if (message == nullptr) return E_INVALIDARG;
  EnsureGMimeInitialized();
  // Every line of what the writer gives ends in CRLF.
  return MimeWriter(options, 0).Write(message, mime);
}
