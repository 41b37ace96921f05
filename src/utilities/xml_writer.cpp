/*
 * Writes XML through libxml2's text writer and does the namespace bookkeeping itself. Every
 * element or attribute is first resolved against a stack of open elements, then handed to libxml2
 * as a plain qualified name, with namespace declarations written as ordinary attributes. libxml2
 * buffers the UTF-8 output and passes it to a callback that appends it to the memory stream, so a
 * stream error may surface only in a later call or in Flush. The stack has to stay in step with
 * libxml2's own open elements, which is why it changes only after the matching library call has
 * succeeded.
 */
#include "utilities/xml_writer.h"

#include <libxml/xmlwriter.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "utilities/xml_library.h"
#include "utilities/xml_results.h"

namespace {

constexpr char16_t kXmlNamespace[] = u"http://www.w3.org/XML/1998/namespace";

// The context of the libxml2 output callback. The callback can only return -1, so the real HRESULT
// is kept here for Failure and Flush to pick up. The stream pointer is borrowed; the writer's
// output_ holds the reference.
struct OutputSink {
  MemoryStream* stream = nullptr;
  bool bom_written = false;
  HRESULT failure = S_OK;
};

bool WriteAll(OutputSink* sink, const void* data, uint32_t count) {
  uint32_t written = 0;
  const HRESULT hr = sink->stream->Write(data, count, &written);
  // A short write counts as a failure even when the stream reports success, since the rest of the
  // bytes would be missing from the document.
  if (FAILED(hr) || written != count) {
    sink->failure = FAILED(hr) ? hr : HR_INVALID_STATE;
    return false;
  }
  return true;
}

int WriteToStream(void* context, const char* buffer, int length) {
  auto* sink = static_cast<OutputSink*>(context);
  if (length <= 0) return 0;
  // The byte-order mark goes out with the first real bytes, not at creation, so a writer that
  // never produces output leaves the stream untouched.
  if (!sink->bom_written) {
    static const BYTE kBom[] = {0xEF, 0xBB, 0xBF};
    if (!WriteAll(sink, kBom, sizeof(kBom))) return -1;
    sink->bom_written = true;
  }
  return WriteAll(sink, buffer, static_cast<uint32_t>(length)) ? length : -1;
}

// Closing the libxml2 buffer must not end the stream, which belongs to whoever else holds a
// reference to it.
int CloseNothing(void*) { return 0; }

// The pointer is valid only as long as the string. A temporary passed directly in a library call
// lives until that call has returned.
const xmlChar* Xml(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

std::u16string Text(const char16_t* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Null counts as valid because the callers treat it as empty text.
bool IsValidText(const char16_t* text) {
  bool valid = true;
  return text == nullptr || (SUCCEEDED(IsValidXmlString(text, &valid)) && valid);
}

}  // namespace

// Judges one unit without its neighbours: 0xD83D, half of a surrogate pair, passes, while 0x0B and
// 0xFFFF do not.
bool IsValidXmlChar(char16_t unit) {
  if (unit < 0x20) return unit == 0x09 || unit == 0x0A || unit == 0x0D;
  return unit != 0xFFFE && unit != 0xFFFF;
}

HRESULT IsValidXmlString(const char16_t* text, bool* valid) {
  if (valid != nullptr) *valid = false;
  if (text == nullptr || valid == nullptr) return E_INVALIDARG;
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    // An invalid unit is an answer, not an error: the call still returns S_OK and valid stays
    // false from the top.
    if (!IsValidXmlChar(*p)) return S_OK;
  }
  *valid = true;
  return S_OK;
}

// One open element: its own name's binding, the namespaces declared on it and
// the attributes written on it as {namespace, local name}.
struct ElementScope {
  std::u16string prefix;
  std::u16string namespace_uri;
  // Pairs of {prefix, namespace}; the empty prefix stands for the default namespace.
  std::vector<std::pair<std::u16string, std::u16string>> declarations;
  std::vector<std::pair<std::u16string, std::u16string>> attributes;
};

struct XmlWriter::State {
  OutputSink sink;
  xmlTextWriterPtr writer = nullptr;
  std::vector<ElementScope> scopes;
  // True from WriteStartElement until text, CDATA or an end tag follows; attributes are accepted
  // only in that time.
  bool start_tag_open = false;

  // The namespace bound to the prefix in scope; null when the prefix is unbound.
  const std::u16string* Lookup(const std::u16string& prefix) const {
    // Innermost element first, so a redeclared prefix hides the outer binding.
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
      for (const auto& declaration : scope->declarations) {
        if (declaration.first == prefix) return &declaration.second;
      }
    }
    static const std::u16string kNone;
    static const std::u16string kXml(kXmlNamespace);
    // Without a declaration the empty prefix means "no namespace" and gives the empty string, not
    // null. WriteStartElement relies on this when it dereferences the default namespace unchecked.
    if (prefix.empty()) return &kNone;
    if (prefix == u"xml") return &kXml;
    return nullptr;
  }

  // A non-empty prefix that is bound to the namespace in scope.
  const std::u16string* PrefixFor(const std::u16string& namespace_uri) const {
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
      for (const auto& declaration : scope->declarations) {
        // Default declarations are skipped because an attribute without a prefix is never in the
        // default namespace, so such a binding would be no use to WriteAttributeString.
        if (!declaration.first.empty() && declaration.second == namespace_uri) {
          // The declaration found may be hidden further in. If the outer element binds p to urn:a
          // and the inner one binds p to urn:b, a search for urn:a meets the outer p, but Lookup
          // gives urn:b and the prefix is passed over.
          const std::u16string* bound = Lookup(declaration.first);
          if (bound != nullptr && *bound == namespace_uri) return &declaration.first;
        }
      }
    }
    return nullptr;
  }

  // Looks at the innermost element only and needs at least one open element.
  bool DeclaredOnOpenElement(const std::u16string& prefix) const {
    for (const auto& declaration : scopes.back().declarations) {
      if (declaration.first == prefix) return true;
    }
    return false;
  }
};

HRESULT XmlWriter::CreateInstance(MemoryStream* output, XmlWriter** out) {
  if (out != nullptr) *out = nullptr;
  if (output == nullptr || out == nullptr) return E_INVALIDARG;
  RefPtr<XmlWriter> writer(new (std::nothrow) XmlWriter());
  if (!writer) return E_OUTOFMEMORY;
  const HRESULT hr = writer->Open(output);
  if (FAILED(hr)) return hr;
  *out = writer.Detach();
  return S_OK;
}

HRESULT XmlWriter::Open(MemoryStream* output) {
  EnsureXmlLibraryInitialized();
  output_.Assign(output);
  state_ = new (std::nothrow) State();
  if (state_ == nullptr) return E_OUTOFMEMORY;
  state_->sink.stream = output;
  // libxml2 keeps the address of the sink, so the State must stay where it is until the text
  // writer is freed.
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(&WriteToStream, &CloseNothing, &state_->sink, nullptr);
  if (buffer == nullptr) return E_OUTOFMEMORY;
  state_->writer = xmlNewTextWriter(buffer);
  if (state_->writer == nullptr) {
    // The text writer takes over the buffer only when its creation succeeds; until then it has to
    // be closed here.
    xmlOutputBufferClose(buffer);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

XmlWriter::~XmlWriter() {
  // Freeing the text writer flushes what is still buffered through the callback, so it must come
  // before the State with the sink is deleted. The checks cover an Open that stopped halfway.
  if (state_ != nullptr && state_->writer != nullptr) xmlFreeTextWriter(state_->writer);
  delete state_;
}

// A stored stream error explains the failed library call better than the general "call out of
// order", so it goes first.
HRESULT XmlWriter::Failure() const { return FAILED(state_->sink.failure) ? state_->sink.failure : WR_E_INVALIDACTION; }

HRESULT XmlWriter::SetIndent(bool indent) {
  if (xmlTextWriterSetIndent(state_->writer, indent ? 1 : 0) < 0) return Failure();
  if (indent && xmlTextWriterSetIndentString(state_->writer, reinterpret_cast<const xmlChar*>("  ")) < 0) {
    return Failure();
  }
  return S_OK;
}

HRESULT XmlWriter::WriteStartDocument() {
  if (xmlTextWriterStartDocument(state_->writer, nullptr, "utf-8", nullptr) < 0) return Failure();
  return S_OK;
}

// Writes the attribute and records the binding in the innermost scope, so the element must already
// be on the stack. Prefix "a" with urn:x gives xmlns:a="urn:x"; an empty prefix gives
// xmlns="urn:x".
HRESULT XmlWriter::WriteDeclaration(const char16_t* prefix, const char16_t* namespace_uri) {
  const std::u16string declared = Text(prefix);
  const std::string name = declared.empty() ? std::string("xmlns") : "xmlns:" + Utf16ToUtf8(declared);
  const std::string value = Utf16ToUtf8(Text(namespace_uri));
  if (xmlTextWriterWriteAttribute(state_->writer, Xml(name), Xml(value)) < 0) return Failure();
  state_->scopes.back().declarations.emplace_back(declared, Text(namespace_uri));
  return S_OK;
}

HRESULT XmlWriter::WriteStartElement(const char16_t* prefix, const char16_t* local_name,
                                     const char16_t* namespace_uri) {
  if (local_name == nullptr || local_name[0] == u'\0') return E_INVALIDARG;
  std::u16string chosen = Text(prefix);
  bool declare = false;
  if (namespace_uri == nullptr) {
    // With no namespace given nothing can be declared, so an unbound prefix has to be refused.
    if (state_->Lookup(chosen) == nullptr) return WR_E_NAMESPACEUNDECLARED;
  } else if (prefix == nullptr) {
    const std::u16string* default_namespace = state_->Lookup(u"");
    const std::u16string* bound_prefix = state_->PrefixFor(namespace_uri);
    // The default namespace wins over a prefix. If only p is bound to urn:x, the element becomes
    // p:name; if nothing is, it becomes name with xmlns="urn:x". An empty namespace under a
    // default of urn:a ends in the last branch too and writes xmlns="".
    if (*default_namespace == namespace_uri) {
      chosen.clear();
    } else if (bound_prefix != nullptr) {
      chosen = *bound_prefix;
    } else {
      chosen.clear();
      declare = true;
    }
  } else {
    const std::u16string* bound = state_->Lookup(chosen);
    if (bound == nullptr || *bound != namespace_uri) {
      if (!chosen.empty() && namespace_uri[0] == u'\0') return WR_E_NSPREFIXWITHEMPTYNSURI;
      declare = true;
    }
  }
  const std::u16string* resolved = namespace_uri != nullptr ? nullptr : state_->Lookup(chosen);
  // Copied now because the push_back below may move the scopes that resolved points into.
  const std::u16string element_namespace = resolved != nullptr ? *resolved : Text(namespace_uri);

  const std::u16string qualified = chosen.empty() ? std::u16string(local_name) : chosen + u":" + local_name;
  if (xmlTextWriterStartElement(state_->writer, Xml(Utf16ToUtf8(qualified))) < 0) return Failure();
  // Pushed before the declaration is written, as WriteDeclaration records it on the innermost
  // scope.
  state_->scopes.push_back(ElementScope{chosen, element_namespace, {}, {}});
  state_->start_tag_open = true;
  if (declare) return WriteDeclaration(chosen.c_str(), namespace_uri);
  return S_OK;
}

HRESULT XmlWriter::WriteAttributeString(const char16_t* prefix, const char16_t* local_name,
                                        const char16_t* namespace_uri, const char16_t* value) {
  std::u16string chosen = Text(prefix);
  const bool declares_prefix = chosen == u"xmlns";
  // An empty local name with the prefix "xmlns" declares the default namespace.
  if (local_name == nullptr || (local_name[0] == u'\0' && !declares_prefix)) return E_INVALIDARG;
  if (!state_->start_tag_open || state_->scopes.empty()) return WR_E_INVALIDACTION;
  // Checked before any output, so a refused value leaves the element as it was and the caller may
  // try again with another one.
  if (!IsValidText(value)) return WC_E_XMLCHARACTER;
  const std::u16string name(local_name);
  // The reference stays good to the end: nothing below adds to or removes from scopes, only the
  // lists inside this element grow.
  ElementScope& element = state_->scopes.back();

  if (declares_prefix || (chosen.empty() && name == u"xmlns")) {
    const std::u16string declared = declares_prefix ? name : std::u16string();
    const std::u16string uri = Text(value);
    if (state_->DeclaredOnOpenElement(declared)) return WR_E_NSPREFIXDECLARED;
    // The start tag is already out with this prefix. Declaring xmlns="urn:x" on an element written
    // in no namespace would move that element into urn:x, so only the namespace the element
    // already has is accepted.
    if (declared == element.prefix && uri != element.namespace_uri) return WR_E_NSPREFIXDECLARED;
    if (!declared.empty() && uri.empty()) return WR_E_NSPREFIXWITHEMPTYNSURI;
    return WriteDeclaration(declared.c_str(), uri.c_str());
  }

  std::u16string resolved;
  // Without a prefix and a namespace the attribute is in no namespace and resolved stays empty.
  // With a namespace it needs a prefix that is already bound, as none is made up here.
  if (chosen.empty()) {
    if (namespace_uri != nullptr && namespace_uri[0] != u'\0') {
      const std::u16string* bound_prefix = state_->PrefixFor(namespace_uri);
      if (bound_prefix == nullptr) return WR_E_NAMESPACEUNDECLARED;
      chosen = *bound_prefix;
      resolved = namespace_uri;
    }
  } else {
    const std::u16string* bound = state_->Lookup(chosen);
    if (namespace_uri == nullptr) {
      if (bound == nullptr) return WR_E_NAMESPACEUNDECLARED;
      resolved = *bound;
    } else if (namespace_uri[0] == u'\0') {
      return WR_E_NSPREFIXWITHEMPTYNSURI;
    } else {
      resolved = namespace_uri;
      // An unbound prefix, or one bound differently further out, gets its declaration on this
      // element first.
      if (bound == nullptr || *bound != resolved) {
        // Binding the prefix here would change the meaning of what uses it.
        if (state_->DeclaredOnOpenElement(chosen) || chosen == element.prefix) return WR_E_INVALIDACTION;
        const HRESULT hr = WriteDeclaration(chosen.c_str(), namespace_uri);
        if (FAILED(hr)) return hr;
      }
    }
  }
  // Compared by namespace and local name, not by the written name: with a and b both bound to
  // urn:x, a:id and b:id are the same attribute.
  for (const auto& attribute : element.attributes) {
    if (attribute.first == resolved && attribute.second == name) return WR_E_DUPLICATEATTRIBUTE;
  }
  const std::u16string qualified = chosen.empty() ? name : chosen + u":" + name;
  const std::string text = Utf16ToUtf8(Text(value));
  if (xmlTextWriterWriteAttribute(state_->writer, Xml(Utf16ToUtf8(qualified)), Xml(text)) < 0) return Failure();
  element.attributes.emplace_back(resolved, name);
  return S_OK;
}

HRESULT XmlWriter::WriteString(const char16_t* text) {
  if (text == nullptr) return S_OK;
  if (state_->scopes.empty()) return WR_E_INVALIDACTION;
  if (!IsValidText(text)) return WC_E_XMLCHARACTER;
  // Set only after the text has passed the check, so a refused text does not end the time for
  // attributes. An empty text does end it, though nothing is written.
  state_->start_tag_open = false;
  if (text[0] == u'\0') return S_OK;
  if (xmlTextWriterWriteString(state_->writer, Xml(Utf16ToUtf8(text))) < 0) return Failure();
  return S_OK;
}

HRESULT XmlWriter::WriteCData(const char16_t* text) {
  if (state_->scopes.empty()) return WR_E_INVALIDACTION;
  if (!IsValidText(text)) return WC_E_XMLCHARACTER;
  state_->start_tag_open = false;
  const std::string content = Utf16ToUtf8(Text(text));
  // "]]>" cannot stand inside a section: end the section after "]]".
  size_t start = 0;
  // Runs at least once, so an empty text takes one pass. "a]]>b" is found at 1: the first section
  // is "a]]", start moves to 3 and the second section is ">b", which together read back as the
  // original text.
  for (;;) {
    const size_t end = content.find("]]>", start);
    const std::string section = content.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
    if (xmlTextWriterWriteCDATA(state_->writer, Xml(section)) < 0) return Failure();
    if (end == std::string::npos) return S_OK;
    start = end + 2;
  }
}

HRESULT XmlWriter::WriteEndElement() {
  if (state_->scopes.empty()) return WR_E_INVALIDACTION;
  if (xmlTextWriterEndElement(state_->writer) < 0) return Failure();
  // Drops the element's declarations, so prefixes return to their outer bindings. The flag is
  // cleared too, since the parent's start tag was closed when this child began.
  state_->scopes.pop_back();
  state_->start_tag_open = false;
  return S_OK;
}

HRESULT XmlWriter::WriteEndDocument() {
  if (xmlTextWriterEndDocument(state_->writer) < 0) return Failure();
  // libxml2 has closed all open elements in the one call, so the whole stack goes at once.
  state_->scopes.clear();
  state_->start_tag_open = false;
  return S_OK;
}

HRESULT XmlWriter::Flush() {
  if (xmlTextWriterFlush(state_->writer) < 0) return Failure();
  // A stream error from an earlier callback is reported even if this flush itself succeeded.
  return FAILED(state_->sink.failure) ? state_->sink.failure : S_OK;
}
