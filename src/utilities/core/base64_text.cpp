/*
 * Makes base64 from narrow text and rewrites finished base64 into its URL-safe form. Both
 * functions null the output before they check their arguments.
 */
#include "utilities/core/base64_text.h"

#include <cstring>

#include "utilities/core/byte_buffer.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"

HRESULT StringAToBase64(const char* text, char** out) {
  FRAME_BEGIN("StringAToBase64", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(text != nullptr && out != nullptr);
  const size_t length = std::strlen(text);
  FRAME_CHECK_ARG(length < ByteBuffer::kLimit);
  FRAME_CHECK_HR(BuffersToBase64(reinterpret_cast<const BYTE*>(text), static_cast<uint32_t>(length), out));
  FRAME_RETURN();
}

HRESULT Base64ToBase64url(const char* base64, char** out) {
  FRAME_BEGIN("Base64ToBase64url", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(base64 != nullptr && out != nullptr);
  char* copy = nullptr;
  FRAME_CHECK_HR(CoTaskMemStrDupA(base64, &copy));
  // Edits the copy in place, so the input stays as it was: "ab+/" becomes "ab-_", and "YQ==" ends
  // as "YQ".
  for (char* p = copy; *p != 0; ++p) {
    if (*p == '=') {
      *p = 0;
      break;
    }
    if (*p == '+') *p = '-';
    if (*p == '/') *p = '_';
  }
  *out = copy;
  FRAME_RETURN();
}
