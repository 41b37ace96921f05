/*
 * Reads a file into memory once its resolved path is found to lie below the resolved base folder.
 * The name is first judged by its text alone, then both paths are resolved and compared, and only
 * then is the target opened, examined through its descriptor and read up to the size limit. The
 * caller's data is filled at the very end, so after a failure it is empty and why holds the
 * reason.
 */
#include "attachment_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/file_system.h"

namespace {

// The path with every link resolved, or the errno of the failure.
int RealPath(const std::string& path, std::string* out) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return errno;
  *out = resolved.get();
  return 0;
}

// Compares whole steps: "a/../b" is refused, while "a..b/c" passes.
bool HasParentStep(const std::string& relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

HRESULT ReadFileBelow(const std::string& base_folder, const std::string& relative, std::string* data,
                      std::string* why) {
  data->clear();
  why->clear();
  if (base_folder.empty() || relative.empty() || relative[0] == '/' || relative.find('\0') != std::string::npos ||
      HasParentStep(relative)) {
    *why = "the file name must be relative and stay below the document's folder";
    return E_ACCESSDENIED;
  }
  std::string base, target;
  int error = RealPath(base_folder, &base);
  if (error == 0) error = RealPath(base_folder + "/" + relative, &target);
  if (error != 0) {
    *why = "the file cannot be found";
    return HresultFromErrno(error);
  }
  // A link inside the folder may not lead out of it.
  if (target.size() <= base.size() || target.compare(0, base.size(), base) != 0 ||
      (base != "/" && target[base.size()] != '/')) {
    *why = "the file lies outside the document's folder";
    return E_ACCESSDENIED;
  }
  FileSystem* files = GetFileSystem();
  int fd = -1;
  // The resolved name has no links left; one put there since is refused.
  if ((error = files->Open(target, kOpenRead | kOpenNoFollow | kOpenNonBlock, 0, &fd)) != 0) {
    *why = "the file cannot be opened";
    return HresultFromErrno(error);
  }
  FileInfo info;
  // Asking through the descriptor describes the file that was opened, even if the name has since
  // come to mean another.
  error = files->StatOpen(fd, &info);
  if (error == 0 && info.kind != FileKind::kRegular) {
    *why = "the name is not a regular file";
    files->Close(fd);
    return E_ACCESSDENIED;
  }
  // Refuses a large file before reading it; the check in the loop catches one that grows or yields
  // more than its stated size.
  if (error == 0 && info.size > kMaxAttachmentFileSize) error = EFBIG;
  std::string bytes;
  char buffer[65536];
  while (error == 0) {
    size_t read = 0;
    if ((error = files->Read(fd, buffer, sizeof(buffer), &read)) != 0 || read == 0) break;
    bytes.append(buffer, read);
    if (bytes.size() > kMaxAttachmentFileSize) error = EFBIG;
  }
  // Closed before the error is looked at, so success and failure both release the descriptor.
  files->Close(fd);
  if (error != 0) {
    *why = error == EFBIG ? "the file is too large" : "the file cannot be read";
    return HresultFromErrno(error);
  }
  *data = std::move(bytes);
  return S_OK;
}
