// Result codes of the IMAP connection, and the one report of a failed
// libetpan call that every IMAP operation gives: output message 48 with
// libetpan's text and code, the E trace "IMAP Error: %s", the operation's
// protocol capture written at level E, and the code as an HRESULT.
#pragma once

#include "platform/hresult.h"

class EnableLibetpanLogging;

// The connection to the server was lost and could not be made again; the
// engine runs the user's mail upload again on it.
constexpr HRESULT kImapConnectionLost = MakeHresult(0x80040115);
// A folder whose name the source refuses (not modified UTF-7 in its one
// form, a NUL inside, another folder already shown under the same name, or
// beyond the service's label limits): that folder fails, the others go on.
constexpr HRESULT kImapFolderNameRefused = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);  // 0x8007007B
// A folder whose SELECT answer counts beyond 32 bits (EXISTS, UIDNEXT,
// UIDVALIDITY): a protocol error of the server; that folder fails, named,
// the others go on.
constexpr HRESULT kImapCountBeyondBounds = HRESULT_FROM_WIN32(534);  // 0x80070216, ERROR_ARITHMETIC_OVERFLOW
// The service account may not act for the user with the IMAP scopes.
constexpr HRESULT kImapOAuthNotAuthorized = MakeHresult(0x80042082);
// Any other failure to get an access token for IMAP.
constexpr HRESULT kImapOAuthFailed = MakeHresult(0x80042083);

// 0x80040000 | (code + 8192) of a libetpan result code.
constexpr HRESULT LibetpanHresult(int code) { return MakeHresult(0x80040000u | static_cast<uint32_t>(code + 8192)); }

// Whether a libetpan result code says the connection is gone: the connect
// failed (5), the stream broke (8), or the answer could not be read (31,
// what a closed connection gives in the middle of a command).
bool IsLibetpanConnectionLoss(int code);
// The same for the HRESULT form of such a code.
bool IsLibetpanConnectionLossResult(HRESULT hr);

// The mail-driver code of a result of libetpan's IMAP protocol calls
// (mailimap_*): those number their results apart from the drivers' codes,
// which the report and the connection-loss test above read.
int ImapProtocolToDriverCode(int mailimap_code);

// The report of a failed libetpan call with a non-zero code; the capture
// (may be null) is written at level E. Returns LibetpanHresult(code), or the
// failure of turning libetpan's text into wide text.
HRESULT ReportLibetpanFailure(int code, const EnableLibetpanLogging* capture);
