#include "mapi/mime/gmime_holders.h"

#include <mutex>

void EnsureGMimeInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    // The classes of the objects a conversion makes, or meets in a message
    // it reads, are made here once: the type checks this code makes inline
    // read them, and threads that make their first objects at the same time
    // then only read classes made before any of them started. The classes
    // live as long as the program.
    const GType types[] = {g_mime_object_get_type(),         g_mime_part_get_type(),
                           g_mime_text_part_get_type(),      g_mime_multipart_get_type(),
                           g_mime_multipart_signed_get_type(), g_mime_multipart_encrypted_get_type(),
                           g_mime_message_part_get_type(),   g_mime_message_partial_get_type(),
                           g_mime_message_get_type(),        g_mime_application_pkcs7_mime_get_type(),
                           g_mime_data_wrapper_get_type(),   g_mime_stream_get_type(),
                           g_mime_stream_mem_get_type(),     g_mime_stream_filter_get_type(),
                           g_mime_stream_null_get_type(),    g_mime_parser_get_type(),
                           g_mime_content_type_get_type(),   g_mime_content_disposition_get_type(),
                           g_mime_param_list_get_type(),     g_mime_header_list_get_type()};
    for (GType type : types) g_type_class_ref(type);
  });
}

FormatOptionsHolder::FormatOptionsHolder() : options_(g_mime_format_options_new()) {
  g_mime_format_options_set_newline_format(options_, GMIME_NEWLINE_FORMAT_DOS);
  g_mime_format_options_set_param_encoding_method(options_, GMIME_PARAM_ENCODING_METHOD_RFC2231);
}

std::string WriteGMimeObject(GMimeObject* object, GMimeFormatOptions* options) {
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(object, options, stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string DecodedPartBytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return std::string();
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}
