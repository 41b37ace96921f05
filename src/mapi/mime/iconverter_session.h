// The MIME converter of the message-store layer: a message to RFC 5322 MIME
// text and back. Created with CoCreateInstance of CLSID_IConverterSession
// for IID_IConverterSession from the library that carries it.
#pragma once

#include "mapi/objects/mapi_interfaces.h"

extern const CLSID CLSID_IConverterSession;
extern const IID IID_IConverterSession;
extern const IID IID_IAddrBook;
extern const GUID PS_INTERNET_HEADERS;

// MAPIToMIMEStm flags.
constexpr ULONG CCSF_SMTP = 0x0002;
constexpr ULONG CCSF_NOHEADERS = 0x0004;
constexpr ULONG CCSF_USE_TNEF = 0x0010;
constexpr ULONG CCSF_INCLUDE_BCC = 0x0020;
constexpr ULONG CCSF_8BITHEADERS = 0x0040;
constexpr ULONG CCSF_USE_RTF = 0x0080;
constexpr ULONG CCSF_PLAIN_TEXT_ONLY = 0x1000;
constexpr ULONG CCSF_NO_MSGID = 0x4000;
constexpr ULONG CCSF_EMBEDDED_MESSAGE = 0x8000;
constexpr ULONG CCSF_PRESERVE_SOURCE = 0x40000;
constexpr ULONG CCSF_GLOBAL_MESSAGE = 0x200000;

// Body transfer encodings (SetEncoding).
enum ENCODINGTYPE : ULONG {
  IET_BINARY = 0,
  IET_BASE64 = 1,
  IET_UUENCODE = 2,
  IET_QP = 3,
  IET_7BIT = 4,
  IET_8BIT = 5,
  IET_UNKNOWN = 11,
};
// How SetCharSet's character set applies.
enum CSETAPPLYTYPE : ULONG { CSET_APPLY_UNTAGGED = 0, CSET_APPLY_ALL = 1, CSET_APPLY_TAG_ALL = 2 };

// The address book the converter asks for the SMTP form of a recipient that
// only has an address-book entry: OpenEntry gives the entry's properties
// (PR_SMTP_ADDRESS_W, or PR_EMAIL_ADDRESS_W with PR_ADDRTYPE_W "SMTP").
class IAddrBook : public IMAPIProp {
 public:
  virtual HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) = 0;
};

class IConverterSession : public IUnknown {
 public:
  // The address book used to resolve recipients (null forgets it).
  virtual HRESULT SetAdrBook(IAddrBook* address_book) = 0;
  // The transfer encoding of text parts: IET_QP, IET_BASE64, or IET_UNKNOWN
  // (chosen by content, the default).
  virtual HRESULT SetEncoding(ENCODINGTYPE encoding) = 0;
  // Reads the MIME text from the stream's position into the message's
  // properties, recipients and attachments; the caller saves the message.
  virtual HRESULT MIMEToMAPI(MemoryStream* stream, IMessage* message, const char* source_server, ULONG flags) = 0;
  // Writes the message as MIME text at the stream's position (CRLF lines).
  virtual HRESULT MAPIToMIMEStm(IMessage* message, MemoryStream* stream, ULONG flags) = 0;
  // The charset of text parts: only UTF-8 ("utf-8", the default) is written.
  virtual HRESULT SetCharSet(BOOL apply, const char* charset, CSETAPPLYTYPE apply_type) = 0;
};
