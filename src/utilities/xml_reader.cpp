/*
 * Presents libxml2's pull reader through HRESULTs and UTF-16 text. Opening scans the prolog first
 * and then connects the parser to the memory stream through ReadFromStream. Each Read moves to the
 * next node, and the getters describe the node or attribute the reader stands on. Parser errors
 * arrive through RecordError in a shared sink, and Read turns the first one into a result that it
 * then repeats on later calls. The XML declaration is delivered as a node made up here, which is
 * why the getters and moves check on_declaration_.
 */
#include "utilities/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "utilities/xml_library.h"
#include "utilities/xml_prolog.h"
#include "utilities/xml_results.h"

// The first failure that libxml2 reports while reading.
struct XmlReader::ErrorSink {
  // Once set, later errors are ignored, and the line and position getters report the recorded
  // place.
  bool failed = false;
  int domain = 0;
  int code = 0;
  int line = 0;
  int column = 0;
  std::string message;
};

namespace {

// Runs inside libxml2's calls and can't stop them, so it only notes the error for Read to find
// afterwards.
void RecordError(void* context, xmlErrorPtr error) {
  auto* sink = static_cast<XmlReader::ErrorSink*>(context);
  // Warnings are dropped. Keeping the first error matters because later ones are often just
  // consequences of it.
  if (error == nullptr || error->level < XML_ERR_ERROR || sink->failed) return;
  sink->failed = true;
  sink->domain = error->domain;
  sink->code = error->code;
  sink->line = error->line;
  // For parser errors libxml2 carries the column in int2.
  sink->column = error->int2;
  if (error->message != nullptr) sink->message = error->message;
}

int ReadFromStream(void* context, char* buffer, int length) {
  auto* input = static_cast<XmlReader::Input*>(context);
  const uint64_t position = input->stream->GetPosition();
  // Zero tells libxml2 that the input has ended. The limit is the end found by the prolog scan,
  // not the stream's size, so trailing zero bytes it excluded never reach the parser.
  if (length <= 0 || position >= input->end) return 0;
  // With the position at 90, the end at 100 and room for 4000 bytes, 10 are read. The stream's own
  // position is the only cursor, so nothing else may move it while the document is being read.
  const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(length), input->end - position);
  uint32_t read = 0;
  const HRESULT hr = input->stream->Read(buffer, static_cast<uint32_t>(count), &read);
  return FAILED(hr) ? -1 : static_cast<int>(read);
}

// The stream is held by the XmlReader, so libxml2 has nothing to close.
int CloseNothing(void*) { return 0; }

HRESULT ResultOfError(const XmlReader::ErrorSink& error) {
  // The domain is tested before the code, so each namespace error gives this one result.
  if (error.domain == XML_FROM_NAMESPACE) return NC_E_UNDECLAREDPREFIX;
  switch (error.code) {
    case XML_ERR_NO_MEMORY:
      return E_OUTOFMEMORY;
    case XML_ERR_INVALID_CHAR:
    case XML_ERR_INVALID_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_HEX_CHARREF:
      return WC_E_XMLCHARACTER;
    case XML_ERR_DOCUMENT_EMPTY:
    case XML_ERR_TAG_NOT_FINISHED:
      return MX_E_INPUTEND;
    case XML_ERR_TAG_NAME_MISMATCH:
      return WC_E_ELEMENTMATCH;
    case XML_ERR_ATTRIBUTE_REDEFINED:
      return WC_E_UNIQUEATTRIBUTE;
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
      return WC_E_UNDECLAREDENTITY;
    case XML_ERR_UNKNOWN_ENCODING:
    case XML_ERR_UNSUPPORTED_ENCODING:
    case XML_ERR_INVALID_ENCODING:
    case XML_I18N_CONV_FAILED:
      return MX_E_ENCODING;
    case XML_ERR_INTERNAL_ERROR:
      // Excessive nesting can arrive under the general internal error code, where only the message
      // tells it apart. This depends on libxml2's wording.
      if (error.message.find("depth") != std::string::npos) return SC_E_MAXELEMENTDEPTH;
      return WC_E_SYNTAX;
    default:
      return WC_E_SYNTAX;
  }
}

}  // namespace

HRESULT XmlReader::CreateInstance(MemoryStream* input, XmlReader** out) {
  if (out != nullptr) *out = nullptr;
  if (input == nullptr || out == nullptr) return E_INVALIDARG;
  RefPtr<XmlReader> reader(new (std::nothrow) XmlReader());
  if (!reader) return E_OUTOFMEMORY;
  // If opening fails, the RefPtr releases the half-built reader; on success Detach hands its
  // reference to the caller.
  const HRESULT hr = reader->Open(input);
  if (FAILED(hr)) return hr;
  *out = reader.Detach();
  return S_OK;
}

HRESULT XmlReader::Open(MemoryStream* input) {
  EnsureXmlLibraryInitialized();
  input_.Assign(input);

  // Created before anything can be refused, because Read and the line getters use the sink even
  // when no parser exists.
  errors_ = new (std::nothrow) ErrorSink();
  if (errors_ == nullptr) return E_OUTOFMEMORY;
  input_state_.stream = input;
  XmlProlog prolog;
  const HRESULT hr = ScanXmlProlog(input, &prolog);
  // A refused document still opens successfully, with reader_ left null. The caller learns of the
  // refusal from Read, like any other error in the document.
  if (hr == WC_E_DTDPROHIBITED || hr == MX_E_ENCODING) {
    failure_ = hr;  // reported by the first Read; the parser never sees the document
    return S_OK;
  }
  if (FAILED(hr)) return hr;
  // libxml2's reader yields no node for the declaration, so Read has to supply it.
  declaration_pending_ = prolog.has_declaration;
  // Must be set before the parser is created: with an end of 0, ReadFromStream would report an
  // empty document.
  input_state_.end = prolog.end;

  // No entity substitution, no DTD loading or validation, no network. The
  // reader functions accept a null reader, so a refused document needs none.
  reader_ = xmlReaderForIO(&ReadFromStream, &CloseNothing, &input_state_, nullptr, nullptr, XML_PARSE_NONET);
  if (reader_ == nullptr) return E_OUTOFMEMORY;
  xmlTextReaderSetStructuredErrorHandler(reader_, &RecordError, errors_);
  return S_OK;
}

XmlReader::~XmlReader() {
  // The parser goes first, since it still holds a pointer to the error sink.
  if (reader_ != nullptr) xmlFreeTextReader(reader_);
  delete errors_;
}

HRESULT XmlReader::Read(XmlNodeType* node_type) {
  if (node_type == nullptr) return E_INVALIDARG;
  *node_type = XmlNodeType_None;
  // A failure is final. This also keeps Read from going on with a refused document that has no
  // parser.
  if (FAILED(failure_)) return failure_;
  on_declaration_ = false;
  // Handed out before libxml2 is first advanced, so its first node is not lost but comes with the
  // next call.
  if (declaration_pending_) {
    declaration_pending_ = false;
    on_declaration_ = true;
    *node_type = XmlNodeType_XmlDeclaration;
    return S_OK;
  }
  const int result = xmlTextReaderRead(reader_);
  // Checked before the return value because the sink knows the specific cause. A node returned
  // together with an error is discarded.
  if (errors_->failed) {
    failure_ = ResultOfError(*errors_);
    return failure_;
  }
  // A failure without a recorded error has no more precise cause to report.
  if (result < 0) {
    failure_ = WC_E_SYNTAX;
    return failure_;
  }
  if (result == 0) return S_FALSE;
  switch (xmlTextReaderNodeType(reader_)) {
    case XML_READER_TYPE_ELEMENT:
      *node_type = XmlNodeType_Element;
      break;
    case XML_READER_TYPE_TEXT:
      *node_type = XmlNodeType_Text;
      break;
    case XML_READER_TYPE_CDATA:
      *node_type = XmlNodeType_CDATA;
      break;
    case XML_READER_TYPE_PROCESSING_INSTRUCTION:
      *node_type = XmlNodeType_ProcessingInstruction;
      break;
    case XML_READER_TYPE_COMMENT:
      *node_type = XmlNodeType_Comment;
      break;
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
      *node_type = XmlNodeType_Whitespace;
      break;
    case XML_READER_TYPE_END_ELEMENT:
      *node_type = XmlNodeType_EndElement;
      break;
    // The prolog scan normally refuses these documents earlier. It leaves unexpected markup to the
    // parser, so the check is repeated here.
    case XML_READER_TYPE_DOCUMENT_TYPE:
      // Refused before anything of the declaration is used.
      failure_ = WC_E_DTDPROHIBITED;
      return failure_;
    // Other kinds keep libxml2's number, among them entity references, which appear as nodes
    // because entities are not substituted.
    default:
      *node_type = static_cast<XmlNodeType>(xmlTextReaderNodeType(reader_));
      break;
  }
  return S_OK;
}

// Each getter passes its own buffer, so its text lasts until that getter is called again. A
// missing value becomes an empty text with S_OK, never a null pointer.
HRESULT XmlReader::CopyText(const unsigned char* utf8, std::u16string* buffer, const char16_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  buffer->clear();
  // On the declaration, libxml2 is not yet at a matching node, so whatever it returned is ignored
  // and the text stays empty.
  if (utf8 != nullptr && !on_declaration_) {
    *buffer = Utf8ToUtf16(reinterpret_cast<const char*>(utf8));
  }
  *out = buffer->c_str();
  return S_OK;
}

HRESULT XmlReader::GetPrefix(const char16_t** prefix) {
  return CopyText(xmlTextReaderConstPrefix(reader_), &prefix_, prefix);
}

HRESULT XmlReader::GetLocalName(const char16_t** local_name) {
  if (on_declaration_) {
    if (local_name == nullptr) return E_INVALIDARG;
    local_name_ = u"xml";
    *local_name = local_name_.c_str();
    return S_OK;
  }
  return CopyText(xmlTextReaderConstLocalName(reader_), &local_name_, local_name);
}

HRESULT XmlReader::GetNamespaceUri(const char16_t** namespace_uri) {
  return CopyText(xmlTextReaderConstNamespaceUri(reader_), &namespace_uri_, namespace_uri);
}

HRESULT XmlReader::GetValue(const char16_t** value) {
  return CopyText(xmlTextReaderConstValue(reader_), &value_, value);
}

// Comparing with 1 makes libxml2's error value of -1 count as false.
bool XmlReader::IsEmptyElement() const { return !on_declaration_ && xmlTextReaderIsEmptyElement(reader_) == 1; }

bool XmlReader::IsDefault() const { return !on_declaration_ && xmlTextReaderIsDefault(reader_) == 1; }

// The declaration reports no attributes, even though its markup has some. After a successful move
// the getters describe the attribute until MoveToElement is called.
HRESULT XmlReader::MoveToFirstAttribute() {
  if (on_declaration_) return S_FALSE;
  const int result = xmlTextReaderMoveToFirstAttribute(reader_);
  return result < 0 ? WR_E_INVALIDACTION : (result == 1 ? S_OK : S_FALSE);
}

HRESULT XmlReader::MoveToNextAttribute() {
  if (on_declaration_) return S_FALSE;
  const int result = xmlTextReaderMoveToNextAttribute(reader_);
  return result < 0 ? WR_E_INVALIDACTION : (result == 1 ? S_OK : S_FALSE);
}

HRESULT XmlReader::MoveToElement() {
  if (on_declaration_) return S_OK;
  // Already standing on the element is no failure; only a negative result is.
  return xmlTextReaderMoveToElement(reader_) < 0 ? WR_E_INVALIDACTION : S_OK;
}

HRESULT XmlReader::GetDepth(uint32_t* depth) const {
  if (depth == nullptr) return E_INVALIDARG;
  *depth = 0;
  if (on_declaration_) return S_OK;
  const int value = xmlTextReaderDepth(reader_);
  if (value < 0) return WR_E_INVALIDACTION;
  *depth = static_cast<uint32_t>(value);
  return S_OK;
}

HRESULT XmlReader::GetLineNumber(uint32_t* line) const {
  if (line == nullptr) return E_INVALIDARG;
  // After an error the recorded line is used, since the parser may have read beyond it. For a
  // refused document nothing is recorded and the result is 0.
  const int value = errors_->failed ? errors_->line : xmlTextReaderGetParserLineNumber(reader_);
  *line = value > 0 ? static_cast<uint32_t>(value) : 0;
  return S_OK;
}

HRESULT XmlReader::GetLinePosition(uint32_t* position) const {
  if (position == nullptr) return E_INVALIDARG;
  const int value = errors_->failed ? errors_->column : xmlTextReaderGetParserColumnNumber(reader_);
  *position = value > 0 ? static_cast<uint32_t>(value) : 0;
  return S_OK;
}
