/*
 * Converts messages between MAPI objects and MIME text in a stream, and hands out the converter
 * through a COM class factory. DllGetClassObject creates the factory, which creates a session and
 * asks it for the wanted interface. The setters store an address book, an encoding and a token
 * source under one lock; MAPIToMIMEStm gathers them under it before converting, so they must be
 * set beforehand to count. MIMEToMAPI uses none of them.
 */
#include "mapi/mime/converter_session.h"

#include <new>

#include "mapi/exports/mapi_export.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/mime/mapi_to_mime.h"
#include "mapi/mime/mime_to_mapi.h"

namespace {

// MAPIToMIMEStm refuses a call with any bit outside this mask, so a newly supported flag must be
// added here too.
constexpr ULONG kKnownFlags = CCSF_SMTP | CCSF_NOHEADERS | CCSF_USE_TNEF | CCSF_INCLUDE_BCC | CCSF_8BITHEADERS |
                              CCSF_USE_RTF | CCSF_PLAIN_TEXT_ONLY | CCSF_NO_MSGID | CCSF_EMBEDDED_MESSAGE |
                              CCSF_PRESERVE_SOURCE | CCSF_GLOBAL_MESSAGE;

// Drops the first and last character of the GUID text, so 38 characters become 36.
std::string RandomToken() {
  GUID guid{};
  CoCreateGuid(&guid);
  std::string text = GuidToText(guid);
  return text.substr(1, text.size() - 2);
}

class ConverterClassFactory : public IClassFactory {
 public:
  HRESULT CreateInstance(void* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ConverterSession* raw = nullptr;
    HRESULT hr = ConverterSession::CreateInstance(&raw);
    if (FAILED(hr)) return hr;
    RefPtr<ConverterSession> session(raw);
    // QueryInterface adds the caller's reference before RefPtr lets go of its own; for a refused
    // iid, out stays null.
    return session->QueryInterface(iid, out);
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

}  // namespace

HRESULT ConverterSession::CreateInstance(ConverterSession** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) ConverterSession();
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT ConverterSession::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IConverterSession) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  AddRef();
  *out = static_cast<IConverterSession*>(this);
  return S_OK;
}

HRESULT ConverterSession::SetAdrBook(IAddrBook* address_book) {
  std::lock_guard<std::mutex> guard(lock_);
  address_book_.Assign(address_book);
  return S_OK;
}

HRESULT ConverterSession::SetEncoding(ENCODINGTYPE encoding) {
  // A refused value leaves the earlier encoding in force.
  if (encoding != IET_QP && encoding != IET_BASE64 && encoding != IET_UNKNOWN) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  encoding_ = encoding;
  return S_OK;
}

// Nothing is stored: the call just tells whether the wish agrees with the fixed output. Without
// apply the charset is not looked at, and the comparison is exact, so "Utf-8" is refused.
HRESULT ConverterSession::SetCharSet(BOOL apply, const char* charset, CSETAPPLYTYPE) {
  if (!apply) return S_OK;
  if (charset == nullptr) return E_INVALIDARG;
  // Text parts are always written in UTF-8.
  const std::string name(charset);
  return name == "utf-8" || name == "UTF-8" ? S_OK : MAPI_E_NO_SUPPORT;
}

// An empty function brings RandomToken back.
void ConverterSession::SetTokenSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> guard(lock_);
  token_source_ = std::move(source);
}

HRESULT ConverterSession::MAPIToMIMEStm(IMessage* message, MemoryStream* stream, ULONG flags) {
  if (message == nullptr || stream == nullptr) return E_INVALIDARG;
  // CCSF_SMTP is required, so flags of 0 are an error.
  if ((flags & CCSF_SMTP) == 0 || (flags & ~kKnownFlags) != 0) return E_INVALIDARG;
  // Exceptions are turned into codes here, so none crosses the interface to the caller.
  try {
    MimeWriteOptions options;
    {
      std::lock_guard<std::mutex> guard(lock_);
      options.flags = flags;
      options.address_book = address_book_.get();
      options.encoding = encoding_;
      // The token source is copied, so replacing it during a conversion affects the next one.
      options.token_source = token_source_ ? token_source_ : RandomToken;
    }
    std::string mime;
    const HRESULT hr = MessageToMime(message, options, &mime);
    if (FAILED(hr)) {
      MapiTrace("MIME: MAPIToMIMEStm failed (0x%08x)", static_cast<unsigned>(hr));
      return hr;
    }
    return stream->WriteOwned(std::move(mime));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Reads from the stream's current position, not its start. The charset and flags arguments are
// ignored.
HRESULT ConverterSession::MIMEToMAPI(MemoryStream* stream, IMessage* message, const char*, ULONG) {
  if (stream == nullptr || message == nullptr) return E_INVALIDARG;
  try {
    const uint64_t position = stream->GetPosition();
    const uint64_t size = stream->GetSize();
    // At position 10 of 30 this makes room for 20 bytes. At or past the end it stays empty, which
    // also avoids the unsigned subtraction wrapping, and the empty text still goes to
    // MimeToMessage.
    std::string mime(position < size ? size - position : 0, '\0');
    uint32_t got = 0;
    if (!mime.empty()) {
      const HRESULT hr = stream->Read(mime.data(), static_cast<uint32_t>(mime.size()), &got);
      if (FAILED(hr)) return hr;
      // A short read would otherwise leave zero bytes at the end of the text.
      mime.resize(got);
    }
    return MimeToMessage(mime, message);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Each successful call makes a new factory. The class is checked before the interface, so an
// unknown class gives CLASS_E_CLASSNOTAVAILABLE whatever iid asks for.
extern "C" VX_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
  if (*clsid != CLSID_IConverterSession) return CLASS_E_CLASSNOTAVAILABLE;
  if (*iid != IID_IClassFactory && *iid != IID_IUnknown) return E_NOINTERFACE;
  IClassFactory* factory = new (std::nothrow) ConverterClassFactory();
  if (factory == nullptr) return E_OUTOFMEMORY;
  *out = factory;
  return S_OK;
}
