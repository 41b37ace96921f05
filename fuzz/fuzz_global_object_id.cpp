// libFuzzer target: global object ids as they come from source items. The
// bytes go to TryInitializeFromOutlookBinary; an id that is read must give
// its UID, event id, hex form and instance date, and when its UID is the hex
// form of its clean copy, a fresh helper initialised from that UID must hold
// exactly the clean id again. A crash, a leak, an address fault or a changed
// id is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/task_memory.h"
#include "sync/calendar/global_object_id_helper.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

bool SameBytes(const ByteBuffer& a, const ByteBuffer& b) {
  return a.GetSize() == b.GetSize() && (a.GetSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x10000) return 0;
  GlobalObjectIdHelper helper;
  if (helper.TryInitializeFromOutlookBinary(data, static_cast<uint32_t>(size)) != S_OK) return 0;

  CoTaskMemStringW uid;
  if (FAILED(helper.GetVCalUid(uid.Receive()))) abort();  // an initialised helper has a UID
  CoTaskMemStringW event_id;
  if (FAILED(helper.GetVCalEventId(event_id.Receive()))) abort();
  CoTaskMemStringW hex;
  if (FAILED(helper.WriteGlobalIdHex(hex.Receive())) || hex.Length() != 2 * size) abort();
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  helper.GetInstanceDate(&year, &month, &day);
  bool clean = false;
  helper.IsClean(&clean);

  ByteBuffer original;
  ByteBuffer clean_id;
  if (FAILED(helper.WriteGlobalId(&original)) || FAILED(helper.WriteCleanGlobalId(&clean_id))) abort();
  if (original.GetSize() != size || std::memcmp(original.GetData(), data, size) != 0) abort();

  // Only an Outlook-form id has the hex of its clean copy as its UID.
  CoTaskMemStringW clean_hex;
  if (FAILED(clean_hex.AppendHex(clean_id.GetData(), clean_id.GetSize()))) abort();
  bool encoded = false;
  GlobalObjectIdHelper::IsEncodedGlobalId(uid.get(), &encoded);
  if (!encoded || std::u16string_view(uid.get()) != std::u16string_view(clean_hex.get())) return 0;
  GlobalObjectIdHelper fresh;
  if (fresh.Initialize(uid.get(), nullptr) != S_OK) abort();
  ByteBuffer decoded;
  if (FAILED(fresh.WriteGlobalId(&decoded)) || !SameBytes(decoded, clean_id)) abort();
  return 0;
}
