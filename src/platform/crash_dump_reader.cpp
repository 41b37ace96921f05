/*
 * Loads the whole file into a string, checks the header, then walks the streams by offset until
 * the data ends. Each stream's size is checked against the bytes left before ReadStream copies the
 * payload into the fields for its type. A cut-off or malformed stream fails the whole read.
 */
#include "platform/crash_dump_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Both the stream's own size and the file must hold a whole T. The copy goes through memcpy
// because payloads need not be aligned: after the 16-byte file header and a 12-byte program
// stream, the next payload starts at 16 + 8 + 12 + 8 = 44.
template <typename T>
bool ReadRecord(const std::string& data, size_t offset, size_t size, T* out) {
  if (size < sizeof(T) || offset + sizeof(T) > data.size()) return false;
  std::memcpy(out, data.data() + offset, sizeof(T));
  return true;
}

bool ReadValues(const std::string& data, size_t offset, size_t size, std::vector<uint64_t>* out) {
  if (size % sizeof(uint64_t) != 0) return false;
  out->resize(size / sizeof(uint64_t));
  if (!out->empty()) std::memcpy(out->data(), data.data() + offset, size);
  return true;
}

bool ReadStream(const std::string& data, uint32_t type, size_t offset, size_t size, CrashDumpContents* contents) {
  switch (type) {
    case kCrashDumpProgramStream:
      // ReadRecord accepts a stream longer than the record, so the exact size is tested as well.
      contents->has_program_info = size == sizeof(CrashDumpProgramInfo);
      return ReadRecord(data, offset, size, &contents->program_info) && contents->has_program_info;
    case kCrashDumpExceptionStream:
      contents->has_exception = size == sizeof(CrashDumpException);
      return ReadRecord(data, offset, size, &contents->exception) && contents->has_exception;
    case kCrashDumpRegisterStream: {
      CrashDumpRegisters header{};
      if (!ReadRecord(data, offset, size, &header)) return false;
      // The count must account for the whole payload: 23 registers need 8 + 23 * 8 = 192 bytes.
      if (size - sizeof(header) != header.count * sizeof(uint64_t)) return false;
      contents->register_machine = header.machine;
      return ReadValues(data, offset + sizeof(header), size - sizeof(header), &contents->registers);
    }
    case kCrashDumpStackTraceStream:
      return ReadValues(data, offset, size, &contents->stack_trace);
    case kCrashDumpCodeStream:
      if (!ReadRecord(data, offset, size, &contents->code_base)) return false;
      // ReadRecord has made sure of at least 8 bytes, so the start cannot pass the end; a stream
      // holding just the base address gives empty code.
      contents->code.assign(data.begin() + static_cast<std::ptrdiff_t>(offset + sizeof(uint64_t)),
                            data.begin() + static_cast<std::ptrdiff_t>(offset + size));
      return true;
    case kCrashDumpMemoryMapStream:
      contents->memory_map.assign(data, offset, size);
      return true;
    default:
      return true;
  }
}

}  // namespace

HRESULT ReadCrashDump(const std::string& path, CrashDumpContents* contents) {
  if (contents == nullptr) return E_INVALIDARG;
  *contents = CrashDumpContents{};
  std::ifstream file(path, std::ios::binary);
  if (!file) return HresultFromErrno(errno != 0 ? errno : ENOENT);
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  CrashDumpHeader header{};
  if (!ReadRecord(data, 0, data.size(), &header) ||
      std::memcmp(header.magic, kCrashDumpMagic, sizeof(header.magic)) != 0 || header.version != kCrashDumpVersion) {
    return E_FAIL;
  }
  // The streams are gathered in a local, so a failure halfway leaves the caller's contents empty,
  // not half filled.
  CrashDumpContents read;
  read.process_id = header.process_id;
  size_t offset = sizeof(header);
  while (offset < data.size()) {
    CrashDumpStreamHeader stream{};
    if (!ReadRecord(data, offset, data.size() - offset, &stream)) return E_FAIL;
    offset += sizeof(stream);
    // offset is at most data.size() here, so the subtraction cannot wrap.
    if (stream.size > data.size() - offset) return E_FAIL;
    if (!ReadStream(data, stream.type, offset, stream.size, &read)) return E_FAIL;
    read.stream_types.push_back(stream.type);
    offset += stream.size;
  }
  *contents = std::move(read);
  return S_OK;
}
