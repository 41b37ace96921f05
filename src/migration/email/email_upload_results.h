// Results of the mail upload: what one message or a whole mailbox upload
// ends with, beside the engine's halt (0x80040113) and lost source
// connection (0x80040115).
#pragma once

#include "platform/hresult.h"

// The account was refused: an invalid or unknown user, or an unknown
// server error.
constexpr HRESULT HR_UPLOAD_INVALID_USER = MakeHresult(0x80041065);
// The message is too large (before or after its MIME conversion).
constexpr HRESULT HR_UPLOAD_MESSAGE_TOO_LARGE = MakeHresult(0x80041066);
// The user has not accepted the mail service's terms.
constexpr HRESULT HR_UPLOAD_TERMS_NOT_ACCEPTED = MakeHresult(0x80041068);
// API access is not enabled for the domain or the users.
constexpr HRESULT HR_UPLOAD_API_NOT_ENABLED = MakeHresult(0x80041069);
// Server errors outlasted the retries.
constexpr HRESULT HR_UPLOAD_SERVER_ERRORS = MakeHresult(0x8004106A);
// The service refused this one message for good.
constexpr HRESULT HR_UPLOAD_MESSAGE_REFUSED = MakeHresult(0x8004106B);
// The message could not be converted to MIME.
constexpr HRESULT HR_UPLOAD_CONVERSION_FAILED = MakeHresult(0x8004106C);

// Whether a message's result ends the whole mailbox: a halt, a lost source
// connection, an account-wide refusal or a network error. Every other
// result costs only that message.
bool EndsMailboxUpload(HRESULT result);
