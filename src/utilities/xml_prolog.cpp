#include "utilities/xml_prolog.h"

#include <algorithm>
#include <string>

#include "platform/memory_stream.h"
#include "utilities/xml_results.h"

namespace {

// The bytes of the prolog with zero bytes left out, so that the markup of
// UTF-16 and UTF-32 text reads like ASCII.
class PrologBytes {
 public:
  PrologBytes(MemoryStream* stream, uint64_t end) : stream_(stream), end_(end) {}

  // The next byte, or -1 at the end.
  int Next() {
    for (;;) {
      if (index_ == count_ && !Fill()) return -1;
      const BYTE byte = buffer_[index_++];
      if (byte != 0) return byte;
    }
  }
  // Reads on until the text ends with the terminator; false at the end.
  bool SkipPast(const std::string& terminator) {
    std::string tail;
    for (int c = Next(); c >= 0; c = Next()) {
      tail.push_back(static_cast<char>(c));
      if (tail.size() > terminator.size()) tail.erase(0, 1);
      if (tail == terminator) return true;
    }
    return false;
  }

 private:
  bool Fill() {
    const uint64_t position = stream_->GetPosition();
    if (position >= end_) return false;
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(sizeof(buffer_), end_ - position));
    if (FAILED(stream_->Read(buffer_, wanted, &count_)) || count_ == 0) return false;
    index_ = 0;
    return true;
  }

  MemoryStream* stream_;
  uint64_t end_;
  BYTE buffer_[256] = {};
  uint32_t count_ = 0;
  uint32_t index_ = 0;
};

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

HRESULT FindDocumentEnd(MemoryStream* stream, uint64_t start, uint64_t* end) {
  *end = stream->GetSize();
  BYTE tail[64];
  while (*end > start) {
    const uint64_t from = *end - std::min<uint64_t>(sizeof(tail), *end - start);
    HRESULT hr = stream->Seek(static_cast<int64_t>(from), STREAM_SEEK_SET, nullptr);
    uint32_t read = 0;
    if (SUCCEEDED(hr)) hr = stream->Read(tail, static_cast<uint32_t>(*end - from), &read);
    if (FAILED(hr)) return hr;
    while (read > 0 && tail[read - 1] == 0) --read;
    *end = from + read;
    if (read > 0) break;
  }
  return S_OK;
}

// Whether the next bytes spell the text.
bool Matches(PrologBytes* bytes, const char* text) {
  for (; *text != '\0'; ++text) {
    if (bytes->Next() != static_cast<unsigned char>(*text)) return false;
  }
  return true;
}

// Walks the declaration, comments and processing instructions up to the
// document element. Anything unexpected is left for the parser to report.
HRESULT ScanMarkup(PrologBytes* bytes, XmlProlog* prolog) {
  int c = bytes->Next();
  if (c == 0xEF) {  // UTF-8 byte-order mark
    bytes->Next();
    bytes->Next();
    c = bytes->Next();
  } else if (c == 0xFE || c == 0xFF) {  // UTF-16 byte-order mark
    bytes->Next();
    c = bytes->Next();
  }
  for (bool first = true;; first = false) {
    while (IsBlank(c)) c = bytes->Next();
    if (c != '<') return S_OK;
    c = bytes->Next();
    if (c == '?') {
      std::string target;
      while ((c = bytes->Next()) >= 0 && !IsBlank(c) && c != '?' && target.size() < 8) {
        target.push_back(static_cast<char>(c));
      }
      if (first && target == "xml" && IsBlank(c)) prolog->has_declaration = true;
      if (c == '?') {
        c = bytes->Next();
        if (c != '>' && !bytes->SkipPast("?>")) return S_OK;
      } else if (!bytes->SkipPast("?>")) {
        return S_OK;
      }
    } else if (c == '!') {
      c = bytes->Next();
      if (c == 'D') return Matches(bytes, "OCTYPE") ? WC_E_DTDPROHIBITED : S_OK;
      if (c != '-' || bytes->Next() != '-' || !bytes->SkipPast("-->")) return S_OK;
    } else {
      return S_OK;  // the document element
    }
    c = bytes->Next();
  }
}

}  // namespace

HRESULT ScanXmlProlog(MemoryStream* stream, XmlProlog* prolog) {
  if (stream == nullptr || prolog == nullptr) return E_INVALIDARG;
  *prolog = XmlProlog{};
  const uint64_t start = stream->GetPosition();
  BYTE head[4] = {};
  uint32_t head_count = 0;
  HRESULT hr = stream->Read(head, sizeof(head), &head_count);
  if (FAILED(hr)) return hr;
  prolog->end = stream->GetSize();
  // UTF-16 and UTF-32 text has zero bytes of its own.
  if (std::find(head, head + head_count, BYTE{0}) == head + head_count) {
    hr = FindDocumentEnd(stream, start, &prolog->end);
  }
  if (SUCCEEDED(hr)) hr = stream->Seek(static_cast<int64_t>(start), STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;

  static const BYTE kEbcdicStart[] = {0x4C, 0x6F, 0xA7, 0x94};  // "<?xm"
  HRESULT result = S_OK;
  if (head_count == 4 && std::equal(head, head + 4, kEbcdicStart)) {
    result = MX_E_ENCODING;
  } else {
    PrologBytes bytes(stream, prolog->end);
    result = ScanMarkup(&bytes, prolog);
  }
  hr = stream->Seek(static_cast<int64_t>(start), STREAM_SEEK_SET, nullptr);
  return FAILED(hr) ? hr : result;
}
