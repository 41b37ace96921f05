/*
 * Turns the XML of the contacts feed and the contact-group feed into checked records. The work
 * runs in two passes: the member and root tables tell the XML parser which elements and attributes
 * go into which fields, mostly as raw text or child records, and ParseAll then validates those
 * fields and derives typed values from them. ParseAll must therefore run after the XML has been
 * read. Both feeds share one header check and hand their entries to ParseListAllowAndLogFailures,
 * so a bad header fails the page while a bad entry does not. New groups can also be built in
 * memory, without XML.
 */
#include "vorlix/contacts_feed/vcontact_group_data.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/simple_value_object.h"
#include "vorlix/feed/feed_namespaces.h"

namespace {

// The number of a required OpenSearch text; E_FAIL when it is absent.
HRESULT ReadPagingNumber(const CoTaskMemStringW& text, uint32_t* number) {
  if (text.IsNull()) return E_FAIL;
  // The number goes through a local value and is copied out on success, so a failed parse leaves
  // the caller's field as it was.
  SimpleValueObject<unsigned int> value;
  const HRESULT hr = ParseValue(text.get(), &value);
  if (SUCCEEDED(hr)) *number = value.value;
  return hr;
}

// What both feeds require before their entries: a valid title, a generator
// and an author.
HRESULT CheckFeedHeader(AtomTextWithType* title, const AtomGenerator* generator, const AtomFeedAuthor* author) {
  if (title == nullptr) return E_FAIL;
  // More than a check: a successful ParseAll also fills the title's type_value. Its own failure
  // code is passed on, while a missing title, generator or author gives E_FAIL.
  const HRESULT hr = title->ParseAll();
  if (FAILED(hr)) return hr;
  return generator == nullptr || author == nullptr ? E_FAIL : S_OK;
}

}  // namespace

// ---- VContactGroup --------------------------------------------------------------

HRESULT VContactGroup::CreateInstance(const char16_t* title_text, VContactGroup** out) {
  FRAME_BEGIN("VContactGroup::CreateInstance", TRACE_CAT_CONTACT);
  // Cleared before the arguments are checked, so a caller that passes a valid out sees null after
  // a failure.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(title_text != nullptr && title_text[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  // The holder owns the half-built group until Detach, so a failure in one of the later steps
  // frees it together with what was already attached.
  OwnedPtr<VContactGroup> created(new (std::nothrow) VContactGroup());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  AtomTextWithType* title = nullptr;
  FRAME_CHECK_HR(AtomTextWithType::CreateInstance(title_text, &title));
  created->title.Reset(title);
  AtomCategory* category = nullptr;
  // The category arrives with its scheme and term already set from the feed namespaces, which is
  // what marks the new entry as a contact group.
  FRAME_CHECK_HR(AtomCategory::CreateInstance(&category));
  created->category.Reset(category);
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT VContactGroup::ParseAll() {
  FRAME_BEGIN("VContactGroup::ParseAll", TRACE_CAT_PARSER);
  // Copies the frame's result into parse_result on the way out. The FRAME_ macros can return from
  // several places, and a destructor covers them without a store before each one. The keeper is
  // declared after the frame, so it is destroyed first, while the frame it reads still exists.
  struct Keeper {
    VContactGroup* group;
    FunctionFrame* frame;
    ~Keeper() { group->parse_result = frame->result(); }
  } keeper{this, &frame_};
  // The id is the one required field. A missing title or content is accepted, but one that is
  // present has to parse.
  if (id.IsNull()) FRAME_FAIL(E_FAIL);
  if (title) FRAME_CHECK_HR(title->ParseAll());
  if (content) FRAME_CHECK_HR(content->ParseAll());
  FRAME_RETURN();
}

const XmlParsingTable* VContactGroup::XmlMemberTable() {
  // Both statics are built once, on the first call, and must stay static because the caller
  // receives a pointer to the table. DataNs() is read at that moment, so the namespace for etag is
  // fixed from then on.
  static const XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"etag", DataNs(), u"vd", MAPPED_MEMBER(VContactGroup, etag)),
      XmlChildElementNode(u"category", kAtomNamespace, u"", MAPPED_MEMBER(VContactGroup, category)),
      XmlTextElementNode(u"id", kAtomNamespace, u"", MAPPED_MEMBER(VContactGroup, id)),
      XmlChildElementNode(u"title", kAtomNamespace, u"", MAPPED_MEMBER(VContactGroup, title)),
      XmlChildElementNode(u"content", kAtomNamespace, u"", MAPPED_MEMBER(VContactGroup, content)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* VContactGroup::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlRootNode<VContactGroup>(u"entry", kAtomNamespace, u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- ContactFeed ------------------------------------------------------------------

HRESULT ContactFeed::ParseAll() {
  FRAME_BEGIN("ContactFeed::ParseAll", TRACE_CAT_PARSER);
  // The order matters to readers: a bad header or paging number returns before the entries are
  // reached, so their parse results say nothing about their content.
  FRAME_CHECK_HR(CheckFeedHeader(title.get(), generator.get(), author.get()));
  FRAME_CHECK_HR(ReadPagingNumber(totalResults_text, &totalResults));
  FRAME_CHECK_HR(ReadPagingNumber(startIndex_text, &startIndex));
  FRAME_CHECK_HR(ReadPagingNumber(itemsPerPage_text, &itemsPerPage));
  // Invalid entries do not fail the page. Success here means that the page was walked, not that
  // its entries can be used.
  FRAME_CHECK_HR(ParseListAllowAndLogFailures(&entries));
  FRAME_RETURN();
}

const XmlParsingTable* ContactFeed::XmlMemberTable() {
  // The paging elements land in the _text fields. Their numeric partners stay 0 until ParseAll
  // converts them.
  static const XmlParsingNode kNodes[] = {
      XmlChildElementNode(u"updated", kAtomNamespace, u"", MAPPED_MEMBER(ContactFeed, updated)),
      XmlChildElementNode(u"title", kAtomNamespace, u"", MAPPED_MEMBER(ContactFeed, title)),
      XmlChildElementNode(u"author", kAtomNamespace, u"", MAPPED_MEMBER(ContactFeed, author)),
      XmlChildElementNode(u"generator", kAtomNamespace, u"", MAPPED_MEMBER(ContactFeed, generator)),
      XmlTextElementNode(u"totalResults", kOpenSearchNamespace, u"openSearch",
                         MAPPED_MEMBER(ContactFeed, totalResults_text)),
      XmlTextElementNode(u"startIndex", kOpenSearchNamespace, u"openSearch",
                         MAPPED_MEMBER(ContactFeed, startIndex_text)),
      XmlTextElementNode(u"itemsPerPage", kOpenSearchNamespace, u"openSearch",
                         MAPPED_MEMBER(ContactFeed, itemsPerPage_text)),
      XmlRepeatedChildElementNode(u"entry", kAtomNamespace, u"", MAPPED_MEMBER(ContactFeed, entries)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* ContactFeed::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlRootNode<ContactFeed>(u"feed", kAtomNamespace, u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- ContactGroupFeed -----------------------------------------------------------------

HRESULT ContactGroupFeed::ParseAll() {
  FRAME_BEGIN("ContactGroupFeed::ParseAll", TRACE_CAT_PARSER);
  // Unlike a contact page, this feed needs no paging numbers. If the header fails, the groups keep
  // the default parse_result of S_OK although they were not parsed, so check this call's result
  // before theirs.
  FRAME_CHECK_HR(CheckFeedHeader(title.get(), generator.get(), author.get()));
  FRAME_CHECK_HR(ParseListAllowAndLogFailures(&entries));
  FRAME_RETURN();
}

const XmlParsingTable* ContactGroupFeed::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlChildElementNode(u"title", kAtomNamespace, u"", MAPPED_MEMBER(ContactGroupFeed, title)),
      XmlChildElementNode(u"author", kAtomNamespace, u"", MAPPED_MEMBER(ContactGroupFeed, author)),
      XmlChildElementNode(u"generator", kAtomNamespace, u"", MAPPED_MEMBER(ContactGroupFeed, generator)),
      XmlRepeatedChildElementNode(u"entry", kAtomNamespace, u"", MAPPED_MEMBER(ContactGroupFeed, entries)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* ContactGroupFeed::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlRootNode<ContactGroupFeed>(u"feed", kAtomNamespace, u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
