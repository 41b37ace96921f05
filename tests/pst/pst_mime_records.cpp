/*
 * Parses MIME text in memory with GMime and reduces each message to subject, first sender and
 * attachments, or to its plain body. Parse drives the record path: it builds one message after
 * another, and RecordOf and CollectAttachments call each other to walk the part tree.
 * PlainBodyOfMessage parses by itself and searches the tree with FirstPlainPart. Objects taken
 * from a message are borrowed from it, so they are used only while its holder lives; the records
 * hold copies.
 */
#include "pst_mime_records.h"

#include "mapi/mime/gmime_holders.h"

namespace pst_test {

namespace {

MessageRecord RecordOf(GMimeMessage* message);

// Named leaf parts are attachments (name -> decoded bytes); an attached
// message is recorded under its subject.
void CollectAttachments(GMimeObject* object, MessageRecord* record) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      CollectAttachments(g_mime_multipart_get_part(multipart, i), record);
    }
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    // Only the inner subject is kept, though RecordOf walks the whole attached message; its own
    // attachments do not reach the outer record.
    record->attachments[kEmbeddedPrefix + (inner == nullptr ? std::string() : RecordOf(inner).subject)];
  } else if (GMIME_IS_PART(object)) {
    const char* name = g_mime_part_get_filename(GMIME_PART(object));
    // Unnamed leaves, such as ordinary bodies, are skipped. A second part with the same name
    // replaces the first one's bytes.
    if (name != nullptr) record->attachments[name] = DecodedPartBytes(GMIME_PART(object));
  }
}

MessageRecord RecordOf(GMimeMessage* message) {
  MessageRecord record;
  const char* subject = g_mime_message_get_subject(message);
  if (subject != nullptr) record.subject = subject;
  InternetAddressList* from = g_mime_message_get_from(message);
  if (from != nullptr && internet_address_list_length(from) > 0) {
    InternetAddress* address = internet_address_list_get_address(from, 0);
    const char* name = internet_address_get_name(address);
    if (name != nullptr) record.sender_name = name;
    // A group address has a display name but no mailbox address, so sender_address then stays
    // empty.
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      if (addr != nullptr) record.sender_address = addr;
    }
  }
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (body != nullptr) CollectAttachments(body, &record);
  return record;
}

std::vector<MessageRecord> Parse(const std::string& text, GMimeFormat format) {
  EnsureGMimeInitialized();
  std::vector<MessageRecord> records;
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GObjectHolder<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), format);
  while (!g_mime_parser_eos(parser.get())) {
    GObjectHolder<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    // A failed construct ends the loop with the records read so far.
    if (!message) break;
    records.push_back(RecordOf(message.get()));
    if (format == GMIME_FORMAT_MESSAGE) break;
  }
  return records;
}

// The first text/plain leaf below object, attached messages left out.
GMimeTextPart* FirstPlainPart(GMimeObject* object) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      // Depth first, so a plain part nested in an earlier multipart wins over a later sibling.
      if (GMimeTextPart* found = FirstPlainPart(g_mime_multipart_get_part(multipart, i))) return found;
    }
    return nullptr;
  }
  // A text part with a filename counts as an attachment, as in CollectAttachments. An attached
  // message is no text part, so the search stops there.
  if (!GMIME_IS_TEXT_PART(object) || g_mime_part_get_filename(GMIME_PART(object)) != nullptr) return nullptr;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return g_mime_content_type_is_type(type, "text", "plain") ? GMIME_TEXT_PART(object) : nullptr;
}

}  // namespace

std::string PlainBodyOfMessage(const std::string& mime) {
  EnsureGMimeInitialized();
  // Skips the mbox line, as the parser here keeps its default format: in "From a\nSubject: x" the
  // newline is at 6 and parsing starts at 7.
  const size_t start = mime.compare(0, 5, "From ") == 0 ? mime.find('\n') + 1 : 0;
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mime.data() + start, mime.size() - start));
  GObjectHolder<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectHolder<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  GMimeObject* body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
  GMimeTextPart* part = body != nullptr ? FirstPlainPart(body) : nullptr;
  if (part == nullptr) return std::string();
  char* text = g_mime_text_part_get_text(part);
  std::string out = text != nullptr ? text : "";
  // The text is the caller's to free, and g_free accepts null.
  g_free(text);
  return out;
}

std::vector<MessageRecord> RecordsOfMbox(const std::string& mbox) { return Parse(mbox, GMIME_FORMAT_MBOX); }

MessageRecord RecordOfMessage(const std::string& mime) {
  const bool mbox_line = mime.compare(0, 5, "From ") == 0;
  std::vector<MessageRecord> records = Parse(mime, mbox_line ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
  EXPECT_EQ(1u, records.size());
  // EXPECT_EQ does not stop the test, so an empty result must still be handled here.
  return records.empty() ? MessageRecord() : records[0];
}

}  // namespace pst_test
