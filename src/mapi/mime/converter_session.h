// The converter object behind CLSID_IConverterSession, and the class factory
// the library hands out through DllGetClassObject.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "mapi/mime/iconverter_session.h"
#include "platform/class_objects.h"
#include "utilities/core/holders.h"

class ConverterSession : public IConverterSession {
 public:
  static HRESULT CreateInstance(ConverterSession** out);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT SetAdrBook(IAddrBook* address_book) override;
  HRESULT SetEncoding(ENCODINGTYPE encoding) override;
  HRESULT MIMEToMAPI(MemoryStream* stream, IMessage* message, const char* source_server, ULONG flags) override;
  HRESULT MAPIToMIMEStm(IMessage* message, MemoryStream* stream, ULONG flags) override;
  HRESULT SetCharSet(BOOL apply, const char* charset, CSETAPPLYTYPE apply_type) override;

  // Replaces the source of boundary and Message-ID tokens (tests give a
  // fixed sequence); the default draws random GUIDs.
  void SetTokenSource(std::function<std::string()> source);

 private:
  ConverterSession() = default;

  std::mutex lock_;
  RefPtr<IAddrBook> address_book_;
  ENCODINGTYPE encoding_ = IET_UNKNOWN;
  std::function<std::string()> token_source_;
};
