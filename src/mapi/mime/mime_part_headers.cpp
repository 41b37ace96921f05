/*
 * Produces the header lines of leaf, multipart and attached-message parts, and picks a transfer
 * encoding for text. Each plain function first tries to build the lines itself with ParameterLine,
 * which copies GMime's folding and quoting; as soon as a value falls outside the simple cases, the
 * partial text is dropped and the ByGMime twin builds the whole header. The two routes must stay
 * byte for byte alike, so a change to one needs the same change in the other.
 */
#include "mapi/mime/mime_part_headers.h"

#include <cstring>

#include "mapi/mime/gmime_holders.h"
#include "mapi/mime/mime_tree_writer.h"

namespace {

// The longest value written here (GMime encodes an ASCII value of 76
// characters or more as if it were not ASCII).
constexpr size_t kPlainValueLimit = 60;
// GMime's folding: a parameter that would take the line past this many
// characters, its special characters counted once more, starts a new line.
constexpr size_t kFoldAt = 76;

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// Characters that make GMime quote a parameter value.
bool IsQuotedChar(char c) { return c != '\0' && std::strchr(" ()<>@,;:\\\"/[]?=*'%", c) != nullptr; }

// A header line of a value and its parameters, folded as GMime folds it.
class ParameterLine {
 public:
  // used_ is the length of the current physical line, not of the whole text, so it starts at the
  // length of the opening value.
  explicit ParameterLine(std::string start) : text_(std::move(start)), used_(text_.size()) {}

  // Adds "; name=value" as GMime writes a plain parameter: as it stands when
  // made of token characters only, else quoted. False for a value that is
  // neither (GMime's rules for it are not repeated here).
  bool Add(std::string_view name, std::string_view value) {
    // Both refusals happen before text_ is touched, so a failed Add leaves the line as it was.
    if (value.empty() || value.size() > kPlainValueLimit) return false;
    size_t specials = 0;
    for (const char c : value) {
      if (IsTokenChar(c)) continue;
      if (!IsQuotedChar(c)) return false;
      ++specials;
    }
    // The sum leaves out "; ", "=" and the quotes. "Content-Disposition: attachment" is 31 long,
    // so a "filename" with 37 token characters gives 31 + 8 + 37 = 76 and stays; with 38 it gives
    // 77 and moves to a new line. A blank in the value counts twice.
    if (used_ + name.size() + value.size() + specials > kFoldAt) {
      text_.append(";\r\n\t");
      // The new line already holds its tab.
      used_ = 1;
    } else {
      text_.append("; ");
      used_ += 2;
    }
    const size_t here = text_.size();
    text_.append(name).append("=");
    if (specials == 0) {
      text_.append(value);
    } else {
      text_.push_back('"');
      for (const char c : value) {
        if (c == '"' || c == '\\') text_.push_back('\\');
        text_.push_back(c);
      }
      text_.push_back('"');
    }
    // Unlike the estimate above, this adds what was really written, quotes and backslashes
    // included, so the next parameter is measured from the true line length.
    used_ += text_.size() - here;
    return true;
  }

  void EndInto(std::string* out) { out->append(text_).append("\r\n"); }

 private:
  std::string text_;
  size_t used_;
};

bool IsPlainToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // The '+' admits subtypes such as "svg+xml", though in a parameter value the same character
    // makes Add refuse.
    if (!IsTokenChar(c) && c != '+') return false;
  }
  return true;
}

bool IsPlainContentId(std::string_view id) {
  for (const char c : id) {
    if (!IsTokenChar(c) && c != '@' && c != '$' && c != '+' && c != '=') return false;
  }
  return true;
}

// Appends line by line, so after a false return *out may hold some of the headers and must be
// thrown away.
bool PlainLeafHeaders(const LeafHeaders& leaf, std::string* out) {
  if (!IsPlainToken(leaf.type) || !IsPlainToken(leaf.subtype)) return false;
  ParameterLine type("Content-Type: " + leaf.type + "/" + leaf.subtype);
  // The result can be ignored: "utf-8" is short and made of token characters, so Add cannot refuse
  // it.
  if (leaf.utf8_charset) type.Add("charset", "utf-8");
  if (!leaf.filename.empty() && !type.Add("name", leaf.filename)) return false;
  type.EndInto(out);
  if (leaf.attached) {
    ParameterLine disposition(leaf.shown_inline ? "Content-Disposition: inline" : "Content-Disposition: attachment");
    if (!leaf.filename.empty() && !disposition.Add("filename", leaf.filename)) return false;
    disposition.EndInto(out);
  }
  // The default encoding means that no Content-Transfer-Encoding line is written.
  if (leaf.encoding != GMIME_CONTENT_ENCODING_DEFAULT) {
    out->append("Content-Transfer-Encoding: ").append(g_mime_content_encoding_to_string(leaf.encoding)).append("\r\n");
  }
  if (!leaf.content_id.empty()) {
    if (!IsPlainContentId(leaf.content_id) || leaf.content_id.size() > kPlainValueLimit) return false;
    out->append("Content-Id: <").append(leaf.content_id).append(">\r\n");
  }
  return true;
}

std::string HeadersOf(GMimeObject* object) {
  FormatOptionsHolder format;
  GStringHolder headers(g_mime_object_get_headers(object, format.get()));
  std::string out;
  if (headers.get() != nullptr) AppendWithCrlf(headers.get(), std::strlen(headers.get()), &out);
  return out;
}

// A string_view need not end in NUL, but GMime's calls take C strings. The temporary copy lives
// until the end of the calling expression, long enough for the call.
std::string Terminated(std::string_view text) { return std::string(text); }

}  // namespace

std::string LeafHeaderTextByGMime(const LeafHeaders& leaf) {
  EnsureGMimeInitialized();
  GObjectHolder<GMimePart> part(g_mime_part_new_with_type(leaf.type.c_str(), leaf.subtype.c_str()));
  GMimeObject* object = GMIME_OBJECT(part.get());
  if (leaf.utf8_charset) g_mime_object_set_content_type_parameter(object, "charset", "utf-8");
  if (leaf.attached) {
    // Setting a file name also creates an "attachment" disposition, so the explicit call is needed
    // only for a nameless file.
    if (!leaf.filename.empty()) g_mime_part_set_filename(part.get(), leaf.filename.c_str());
    else g_mime_object_set_disposition(object, "attachment");
  }
  g_mime_part_set_content_encoding(part.get(), leaf.encoding);
  if (!leaf.content_id.empty()) g_mime_object_set_content_id(object, leaf.content_id.c_str());
  // Comes after the file name is set: it changes the disposition's value to "inline" and keeps the
  // filename parameter.
  if (leaf.attached && leaf.shown_inline) g_mime_object_set_disposition(object, "inline");
  return HeadersOf(object);
}

std::string LeafHeaderText(const LeafHeaders& leaf) {
  std::string out;
  if (PlainLeafHeaders(leaf, &out)) return out;
  return LeafHeaderTextByGMime(leaf);
}

std::string MultipartHeaderTextByGMime(std::string_view subtype, std::string_view boundary, std::string_view type) {
  EnsureGMimeInitialized();
  GObjectHolder<GMimeMultipart> multipart(static_cast<GMimeMultipart*>(g_object_new(GMIME_TYPE_MULTIPART, nullptr)));
  GMimeContentType* content_type = g_mime_content_type_new("multipart", Terminated(subtype).c_str());
  g_mime_object_set_content_type(GMIME_OBJECT(multipart.get()), content_type);
  // The multipart holds its own reference by now; this releases the one from creation.
  g_object_unref(content_type);
  g_mime_multipart_set_boundary(multipart.get(), Terminated(boundary).c_str());
  if (!type.empty()) g_mime_object_set_content_type_parameter(GMIME_OBJECT(multipart.get()), "type", Terminated(type).c_str());
  return HeadersOf(GMIME_OBJECT(multipart.get()));
}

std::string MultipartHeaderText(std::string_view subtype, std::string_view boundary, std::string_view type) {
  ParameterLine line("Content-Type: multipart/" + std::string(subtype));
  std::string out;
  // An Add that succeeds before a later one fails does no harm, because the line is local and
  // GMime then starts afresh. The boundary has to come before "type", as in the GMime route.
  if (IsPlainToken(subtype) && line.Add("boundary", boundary) && (type.empty() || line.Add("type", type))) {
    line.EndInto(&out);
    return out;
  }
  return MultipartHeaderTextByGMime(subtype, boundary, type);
}

std::string MessagePartHeaderTextByGMime(bool eight_bit, std::string_view filename) {
  EnsureGMimeInitialized();
  GObjectHolder<GMimeMessagePart> part(g_mime_message_part_new("rfc822"));
  GMimeObject* object = GMIME_OBJECT(part.get());
  if (eight_bit) g_mime_object_set_header(object, "Content-Transfer-Encoding", "8bit", nullptr);
  g_mime_object_set_disposition(object, "attachment");
  if (!filename.empty()) g_mime_object_set_content_disposition_parameter(object, "filename", Terminated(filename).c_str());
  return HeadersOf(object);
}

std::string MessagePartHeaderText(bool eight_bit, std::string_view filename) {
  std::string out = "Content-Type: message/rfc822\r\n";
  if (eight_bit) out.append("Content-Transfer-Encoding: 8bit\r\n");
  ParameterLine line("Content-Disposition: attachment");
  // On refusal the lines already in out are abandoned and the whole header comes from GMime.
  if (!filename.empty() && !line.Add("filename", filename)) return MessagePartHeaderTextByGMime(eight_bit, filename);
  line.EndInto(&out);
  return out;
}

GMimeContentEncoding BestSevenBitEncodingByGMime(std::string_view bytes) {
  EnsureGMimeInitialized();
  GObjectHolder<GMimePart> part(g_mime_part_new_with_type("text", "plain"));
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObjectHolder<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), content.get());
  return g_mime_part_get_best_content_encoding(part.get(), GMIME_ENCODING_CONSTRAINT_7BIT);
}

// Scans once and gives up at the first doubtful byte, handing GMime the full text rather than the
// remainder. Empty input falls through to the default encoding.
GMimeContentEncoding BestSevenBitEncoding(std::string_view bytes) {
  // Short lines of 7-bit text without NUL need no encoding; anything else
  // (8-bit bytes, long lines, a line starting "From ") GMime weighs.
  constexpr size_t kShortLine = 900;
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0 || c >= 0x80) return BestSevenBitEncodingByGMime(bytes);
    if (c == '\n') {
      line = 0;
      continue;
    }
    // A line count of 0 means the start of a line, so "From " in the middle of a sentence does not
    // trigger this.
    if (line == 0 && c == 'F' && bytes.substr(i, 5) == "From ") return BestSevenBitEncodingByGMime(bytes);
    // A line of 900 characters passes and the 901st sends the text to GMime. A CR counts as a
    // character; the LF does not.
    if (++line > kShortLine) return BestSevenBitEncodingByGMime(bytes);
  }
  return GMIME_CONTENT_ENCODING_DEFAULT;
}
