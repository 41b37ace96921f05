// The contact translation tests: a local store with a root contacts folder,
// contacts built from property lists, the item's properties dumped as text,
// feed entries read from XML, and a sync helper whose save can be made to
// fail.
#pragma once

#include <string>
#include <vector>

#include "mapi/address_book/address_book_interfaces.h"
#include "peoplesync/peoplesync_support.h"
#include "support/quiet_sync_helper.h"
#include "utilities/core/dynamic_array.h"
#include "vorlix/contacts_feed/vcontact_data.h"

namespace contacttranslate {

using peoplesync::Prop;

// Every property of the object as "tag=value" lines, sorted.
std::string Dump(IMAPIProp* object);
// "<entry ...>" around the children, with the feed's namespaces.
std::string Entry(const std::string& children);
// The data-protocol rel URI of a fragment ("#home").
std::string Rel(const std::string& fragment);
// Reads an entry document (ParseAll included); null on failure.
OwnedPtr<VContact> ParseEntry(const std::string& xml);
// The entry as written.
std::string XmlOf(const VContact* entry);
std::string U8(const char16_t* text);
// One property as text ("" when missing); numbers in decimal.
std::string PropText(IMAPIProp* object, ULONG tag);

// A support object without an address book; counts the calls for one.
class NoBookSupport : public IMAPISupport {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT OpenAddressBook(const IID*, ULONG, IAddrBook** book) override {
    if (book != nullptr) *book = nullptr;
    ++book_requests;
    return MAPI_E_NOT_FOUND;
  }
  int book_requests = 0;
};

// A sync helper over one store: GetMAPISupport answers support_result
// (E_NOTIMPL by default) and hands out `support` on success; saves go
// through the item unless the next save is set to fail.
class TestSyncHelper : public QuietSyncHelper {
 public:
  explicit TestSyncHelper(IMsgStore* store) { store_.Assign(store); }
  HRESULT save_failure = S_OK;
  HRESULT support_result = E_NOTIMPL;
  RefPtr<NoBookSupport> support;
  HRESULT GetUnderlyingMessageStore(IMsgStore** store) override { return store_.CopyTo(store); }
  HRESULT GetMAPISupport(IMAPISupport** out) override {
    if (out != nullptr) *out = nullptr;
    if (FAILED(support_result)) return support_result;
    support->AddRef();
    *out = support.get();
    return S_OK;
  }
  const char16_t* GetUserText() override { return u"alice@example.test"; }
  HRESULT IsUpdatedSinceLastSync(SyncNamedPropTags*, IMessage*, bool*, bool*) override { return E_NOTIMPL; }
  HRESULT MarkMessageFailedAndSave(IMessage*, const GUID*) override { return E_NOTIMPL; }
  HRESULT MarkMessageCompletedAndSave(IMessage*, uint32_t, const char16_t*, const char16_t*, uint32_t,
                                      const DateTime*, const GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT SaveChanges(IMAPIProp* item, ULONG flags) override {
    ++saves;
    if (FAILED(save_failure)) return save_failure;
    return item->SaveChanges(flags);
  }
  HRESULT NotifySyncDisabled(uint32_t) override { return S_OK; }
  HRESULT GetCopyTargetFolder(IMAPIFolder*, IMAPIFolder**) override { return E_NOTIMPL; }
  HRESULT CopyMessage(IMessage*, IMAPIFolder*, IMessage**) override { return E_NOTIMPL; }
  int saves = 0;

 private:
  RefPtr<IMsgStore> store_;
};

}  // namespace contacttranslate

namespace contacttranslate {

// A contact store test with a sync helper over its store.
class TranslateStoreTest : public peoplesync::ContactStoreTest {
 protected:
  void SetUp() override {
    ContactStoreTest::SetUp();
    helper_.Attach(new TestSyncHelper(store_.get()));
  }
  void TearDown() override {
    helper_.Release();
    ContactStoreTest::TearDown();
  }

  RefPtr<TestSyncHelper> helper_;
};

}  // namespace contacttranslate
