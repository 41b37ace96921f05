/*
 * Turns libetpan result codes into the HRESULTs the IMAP source returns and reports a failed call
 * to the output, the trace and, when given, the protocol capture.
 */
#include "imap_migration/imap_failure_report.h"

#include <libetpan/libetpan.h>

#include <string>

#include "imap_migration/libetpan_logging.h"
#include "migration/engine/migration_output_writer.h"
#include "platform/code_page.h"
#include "utilities/core/tracer.h"

// libetpan's mapping of IMAP results to its mail drivers' results, which
// its own drivers apply; its header declares it without C linkage.
extern "C" int imap_error_to_mail_error(int error);

int ImapProtocolToDriverCode(int mailimap_code) { return imap_error_to_mail_error(mailimap_code); }

bool IsLibetpanConnectionLoss(int code) {
  return code == MAIL_ERROR_CONNECT || code == MAIL_ERROR_STREAM || code == MAIL_ERROR_PARSE;
}

bool IsLibetpanConnectionLossResult(HRESULT hr) {
  // Each code goes through the same mapping before the comparison, so code 8 is matched as
  // 0x80042008 (8 + 8192 = 0x2008); S_OK and kImapConnectionLost do not match.
  return hr == LibetpanHresult(MAIL_ERROR_CONNECT) || hr == LibetpanHresult(MAIL_ERROR_STREAM) ||
         hr == LibetpanHresult(MAIL_ERROR_PARSE);
}

HRESULT ReportLibetpanFailure(int code, const EnableLibetpanLogging* capture) {
  const char* text = maildriver_strerror(code);
  // A code without a text is still reported, with an empty text.
  const std::u16string wide = Utf8ToUtf16(text != nullptr ? text : "");
  NotifyGlobalOutputWriter(48, wide.c_str(), code);
  TRACE_LINE("ReportLibetpanFailure", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"IMAP Error: %s", wide.c_str());
  if (capture != nullptr) capture->Trace(TRACE_LEVEL_ERROR);
  return LibetpanHresult(code);
}
