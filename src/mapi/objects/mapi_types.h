// The data structures, property tags, flags and result codes of the
// message-store layer, with the documented numbers and layouts.
#pragma once

#include <cstdint>

#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/system_time.h"  // FILETIME
#include "utilities/core/binary_value.h"  // SBinary

using ULONG = uint32_t;
using LONG = int32_t;
using SCODE = int32_t;
using BOOL = int32_t;
using LPVOID = void*;
using LPBYTE = uint8_t*;
using LPSTR = char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPGUID = GUID*;

// Both views share the same 8 bytes, and Lo comes first, so they agree on little-endian machines
// only. The integer counts ten-thousandths: 1.5 is stored as 15000.
union CURRENCY {
  struct {
    uint32_t Lo;
    int32_t Hi;
  } s;
  int64_t int64;
};
// Low half first, as in CURRENCY, but QuadPart is a plain integer without scaling.
union LARGE_INTEGER {
  struct {
    uint32_t LowPart;
    int32_t HighPart;
  } s;
  int64_t QuadPart;
};

// Property types.
constexpr ULONG PT_UNSPECIFIED = 0x0000;
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_I2 = 0x0002;
constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_R4 = 0x0004;
constexpr ULONG PT_DOUBLE = 0x0005;
constexpr ULONG PT_CURRENCY = 0x0006;
constexpr ULONG PT_APPTIME = 0x0007;
// Stands in for a property that could not be returned; the reason is then in the err member of PV.
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_I8 = 0x0014;
// The two string types differ only in the low bit but not in their data: PT_STRING8 goes with char
// pointers, PT_UNICODE with char16_t pointers.
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_UNICODE = 0x001F;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_CLSID = 0x0048;
constexpr ULONG PT_BINARY = 0x0102;
// Combined with a single-value type to make its array type: 0x1000 | 0x0003 gives 0x1003 for
// PT_MV_LONG.
constexpr ULONG MV_FLAG = 0x1000;
constexpr ULONG PT_MV_I2 = MV_FLAG | PT_I2;
constexpr ULONG PT_MV_LONG = MV_FLAG | PT_LONG;
constexpr ULONG PT_MV_R4 = MV_FLAG | PT_R4;
constexpr ULONG PT_MV_DOUBLE = MV_FLAG | PT_DOUBLE;
constexpr ULONG PT_MV_CURRENCY = MV_FLAG | PT_CURRENCY;
constexpr ULONG PT_MV_APPTIME = MV_FLAG | PT_APPTIME;
constexpr ULONG PT_MV_I8 = MV_FLAG | PT_I8;
constexpr ULONG PT_MV_STRING8 = MV_FLAG | PT_STRING8;
constexpr ULONG PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
constexpr ULONG PT_MV_SYSTIME = MV_FLAG | PT_SYSTIME;
constexpr ULONG PT_MV_CLSID = MV_FLAG | PT_CLSID;
constexpr ULONG PT_MV_BINARY = MV_FLAG | PT_BINARY;

// A tag holds the id in its upper 16 bits and the type in its lower 16: 0x0037001F has type 0x001F
// and id 0x0037.
constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFFu; }
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
// The type is not masked, so one wider than 16 bits would spill into the id.
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
// Keeps the id and swaps the type: 0x0037001F with PT_STRING8 gives 0x0037001E. Here too the type
// must fit in 16 bits.
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }

// Result codes.
constexpr HRESULT MAPI_E_CALL_FAILED = E_FAIL;
// This and the next two names are aliases of general codes, so a comparison with either name
// matches, and a switch cannot list both.
constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = E_OUTOFMEMORY;
constexpr HRESULT MAPI_E_INVALID_PARAMETER = E_INVALIDARG;
constexpr HRESULT MAPI_E_NO_ACCESS = E_ACCESSDENIED;
constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = MakeHresult(0x80004002);
constexpr HRESULT MAPI_E_NO_SUPPORT = MakeHresult(0x80040102);
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = MakeHresult(0x80040103);
constexpr HRESULT MAPI_E_STRING_TOO_LONG = MakeHresult(0x80040105);
constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = MakeHresult(0x80040106);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeHresult(0x80040107);
constexpr HRESULT MAPI_E_INVALID_OBJECT = MakeHresult(0x80040108);
constexpr HRESULT MAPI_E_OBJECT_CHANGED = MakeHresult(0x80040109);
constexpr HRESULT MAPI_E_OBJECT_DELETED = MakeHresult(0x8004010A);
constexpr HRESULT MAPI_E_NOT_FOUND = MakeHresult(0x8004010F);
constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = MakeHresult(0x80040201);
constexpr HRESULT MAPI_E_TOO_COMPLEX = MakeHresult(0x80040117);
constexpr HRESULT MAPI_E_CORRUPT_DATA = MakeHresult(0x8004011B);
constexpr HRESULT MAPI_E_LOGON_FAILED = MakeHresult(0x80040111);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = MakeHresult(0x80040605);
constexpr HRESULT MAPI_E_UNEXPECTED_TYPE = MakeHresult(0x80040304);
constexpr HRESULT MAPI_E_TOO_BIG = MakeHresult(0x80040305);
constexpr HRESULT MAPI_E_BAD_VALUE = MakeHresult(0x80040301);
constexpr HRESULT MAPI_E_INVALID_TYPE = MakeHresult(0x80040302);
constexpr HRESULT MAPI_E_COMPUTED = MakeHresult(0x8004011A);
constexpr HRESULT MAPI_E_COLLISION = MakeHresult(0x80040604);
constexpr HRESULT MAPI_E_FOLDER_CYCLE = MakeHresult(0x8004060B);
constexpr HRESULT MAPI_E_HAS_FOLDERS = MakeHresult(0x80040609);
constexpr HRESULT MAPI_E_HAS_MESSAGES = MakeHresult(0x8004060A);
constexpr HRESULT MAPI_E_INVALID_BOOKMARK = MakeHresult(0x80040405);
constexpr HRESULT MAPI_E_TABLE_TOO_BIG = MakeHresult(0x80040403);
// The MAPI_W_ codes have the top bit clear, so FAILED is false for them; a caller that cares about
// a partial result must compare with the code itself.
constexpr HRESULT MAPI_W_ERRORS_RETURNED = MakeHresult(0x00040380);
constexpr HRESULT MAPI_W_POSITION_CHANGED = MakeHresult(0x00040481);
constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = MakeHresult(0x00040680);

// Object types (PR_OBJECT_TYPE and OpenEntry's out value).
constexpr ULONG MAPI_STORE = 1;
constexpr ULONG MAPI_FOLDER = 3;
constexpr ULONG MAPI_MESSAGE = 5;
constexpr ULONG MAPI_MAILUSER = 6;
constexpr ULONG MAPI_ATTACH = 7;

// Flags.
constexpr ULONG MAPI_MODIFY = 0x00000001;
// Flag values are reused between calls: MAPI_MODIFY, KEEP_OPEN_READONLY, OPEN_IF_EXISTS and
// FOLDER_MOVE are all 1. A flag has meaning only together with the method it is passed to.
constexpr ULONG MAPI_CREATE = 0x00000002;
constexpr ULONG MAPI_ASSOCIATED = 0x00000040;
constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;
constexpr ULONG MAPI_DEFERRED_ERRORS = 0x00000008;
// Uses the top bit, so it has to stay in an unsigned type; as a LONG it would be negative.
constexpr ULONG MAPI_UNICODE = 0x80000000;
constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
constexpr ULONG FORCE_SAVE = 0x00000004;
constexpr ULONG OPEN_IF_EXISTS = 0x00000001;
constexpr ULONG DEL_MESSAGES = 0x00000008;
constexpr ULONG DEL_FOLDERS = 0x00000004;
constexpr ULONG FOLDER_MOVE = 0x00000001;
constexpr ULONG MESSAGE_MOVE = 0x00000001;
constexpr ULONG COPY_SUBFOLDERS = 0x00000010;
constexpr ULONG FOLDER_GENERIC = 1;
constexpr ULONG MAPI_NOREPLACE = 0x00000002;
constexpr ULONG MAPI_MOVE = 0x00000001;
constexpr ULONG MODRECIP_ADD = 0x00000002;
constexpr ULONG MODRECIP_MODIFY = 0x00000004;
constexpr ULONG MODRECIP_REMOVE = 0x00000008;
// The MSGFLAG_ values are bits of one message state and combine: a read message with attachments
// has 0x11.
constexpr ULONG MSGFLAG_READ = 0x00000001;
constexpr ULONG MSGFLAG_UNMODIFIED = 0x00000002;
constexpr ULONG MSGFLAG_UNSENT = 0x00000008;
constexpr ULONG MSGFLAG_HASATTACH = 0x00000010;
constexpr ULONG MSGFLAG_ASSOCIATED = 0x00000040;
constexpr ULONG CLEAR_READ_FLAG = 0x00000004;
constexpr ULONG TBL_BATCH = 0x00000002;
constexpr ULONG TBL_ASYNC = 0x00000001;
// Sort directions are plain values, and ascending is 0, so they are compared, not masked.
constexpr ULONG TABLE_SORT_ASCEND = 0;
constexpr ULONG TABLE_SORT_DESCEND = 1;
constexpr ULONG TBL_NOADVANCE = 0x00000001;
constexpr ULONG DIR_BACKWARD = 0x00000001;
using BOOKMARK = ULONG;
constexpr BOOKMARK BOOKMARK_BEGINNING = 0;
constexpr BOOKMARK BOOKMARK_CURRENT = 1;
constexpr BOOKMARK BOOKMARK_END = 2;
constexpr ULONG ATTACH_BY_VALUE = 1;
constexpr ULONG ATTACH_EMBEDDED_MSG = 5;
// The deepest chain of embedded messages a store reads and the MIME
// converter follows.
constexpr int kMaxEmbeddedDepth = 32;
// Recipient kinds are numbers, not bits: MAPI_BCC equals MAPI_TO | MAPI_CC, so a mask test would
// confuse them.
constexpr ULONG MAPI_TO = 1;
constexpr ULONG MAPI_CC = 2;
constexpr ULONG MAPI_BCC = 3;
// OpenAddressBook: never show a dialog.
constexpr ULONG AB_NO_DIALOG = 0x1;

// Restriction types, operators and content fuzzy levels.
constexpr ULONG RES_AND = 0;
// The RES_ value goes into the rt field of SRestriction and decides which union member is valid.
constexpr ULONG RES_OR = 1;
constexpr ULONG RES_NOT = 2;
constexpr ULONG RES_CONTENT = 3;
constexpr ULONG RES_PROPERTY = 4;
constexpr ULONG RES_COMPAREPROPS = 5;
constexpr ULONG RES_BITMASK = 6;
constexpr ULONG RES_SIZE = 7;
constexpr ULONG RES_EXIST = 8;
constexpr ULONG RES_SUBRESTRICTION = 9;
constexpr ULONG RES_COMMENT = 10;
constexpr ULONG RELOP_LT = 0;
constexpr ULONG RELOP_LE = 1;
constexpr ULONG RELOP_GT = 2;
constexpr ULONG RELOP_GE = 3;
constexpr ULONG RELOP_EQ = 4;
constexpr ULONG RELOP_NE = 5;
constexpr ULONG RELOP_RE = 6;
// BMR_EQZ asks for the masked bits to be all zero, BMR_NEZ for at least one to be set.
constexpr ULONG BMR_EQZ = 0;
constexpr ULONG BMR_NEZ = 1;
// The low 16 bits hold one kind of match and the upper bits add options: FL_SUBSTRING |
// FL_IGNORECASE is 0x00010001. A full match is 0, so it is found by comparing the low half, not by
// testing a bit.
constexpr ULONG FL_FULLSTRING = 0x00000000;
constexpr ULONG FL_SUBSTRING = 0x00000001;
constexpr ULONG FL_PREFIX = 0x00000002;
constexpr ULONG FL_IGNORECASE = 0x00010000;
constexpr ULONG FL_IGNORENONSPACE = 0x00020000;
constexpr ULONG FL_LOOSE = 0x00040000;

// Named-property kinds.
constexpr ULONG MNID_ID = 0;
constexpr ULONG MNID_STRING = 1;

// SBinary, {cb, lpb}: one definition for the whole system.
struct SShortArray { ULONG cValues; int16_t* lpi; };
// In these array structures cValues counts elements, not bytes, and the elements lie outside the
// structure behind the pointer.
struct SLongArray { ULONG cValues; LONG* lpl; };
struct SRealArray { ULONG cValues; float* lpflt; };
struct SDoubleArray { ULONG cValues; double* lpdbl; };
struct SCurrencyArray { ULONG cValues; CURRENCY* lpcur; };
struct SAppTimeArray { ULONG cValues; double* lpat; };
struct SDateTimeArray { ULONG cValues; FILETIME* lpft; };
struct SBinaryArray { ULONG cValues; SBinary* lpbin; };
struct SLPSTRArray { ULONG cValues; LPSTR* lppszA; };
struct SWStringArray { ULONG cValues; LPWSTR* lppszW; };
struct SGuidArray { ULONG cValues; GUID* lpguid; };
struct SLargeIntegerArray { ULONG cValues; LARGE_INTEGER* lpli; };

// Nothing in the union tells which member is active; the type in the accompanying tag does.
// PT_LONG goes with l, PT_UNICODE with lpszW and PT_MV_LONG with MVl.
union PV {
  int16_t i;
  LONG l;
  ULONG ul;
  float flt;
  double dbl;
  // Sixteen bits wide, unlike the 32-bit BOOL, so storing through a BOOL pointer would also
  // overwrite the next two bytes.
  uint16_t b;
  CURRENCY cur;
  double at;
  FILETIME ft;
  LPSTR lpszA;
  SBinary bin;
  LPWSTR lpszW;
  LPGUID lpguid;
  LARGE_INTEGER li;
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;
  SBinaryArray MVbin;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  SCODE err;
  LONG x;
};

struct SPropValue {
  ULONG ulPropTag;
  // Fills the 4 bytes after the tag so that Value starts at offset 8, which suits its 8-byte
  // members.
  ULONG dwAlignPad;
  PV Value;
};
using LPSPropValue = SPropValue*;

// The array is declared with one element but really runs to cValues, so sizeof is no guide to the
// size; CbNewSPropTagArray gives it.
struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
};
using LPSPropTagArray = SPropTagArray*;
constexpr size_t CbNewSPropTagArray(ULONG count) {
  // An empty array still gets room for the one declared element: 0 tags take 8 bytes, 3 tags take
  // 16.
  return sizeof(ULONG) + (count == 0 ? 1 : count) * sizeof(ULONG);
}

// ulIndex is the position of the failing property in the array the caller passed, and scode is the
// reason.
struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
};
// Another trailing array: two problems take 4 + 2 * 12 = 28 bytes.
struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};
using LPSPropProblemArray = SPropProblemArray*;

// Laid out like ADRENTRY, which lets row sets and address lists stand in for each other; a change
// to one has to be made to both.
struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
};
struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};
using LPSRowSet = SRowSet*;
// Counts two ULONGs although only cRows is declared: with 64-bit pointers, 4 bytes of padding
// follow it to align the rows. Two 16-byte rows then take 8 + 32 = 40 bytes.
constexpr size_t CbNewSRowSet(ULONG count) { return sizeof(ULONG) * 2 + (count == 0 ? 1 : count) * sizeof(SRow); }

struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
};
struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
};
using LPADRLIST = ADRLIST*;
// Has to give the same sizes as CbNewSRowSet, padding included.
constexpr size_t CbNewADRLIST(ULONG count) { return sizeof(ULONG) * 2 + (count == 0 ? 1 : count) * sizeof(ADRENTRY); }

// The length is not stored inside; it travels beside the pointer as a byte count, and ab runs on
// past its one declared element.
struct ENTRYID {
  uint8_t abFlags[4];
  uint8_t ab[1];
};
using LPENTRYID = ENTRYID*;
using ENTRYLIST = SBinaryArray;
using LPENTRYLIST = ENTRYLIST*;

struct MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;
  // ulKind selects the member: MNID_ID means lID, MNID_STRING means lpwstrName.
  union {
    LONG lID;
    LPWSTR lpwstrName;
  } Kind;
};
using LPMAPINAMEID = MAPINAMEID*;

struct MAPIERROR {
  ULONG ulVersion;
  LPWSTR lpszError;
  LPWSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
};
using LPMAPIERROR = MAPIERROR*;

struct SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
};
// aSort runs to cSorts entries; the other two counts describe how those are used and add none.
struct SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[1];
};
using LPSSortOrderSet = SSortOrderSet*;

// Declared ahead because the structures below point back to it, which is how restrictions nest
// into a tree.
struct SRestriction;
// lpRes points to an array of cRes restrictions here and in SOrRestriction, but to a single one in
// SNotRestriction.
struct SAndRestriction { ULONG cRes; SRestriction* lpRes; };
struct SOrRestriction { ULONG cRes; SRestriction* lpRes; };
struct SNotRestriction { ULONG ulReserved; SRestriction* lpRes; };
// ulPropTag names the property to test, while lpProp carries the value to compare it with.
struct SContentRestriction { ULONG ulFuzzyLevel; ULONG ulPropTag; LPSPropValue lpProp; };
struct SPropertyRestriction { ULONG relop; ULONG ulPropTag; LPSPropValue lpProp; };
struct SComparePropsRestriction { ULONG relop; ULONG ulPropTag1; ULONG ulPropTag2; };
struct SBitMaskRestriction { ULONG relBMR; ULONG ulPropTag; ULONG ulMask; };
struct SSizeRestriction { ULONG relop; ULONG ulPropTag; ULONG cb; };
struct SExistRestriction { ULONG ulReserved1; ULONG ulPropTag; ULONG ulReserved2; };
struct SSubRestriction { ULONG ulSubObject; SRestriction* lpRes; };
struct SCommentRestriction { ULONG cValues; SRestriction* lpRes; LPSPropValue lpProp; };
// One node of the tree. With rt at RES_AND, resAnd is valid and leads to the children; with
// RES_PROPERTY, resProperty is a leaf. Reading a member that does not match rt would take counts
// for pointers or the reverse.
struct SRestriction {
  ULONG rt;
  union {
    SComparePropsRestriction resCompareProps;
    SAndRestriction resAnd;
    SOrRestriction resOr;
    SNotRestriction resNot;
    SContentRestriction resContent;
    SPropertyRestriction resProperty;
    SBitMaskRestriction resBitMask;
    SSizeRestriction resSize;
    SExistRestriction resExist;
    SSubRestriction resSub;
    SCommentRestriction resComment;
  } res;
};
using LPSRestriction = SRestriction*;
