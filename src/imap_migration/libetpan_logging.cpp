#include "imap_migration/libetpan_logging.h"

#include <libetpan/libetpan.h>

#include <cstring>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char kResponseMarker[] = "IMAP Server Response: ";
constexpr char kRequestMarker[] = "IMAP Client Request: ";

// The thread's active capture and its direction mask.
struct CaptureContext {
  EnableLibetpanLogging* capture = nullptr;
  uint32_t mask = 0;
};
thread_local CaptureContext t_capture;

void SessionLogger(mailimap* session, int log_type, const char* bytes, size_t length, void* context) {
  LibetpanStreamLogger(session != nullptr ? session->imap_stream : nullptr, log_type, bytes, length, context);
}

}  // namespace

EnableLibetpanLogging::EnableLibetpanLogging(uint32_t mask) {
  t_capture.capture = this;
  t_capture.mask = mask;
}

EnableLibetpanLogging::~EnableLibetpanLogging() {
  t_capture.capture = nullptr;
  t_capture.mask = 0;
}

void EnableLibetpanLogging::Trace(unsigned level) const {
  if (pieces_.empty()) return;
  Tracer* tracer = GetGlobalTracer();
  // Protocol text is written only where the operation's level is traced: a
  // capture written "at level E" stays out of a trace with errors switched off.
  if (!Tracer::IsEnabled(tracer, level, TRACE_CAT_MIGRATION)) return;
  TRACE_LINE("EnableLibetpanLogging::Trace", level, TRACE_CAT_MIGRATION, u"Begin Libetpan Trace");
  std::string block;
  for (const std::string& piece : pieces_) {
    block.append(piece.c_str(), strnlen(piece.data(), piece.size()));
    block += "\r\n";
  }
  // One write keeps the pieces together among other threads' lines.
  Tracer::WriteLine(tracer, block.c_str());
  TRACE_LINE("EnableLibetpanLogging::Trace", level, TRACE_CAT_MIGRATION, u"End Libetpan Trace");
}

std::string EnableLibetpanLogging::ReceivedText() const {
  std::string text;
  // Each received piece follows its marker piece.
  for (size_t i = 0; i + 1 < pieces_.size(); ++i) {
    if (pieces_[i] == kResponseMarker) text += pieces_[++i];
  }
  return text;
}

void LibetpanStreamLogger(_mailstream* /*stream*/, int log_type, const char* bytes, size_t length,
                          void* /*context*/) {
  EnableLibetpanLogging* capture = t_capture.capture;
  if (capture == nullptr || t_capture.mask == 0 || bytes == nullptr) return;
  // MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE is deliberately absent: the secret
  // of a login is never captured, not even with every direction on.
  if (log_type == MAILSTREAM_LOG_TYPE_DATA_RECEIVED && (t_capture.mask & LIBETPAN_CAPTURE_RESPONSES) != 0) {
    capture->pieces_.emplace_back(kResponseMarker);
    capture->pieces_.emplace_back(bytes, length);
  } else if (log_type == MAILSTREAM_LOG_TYPE_DATA_SENT && (t_capture.mask & LIBETPAN_CAPTURE_REQUESTS) != 0) {
    capture->pieces_.emplace_back(kRequestMarker);
    capture->pieces_.emplace_back(bytes, length);
  }
}

HRESULT SetLibetpanStreamLogger(_mailstream* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  mailstream_set_logger(stream, LibetpanStreamLogger, nullptr);
  return S_OK;
}

HRESULT SetLibetpanSessionLogger(mailimap* session) {
  if (session == nullptr) return E_INVALIDARG;
  mailimap_set_logger(session, SessionLogger, nullptr);
  return S_OK;
}
