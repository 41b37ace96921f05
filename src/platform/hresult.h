// Result codes shared by every subsystem: a signed 32-bit value whose sign
// tells success from failure, with the Windows codes the system reports.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using DWORD = uint32_t;
using BYTE = uint8_t;
using WCHAR = char16_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT MakeHresult(uint32_t value) { return static_cast<HRESULT>(value); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;

constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
constexpr HRESULT E_CHANGED_STATE = MakeHresult(0x8000000C);

// Windows error numbers the system's code tests for.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_NETWORK_BUSY = 54;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_INVALID_STATE = 5023;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_DATATYPE_MISMATCH = 1629;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr DWORD ERROR_TOO_MANY_LINKS = 1142;
constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;
constexpr DWORD ERROR_HOST_UNREACHABLE = 1232;
constexpr DWORD ERROR_CONNECTION_ABORTED = 1236;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return static_cast<int32_t>(error) <= 0
             ? static_cast<HRESULT>(error)
             : MakeHresult((error & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFFu; }

// Named HRESULT_FROM_WIN32 forms used across the system.
constexpr HRESULT HR_FILE_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);          // 0x80070002
constexpr HRESULT HR_PATH_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);          // 0x80070003
constexpr HRESULT HR_INSUFFICIENT_BUFFER = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);  // 0x8007007A
constexpr HRESULT HR_ALREADY_EXISTS = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);          // 0x800700B7
constexpr HRESULT HR_NO_MORE_ITEMS = HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);            // 0x80070103
constexpr HRESULT HR_CANCELLED = HRESULT_FROM_WIN32(ERROR_CANCELLED);                    // 0x800704C7
constexpr HRESULT HR_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);                    // 0x80070490
constexpr HRESULT HR_INVALID_STATE = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);            // 0x8007139F
constexpr HRESULT HR_DATATYPE_MISMATCH = HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH);    // 0x8007065D
constexpr HRESULT HR_UNSUPPORTED_TYPE = HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);      // 0x8007065E
constexpr HRESULT HR_INVALID_DATA = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);              // 0x8007000D
constexpr HRESULT HR_TIMEOUT = HRESULT_FROM_WIN32(ERROR_TIMEOUT);                        // 0x800705B4
constexpr HRESULT HR_WAIT_TIMEOUT = HRESULT_FROM_WIN32(ERROR_WAIT_TIMEOUT);              // 0x80070102
constexpr HRESULT HR_NETWORK_BUSY = HRESULT_FROM_WIN32(ERROR_NETWORK_BUSY);              // 0x80070036
constexpr HRESULT HR_BAD_LENGTH = MakeHresult(0x80070018);                              // ERROR_BAD_LENGTH

// The system's own codes.
constexpr HRESULT HR_SQLITE_FACILITY_BASE = MakeHresult(0x80BE0000);
constexpr HRESULT HR_SQLITE_BUSY = MakeHresult(0x80BE0005);
constexpr HRESULT HR_RUN_HALTED = MakeHresult(0x80040113);
// The source connection was lost during a step; the step may be tried again.
constexpr HRESULT HR_SOURCE_CONNECTION_LOST = MakeHresult(0x80040115);
constexpr HRESULT HR_INTERNET_TIMEOUT = MakeHresult(0x80072EE0);
// Every step of a user ended, but items of a selected data type failed.
constexpr HRESULT HR_ITEMS_FAILED = MakeHresult(0x80040120);
// A PST file that needs a password, and one whose structure is damaged.
constexpr HRESULT HR_PST_PASSWORD_PROTECTED = MakeHresult(0x80040121);
constexpr HRESULT HR_PST_DAMAGED = MakeHresult(0x80040122);
// A run that ended without recording its result (killed), closed by the
// next run.
constexpr HRESULT HR_RUN_INTERRUPTED = MakeHresult(0x80040123);
// A source message the store cannot read whole: its embedded messages loop
// or nest deeper than the limit, or its parts claim more than its file holds.
constexpr HRESULT HR_MESSAGE_TOO_COMPLEX = MakeHresult(0x80040124);

// Results of the HTTP client (the Windows HTTP-service error numbers).
constexpr HRESULT HR_WINHTTP_NO_CONFIGURATION = MakeHresult(0x80072EE0);    // no network configuration worked
constexpr HRESULT HR_WINHTTP_TIMEOUT = MakeHresult(0x80072EE2);
constexpr HRESULT HR_WINHTTP_INVALID_URL = MakeHresult(0x80072EE5);
constexpr HRESULT HR_WINHTTP_UNRECOGNIZED_SCHEME = MakeHresult(0x80072EE6);
constexpr HRESULT HR_WINHTTP_NAME_NOT_RESOLVED = MakeHresult(0x80072EE7);
constexpr HRESULT HR_WINHTTP_SHUTDOWN = MakeHresult(0x80072EEC);
constexpr HRESULT HR_WINHTTP_OPERATION_CANCELLED = MakeHresult(0x80072EF1);
constexpr HRESULT HR_WINHTTP_INCORRECT_HANDLE_STATE = MakeHresult(0x80072EF3);
constexpr HRESULT HR_WINHTTP_LOGIN_FAILURE = MakeHresult(0x80072EFC);
constexpr HRESULT HR_WINHTTP_CANNOT_CONNECT = MakeHresult(0x80072EFD);
constexpr HRESULT HR_WINHTTP_CONNECTION_ERROR = MakeHresult(0x80072EFE);
constexpr HRESULT HR_WINHTTP_SECURE_CHANNEL_ERROR = MakeHresult(0x80072F7D);
constexpr HRESULT HR_WINHTTP_INVALID_SERVER_RESPONSE = MakeHresult(0x80072F78);
constexpr HRESULT HR_WINHTTP_SECURE_FAILURE = MakeHresult(0x80072F8F);
constexpr HRESULT HR_WINHTTP_REDIRECT_FAILED = MakeHresult(0x80072F7C);  // a redirect not followed, or too many

// The cloud login's failures (FACILITY_ITF).
constexpr HRESULT HR_LOGIN_FAILED = MakeHresult(0x80041001);
constexpr HRESULT HR_LOGIN_NO_SUCH_USER = MakeHresult(0x80041007);
constexpr HRESULT HR_LOGIN_SERVICE_UNAVAILABLE = MakeHresult(0x8004100A);
constexpr HRESULT HR_LOGIN_USER_CANCELED = MakeHresult(0x8004100E);
constexpr HRESULT HR_LOGIN_CLOCK_SKEW = MakeHresult(0x8004100F);
constexpr HRESULT HR_LOGIN_SERVICE_DISABLED = MakeHresult(0x80041010);
constexpr HRESULT HR_LOGIN_NOT_AUTHORIZED_FOR_DOMAIN = MakeHresult(0x80041011);
constexpr HRESULT HR_LOGIN_MISSING_SCOPES = MakeHresult(0x80041012);
constexpr HRESULT HR_LOGIN_BAD_SERVICE_ACCOUNT_JSON = MakeHresult(0x80041013);
// The PKCS#12 key file is whole but does not open with the password given.
constexpr HRESULT HR_LOGIN_KEY_PASSWORD_REFUSED = MakeHresult(0x80041014);

// Maps an errno value onto the HRESULT_FROM_WIN32 form of the matching Windows
// error (E_FAIL for 0).
HRESULT HresultFromErrno(int error_number);

// The Windows error number that an errno value stands for (0 stays 0).
DWORD Win32ErrorFromErrno(int error_number);

// HresultFromErrno of the calling thread's errno.
HRESULT HresultFromLastErrno();
