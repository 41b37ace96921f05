// The text form of a result code in the migration databases: "0x%08x", with
// lower-case hexadecimal digits ("0x80be0005").
#pragma once

#include <string>

#include "platform/hresult.h"

std::string ErrorCodeText(HRESULT code);
std::u16string ErrorCodeTextWide(HRESULT code);

// What a failure code means, for the administrator: SQLite's own text for a
// database result ("attempt to write a readonly database", "database or
// disk is full"), the system's text of a Windows-style code, or a text of
// the system's own codes; empty when none is known.
std::string ErrorCauseText(HRESULT code);

// The output log's line that names a failure's cause: "Failure: <subject>:
// <cause>."; empty for a success or a code whose cause is not known.
std::u16string FailureCauseLine(const std::u16string& subject, HRESULT code);
