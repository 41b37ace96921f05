/*
 * Lets libetpan read the labels attribute and ask for it in a fetch. libetpan reaches ParseLabels
 * through g_labels_extension; ParseLabels wraps the response buffer in a ResponseBufferText,
 * leaves the reading to ParseLetroLabelsAttribute and copies the labels into a C list, which
 * FreeLabelsData later releases. NewLetroLabelsFetchAtt registers the extension before it builds
 * the request, so the parser is in place before an answer can arrive.
 */
#include "imap_migration/letro_labels_extension.h"

#include <libetpan/libetpan.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "imap_migration/letro_labels_parser.h"

namespace {

constexpr int kLabelsDataType = 0;

// libetpan's response buffer: a literal's bytes and the line after them are
// read from the connection as libetpan's own parsers do.
class ResponseBufferText : public LabelTextSource {
 public:
  ResponseBufferText(mailstream* stream, MMAPString* buffer) : stream_(stream), buffer_(buffer) {}
  // Appending to the buffer may move its bytes, so a pointer from here must not be kept across
  // ExtendPast.
  const char* data() const override { return buffer_->str; }
  size_t size() const override { return buffer_->len; }
  bool ExtendPast(size_t end) override {
    if (stream_ == nullptr) return end <= buffer_->len;
    while (buffer_->len < end) {
      char chunk[4096];
      // Asks for no more than the missing bytes: with 44 held and end at 50 it reads at most 6, so
      // the loop stops exactly at end and what follows is left for the line read.
      const size_t wanted = end - buffer_->len < sizeof(chunk) ? end - buffer_->len : sizeof(chunk);
      const ssize_t got = mailstream_read(stream_, chunk, wanted);
      if (got <= 0 || mmap_string_append_len(buffer_, chunk, static_cast<size_t>(got)) == nullptr) return false;
    }
    // Nothing follows the literal yet, so the rest of the response line is fetched for the parser
    // to go on with. If the buffer already reached past end, no line is read.
    if (buffer_->len == end) return mailstream_read_line_append(stream_, buffer_) != nullptr;
    return true;
  }

 private:
  mailstream* stream_;
  MMAPString* buffer_;
};

void FreeLabelList(clist* labels) {
  if (labels == nullptr) return;
  // clist_free releases only the list's cells, so the strings go first.
  for (clistiter* it = clist_begin(labels); it != nullptr; it = clist_next(it)) free(clist_content(it));
  clist_free(labels);
}

void FreeLabelsData(mailimap_extension_data* data) {
  if (data == nullptr) return;
  if (data->ext_type == kLabelsDataType) FreeLabelList(static_cast<clist*>(data->ext_data));
  free(data);
}

// Declared ahead because the descriptor names the parser and the parser names the descriptor.
int ParseLabels(int calling_parser, mailstream* stream, MMAPString* buffer, mailimap_parser_context* /*context*/,
                size_t* index, mailimap_extension_data** result, size_t /*rate*/, progress_function* /*progress*/);

mailimap_extension_api g_labels_extension = {
    const_cast<char*>(kLetroLabelsAttribute), -1, ParseLabels, FreeLabelsData};

int ParseLabels(int calling_parser, mailstream* stream, MMAPString* buffer, mailimap_parser_context* /*context*/,
                size_t* index, mailimap_extension_data** result, size_t /*rate*/, progress_function* /*progress*/) {
  if (calling_parser != MAILIMAP_EXTENDED_PARSER_FETCH_DATA || buffer == nullptr || index == nullptr ||
      result == nullptr) {
    return MAILIMAP_ERROR_PARSE;
  }
  ResponseBufferText text(stream, buffer);
  // Works on a copy of the position, so *index moves only on success.
  size_t at = *index;
  std::vector<std::string> labels;
  if (!ParseLetroLabelsAttribute(&text, &at, &labels)) return MAILIMAP_ERROR_PARSE;
  clist* list = clist_new();
  if (list == nullptr) return MAILIMAP_ERROR_MEMORY;
  for (const std::string& label : labels) {
    char* copy = static_cast<char*>(malloc(label.size() + 1));
    if (copy == nullptr || clist_append(list, copy) < 0) {
      // A copy that did not join the list is not covered by FreeLabelList and is freed on its own;
      // free accepts null when malloc failed.
      free(copy);
      FreeLabelList(list);
      return MAILIMAP_ERROR_MEMORY;
    }
    memcpy(copy, label.c_str(), label.size() + 1);
  }
  mailimap_extension_data* data = mailimap_extension_data_new(&g_labels_extension, kLabelsDataType, list);
  if (data == nullptr) {
    // Until the extension data exists, nothing else owns the list.
    FreeLabelList(list);
    return MAILIMAP_ERROR_MEMORY;
  }
  *result = data;
  *index = at;
  return MAILIMAP_NO_ERROR;
}

}  // namespace

void RegisterLetroLabelsExtension() {
  static std::once_flag once;
  std::call_once(once, [] { mailimap_extension_register(&g_labels_extension); });
}

mailimap_extension_api* LetroLabelsExtension() { return &g_labels_extension; }

mailimap_fetch_att* NewLetroLabelsFetchAtt() {
  RegisterLetroLabelsExtension();
  // The attribute takes over the keyword and frees it later, so it needs a heap copy, not the
  // constant.
  char* keyword = strdup(kLetroLabelsAttribute);
  if (keyword == nullptr) return nullptr;
  mailimap_fetch_att* att = mailimap_fetch_att_new_extension(keyword);
  if (att == nullptr) free(keyword);
  return att;
}
