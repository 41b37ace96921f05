// The file-as text of a downloaded contact and the feed fields Outlook has
// no place for (a readable text attachment and the XML of a reduced entry).
#include <string>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "platform/memory_stream.h"
#include "platform/wide_text.h"
#include "sync/contacts/contact_translator_tables.h"
#include "sync/contacts/outlook_to_vcontact.h"
#include "sync/contacts/vcontact_to_outlook.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_parser.h"
#include "vorlix/contacts_feed/vcontact_data.h"

using contact_translation::HasText;

namespace {

// The non-empty parts joined by the separator.
std::u16string JoinPresent(std::initializer_list<std::u16string> parts, std::u16string_view separator) {
  std::u16string joined;
  for (const std::u16string& part : parts) {
    if (part.empty()) continue;
    // The separator goes in only once something has been joined, so an absent part leaves no stray
    // one: an empty company and "Smith, Ann" joined by a line break give just "Smith, Ann", with
    // no blank first line.
    if (!joined.empty()) joined.append(separator);
    joined.append(part);
  }
  return joined;
}

// Turns null into an empty string, because building a std::u16string from a null pointer is
// undefined. After this the file-as code needs to test only for empty.
std::u16string Or(const char16_t* text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// The three name forms of the file-as choices.
struct NameForms {
  // With surname Smith, given name Ann and middle name Lee: "Smith, Ann Lee".
  std::u16string comma;
  // The same name here is "SmithAnn Lee": nothing stands between surname and given name.
  std::u16string run_together;
  // The same name here is "Smith Ann Lee".
  std::u16string spaced;
};

// Each form must also read well with parts missing, so every separator depends on what precedes
// it. With all three parts empty, all three forms are empty, which GetFileUnderString relies on
// when it picks its fallback.
NameForms BuildNameForms(const std::u16string& surname, const std::u16string& given, const std::u16string& middle) {
  NameForms forms;
  forms.comma = surname;
  if (!given.empty()) forms.comma += (surname.empty() ? u"" : u", ") + given;
  if (!middle.empty()) {
    // The middle name follows a given name after a space, but takes the comma itself when only a
    // surname precedes it: "Smith, Lee". Alone it stands bare: "Lee".
    forms.comma += (!given.empty() ? u" " : !surname.empty() ? u", " : u"") + middle;
  }
  forms.run_together = surname + given;
  // Without a given name the middle name is attached directly to the surname, giving "SmithLee".
  if (!middle.empty()) forms.run_together += (!given.empty() ? u" " : u"") + middle;
  forms.spaced = JoinPresent({surname, given, middle}, u" ");
  return forms;
}

// The text of a file-as id; false for an id the table does not know.
bool FileAsText(uint32_t id, const std::u16string& display, const std::u16string& given,
                const std::u16string& middle, const std::u16string& surname, const std::u16string& generation,
                const std::u16string& company, const std::u16string& custom, const NameForms& forms,
                std::u16string* text) {
  constexpr char16_t kCrLf[] = u"\r\n";
  switch (id) {
    // Id 0 is a known choice whose text is empty. It returns true, so the caller keeps it and does
    // not fall back.
    case 0: *text = u""; return true;
    case 0x3001: *text = display; return true;
    case 0x3A06: *text = given; return true;
    case 0x3A11: *text = surname; return true;
    case 0x3A16: *text = company; return true;
    case 0x8017: *text = forms.comma; return true;
    case 0x8018: *text = JoinPresent({company, forms.comma}, kCrLf); return true;
    case 0x8019: *text = JoinPresent({forms.comma, company}, kCrLf); return true;
    case 0x8030: *text = forms.run_together; return true;
    case 0x8031: *text = forms.spaced; return true;
    case 0x8032: *text = JoinPresent({company, forms.run_together}, kCrLf); return true;
    case 0x8033: *text = JoinPresent({company, forms.spaced}, kCrLf); return true;
    case 0x8034: *text = JoinPresent({forms.run_together, company}, kCrLf); return true;
    case 0x8035: *text = JoinPresent({forms.spaced, company}, kCrLf); return true;
    case 0x8036: *text = JoinPresent({forms.spaced, generation}, u" "); return true;
    case 0x8037: *text = JoinPresent({given, middle, surname, generation}, u" "); return true;
    case 0x8038: *text = JoinPresent({forms.run_together, generation}, u" "); return true;
    // A kept id of -1 arrives here as 0xFFFFFFFF after the caller's cast to unsigned, and selects
    // the text kept with the entry.
    case 0xFFFFFFFF: *text = custom; return true;
    // The text is left untouched; the caller then repeats the call with an id from this table.
    default: return false;
  }
}

// A null value writes the label alone, which serves for headings, and an empty label with null
// gives a blank line.
void AppendLine(std::u16string* text, std::u16string_view label, const char16_t* value) {
  text->append(label);
  if (value != nullptr) text->append(value);
  text->append(u"\r\n");
}

// The returned pointer still belongs to the element and is valid only as long as the element keeps
// its text.
const char16_t* ElementText(const SimpleTextElement* element) { return element != nullptr ? element->text.get() : nullptr; }

}  // namespace

HRESULT VContactToOutlook::GetFileUnderString(const char16_t* display_name, const char16_t* given,
                                              const char16_t* middle, const char16_t* surname,
                                              const char16_t* generation, LONG* id, char16_t** text) {
  FRAME_BEGIN("VContactToOutlook::GetFileUnderString", TRACE_CAT_CONTACT);
  // Both outputs are cleared before the checks, so a caller that passed valid pointers sees 0 and
  // null after any failure.
  if (id != nullptr) *id = 0;
  if (text != nullptr) *text = nullptr;
  FRAME_CHECK_ARG(id != nullptr);
  FRAME_CHECK_ARG(text != nullptr);
  if (entry_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  // Only the first organization supplies the company; with no organization, or a null first one,
  // the company is empty.
  const VDataOrganization* org = entry_->organizations.GetCount() != 0 ? entry_->organizations[0] : nullptr;
  const std::u16string company = Or(org != nullptr ? org->GetOrgName() : nullptr);
  bool kept = false;
  int32_t kept_id = 0;
  const char16_t* custom = nullptr;
  if (entry_->extended_property) FRAME_CHECK_HR(entry_->extended_property->GetFileUnder(&kept, &kept_id, &custom));
  const NameForms forms = BuildNameForms(Or(surname), Or(given), Or(middle));
  // The comma form wins when any name part exists, then the company. With neither, 0x8017 is still
  // chosen and its text is empty.
  const uint32_t fallback = !forms.comma.empty() ? 0x8017 : !company.empty() ? 0x3A16 : 0x8017;
  // A kept id that the table knows stands even if its text comes out empty, for example 0x3A16 for
  // an entry without a company. The fallback replaces only a missing or unknown id.
  uint32_t chosen = kept ? static_cast<uint32_t>(kept_id) : fallback;
  std::u16string result;
  if (!FileAsText(chosen, Or(display_name), Or(given), Or(middle), Or(surname), Or(generation), company, Or(custom),
                  forms, &result)) {
    chosen = fallback;
    // The result needs no test: both possible fallback ids, 0x8017 and 0x3A16, are in the table.
    FileAsText(chosen, Or(display_name), Or(given), Or(middle), Or(surname), Or(generation), company, Or(custom),
               forms, &result);
  }
  // The copy is made before either output is set, so a failed copy cannot return an id without its
  // text.
  CoTaskMemStringW made;
  FRAME_CHECK_HR(made.Assign(result.c_str()));
  *id = static_cast<LONG>(chosen);
  *text = made.Detach();
  FRAME_RETURN();
}

HRESULT VContactToOutlook::TranslateNonOutlookFields(const char16_t* default_group_href) {
  FRAME_BEGIN("VContactToOutlook::TranslateNonOutlookFields", TRACE_CAT_CONTACT);
  if (entry_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  for (VContactGroupMembership* membership : entry_->group_memberships) {
    if (membership == nullptr || membership->is_deleted) continue;
    // A null or empty default group matches no membership, and the comparison ignores case. The
    // mark must be set before the reduced entry is requested from entry_ below.
    if (HasText(default_group_href) && HasText(membership->href.get()) &&
        WideCompareNoCase(membership->href.get(), default_group_href) == 0) {
      membership->used = true;
    }
  }
  VContact* reduced = nullptr;
  FRAME_CHECK_HR(entry_->GetVContactWithOnlyNonOutlookFields(&reduced));
  // The attachment is written first; if that fails, the XML property is not touched.
  FRAME_CHECK_HR(WriteNonOutlookFieldsToHumanReadableAttachment(reduced));
  FRAME_CHECK_HR(WriteNonOutlookFieldsToXML(reduced));
  FRAME_RETURN();
}

HRESULT VContactToOutlook::WriteNonOutlookFieldsToHumanReadableAttachment(VContact* reduced) {
  FRAME_BEGIN("VContactToOutlook::WriteNonOutlookFieldsToHumanReadableAttachment", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(reduced != nullptr);
  if (!item_) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<MemoryStream> stream;
  FRAME_CHECK_HR(MemoryStream::CreateInstance(stream.Receive()));
  // The old attachment goes even when there turns out to be nothing to write, so fields since
  // removed from the entry do not linger in it.
  FRAME_CHECK_HR(TryRemoveAttachment(item_.get(), kNonOutlookAttachmentName));
  std::u16string text;
  for (const VDataEmail* email : reduced->emails) {
    if (email != nullptr && HasText(email->address.get())) AppendLine(&text, u"Email Address: ", email->address.get());
  }
  for (const VDataIM* im : reduced->ims) {
    if (im != nullptr && HasText(im->address.get())) AppendLine(&text, u"IM: ", im->address.get());
  }
  for (const VDataPhoneNumber* phone : reduced->phone_numbers) {
    if (phone != nullptr && HasText(phone->number.get())) AppendLine(&text, u"Phone Number: ", phone->number.get());
  }
  for (const VDataPostalAddress* address : reduced->postal_addresses) {
    const char16_t* formatted = address != nullptr ? ElementText(address->formattedAddress.get()) : nullptr;
    if (HasText(formatted)) AppendLine(&text, u"Address: ", formatted);
  }
  for (const VDataOrganization* org : reduced->organizations) {
    if (org == nullptr) continue;
    // Every non-null organization writes this heading, even with no details, so a single one is
    // enough to produce an attachment.
    AppendLine(&text, u"Organization:", nullptr);
    // The tests here are for presence, not for text: an empty name still gets its labelled line,
    // unlike the e-mail, IM, phone and address values above.
    if (org->GetOrgName() != nullptr) AppendLine(&text, u"Organization Name: ", org->GetOrgName());
    if (org->orgTitle) AppendLine(&text, u"Organization Title: ", ElementText(org->orgTitle.get()));
    if (org->orgDepartment) AppendLine(&text, u"Organization Department: ", ElementText(org->orgDepartment.get()));
    if (org->orgDescription) AppendLine(&text, u"Organization Description: ", ElementText(org->orgDescription.get()));
    if (org->where) AppendLine(&text, u"Organization Location: ", org->where->valueString.get());
    AppendLine(&text, u"", nullptr);
  }
  // UTF-16LE without byte-order mark or terminator.
  std::vector<BYTE> bytes;
  // Two bytes for each UTF-16 unit; a character outside the basic plane is two units and takes
  // four.
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    // Low byte first: the letter A, 0x0041, is written as 41 00.
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  if (!bytes.empty()) FRAME_CHECK_HR(stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr));
  uint64_t length = 0;
  // Seeking to the end yields the stream's size. Zero means no field produced text, and the method
  // succeeds with the item left without this attachment.
  FRAME_CHECK_HR(stream->Seek(0, STREAM_SEEK_END, &length));
  if (length == 0) FRAME_RETURN();
  FRAME_CHECK_HR(AddAttachmentToMessage(item_.get(), kNonOutlookAttachmentName, stream.get()));
  FRAME_RETURN();
}

HRESULT VContactToOutlook::WriteNonOutlookFieldsToXML(VContact* reduced) {
  FRAME_BEGIN("VContactToOutlook::WriteNonOutlookFieldsToXML", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(reduced != nullptr);
  // The property is a named one, so its tag comes from tags_ and the method cannot run without it.
  if (!item_ || !tags_) FRAME_FAIL(HR_INVALID_STATE);
  const ULONG tag = tags_->PR_MORVA_NON_OUTLOOK_TOP_LEVEL_XML;
  // Clears the previous XML first, following the delete-then-set rule of the other field steps.
  FRAME_CHECK_HR(contact_translation::PropWriter().Apply(item_.get(), {tag}, 0));
  void* raw = nullptr;
  // MAPI_CREATE is needed because the property has just been deleted, and MAPI requires
  // MAPI_MODIFY along with it.
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item_.get(),
                                     item_->OpenProperty(tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &raw)));
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(raw));
  // There is no test for an empty entry here: unlike the attachment, the XML is written even when
  // the reduced entry holds no fields.
  FRAME_CHECK_HR(XmlParser::BuildXmlFromObject(static_cast<const VContact*>(reduced), stream.get()));
  // Commits the written XML to the property; saving the item itself is left to the caller.
  FRAME_CHECK_HR(stream->Commit(0));
  FRAME_RETURN();
}
