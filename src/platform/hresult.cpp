/*
 * Translates errno values into Windows error numbers, and those into HRESULTs. Control runs one
 * way: HresultFromLastErrno reads the thread's errno, HresultFromErrno handles zero and wraps the
 * number, and the switch in Win32ErrorFromErrno is the single table behind both.
 */
#include "platform/hresult.h"

#include <cerrno>

// Several errno values may share one result, so the mapping can't be reversed: EAGAIN and EBUSY
// both give ERROR_BUSY. An unlisted value gives ERROR_INVALID_FUNCTION (1), so a nonzero errno
// never turns into success.
DWORD Win32ErrorFromErrno(int error_number) {
  switch (error_number) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_NOT_ENOUGH_QUOTA;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EISDIR: return ERROR_DIRECTORY;
    case EFAULT: return ERROR_NOACCESS;
    case EIO: return ERROR_CANTREAD;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_CANCELLED;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ENETUNREACH: return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH: return ERROR_HOST_UNREACHABLE;
    case ECONNABORTED:
    case ECONNRESET: return ERROR_CONNECTION_ABORTED;
    case EMLINK: return ERROR_TOO_MANY_LINKS;
    case ELOOP: return ERROR_INVALID_NAME;
    case EAGAIN: return ERROR_BUSY;
    default: return ERROR_INVALID_FUNCTION;
  }
}

HRESULT HresultFromErrno(int error_number) {
  // Zero would otherwise pass through as ERROR_SUCCESS and become S_OK, hiding a failure whose
  // errno was not set. ENOENT, by contrast, becomes 2 and then 0x80070002.
  if (error_number == 0) return E_FAIL;
  return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error_number));
}

HRESULT HresultFromLastErrno() { return HresultFromErrno(errno); }
