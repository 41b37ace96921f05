// The text form of a result code in the migration databases: "0x%08x", with
// lower-case hexadecimal digits ("0x80be0005").
#pragma once

#include <string>

#include "platform/hresult.h"

std::string ErrorCodeText(HRESULT code);
std::u16string ErrorCodeTextWide(HRESULT code);
