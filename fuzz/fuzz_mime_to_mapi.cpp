// Any bytes through the MIME import into a message of a local store, then
// the message back out as MIME, which must hold CR and LF only as CRLF
// pairs whatever the message holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "mapi/exports/mapi_exports.h"
#include "mapi/mime/mapi_to_mime.h"
#include "mapi/mime/mime_to_mapi.h"
#include "mapi/mime/mime_tree_writer.h"
#include "utilities/core/holders.h"

namespace {

IMAPIFolder* Folder() {
  static IMAPIFolder* folder = [] {
    const std::string path = "/tmp/fuzz_mime_to_mapi-" + std::to_string(::getpid()) + ".db";
    ::unlink(path.c_str());
    IMsgStore* store = nullptr;
    if (FAILED(OpenLocalMsgStore(path.c_str(), MAPI_CREATE, &store))) __builtin_trap();
    ULONG type = 0;
    IUnknown* root = nullptr;
    if (FAILED(store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, &root))) __builtin_trap();
    return static_cast<IMAPIFolder*>(root);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IMessage* raw = nullptr;
  if (FAILED(Folder()->CreateMessage(nullptr, 0, &raw))) return 0;
  RefPtr<IMessage> message(raw);
  if (FAILED(MimeToMessage(std::string_view(reinterpret_cast<const char*>(data), size), message.get()))) return 0;
  MimeWriteOptions options;
  options.flags = CCSF_SMTP | CCSF_INCLUDE_BCC | CCSF_GLOBAL_MESSAGE;
  options.token_source = [] { return std::string("fuzz"); };
  std::string mime;
  MessageToMime(message.get(), options, &mime);
  if (HasBareLineBreak(mime)) __builtin_trap();
  return 0;
}
