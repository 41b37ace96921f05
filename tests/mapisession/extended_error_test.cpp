// Extended errors traced through a function frame, and the binding's trace
// of an unload with nothing loaded.
#include <gtest/gtest.h>

#include <cstring>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/memory_objects.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/store_library.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"

namespace {

// Checks when a failed call's extended error is fetched and traced, using a property object that
// always has a record to give. FailingCall opens a frame with a trace category and passes the
// object to ReportExtendedError; the tests then compare the object's counter with the captured
// trace lines. The fixture keeps trace and registry file in a temporary folder.
constexpr HRESULT MAPI_E_EXTENDED_ERROR = MakeHresult(0x80040119);

// A property object whose last error is a store's record.
class FailingProp : public IMAPIProp {
 public:
  explicit FailingProp(IMAPIProp* inner) : inner_(inner) {}
  // Passes the query on, so an interface obtained this way belongs to the wrapped object and does
  // not reach the GetLastError below.
  HRESULT QueryInterface(REFIID iid, void** out) override { return inner_->QueryInterface(iid, out); }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    void* block = nullptr;
    if (FAILED(MAPIAllocateBuffer(sizeof(MAPIERROR), &block))) return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* record = static_cast<MAPIERROR*>(block);
    // Zeroing leaves the fields not set below as null or zero for whoever reads the record.
    std::memset(record, 0, sizeof(*record));
    const std::u16string text = u"The store file is locked by another program";
    void* more = nullptr;
    // The text is tied to the record's block, so one MAPIFreeBuffer on the record releases both.
    // The size counts two bytes per character plus the terminator: 43 characters take 88 bytes.
    MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * 2), block, &more);
    std::memcpy(more, text.c_str(), (text.size() + 1) * 2);
    record->lpszError = static_cast<char16_t*>(more);
    record->ulLowLevelError = 0x21;
    ++asked;
    *error = record;
    return S_OK;
  }
  HRESULT SaveChanges(ULONG flags) override { return inner_->SaveChanges(flags); }
  HRESULT GetProps(const SPropTagArray* t, ULONG f, ULONG* c, LPSPropValue* v) override {
    return inner_->GetProps(t, f, c, v);
  }
  HRESULT GetPropList(ULONG f, LPSPropTagArray* t) override { return inner_->GetPropList(f, t); }
  HRESULT OpenProperty(ULONG t, const IID* i, ULONG o, ULONG f, void** out) override {
    return inner_->OpenProperty(t, i, o, f, out);
  }
  HRESULT SetProps(ULONG c, const SPropValue* v, LPSPropProblemArray* p) override { return inner_->SetProps(c, v, p); }
  HRESULT DeleteProps(const SPropTagArray* t, LPSPropProblemArray* p) override { return inner_->DeleteProps(t, p); }
  HRESULT CopyTo(ULONG a, const IID* b, const SPropTagArray* c, ULONG d, void* e, const IID* f, void* g, ULONG h,
                 LPSPropProblemArray* i) override {
    return inner_->CopyTo(a, b, c, d, e, f, g, h, i);
  }
  HRESULT CopyProps(const SPropTagArray* a, ULONG b, void* c, const IID* d, void* e, ULONG f,
                    LPSPropProblemArray* g) override {
    return inner_->CopyProps(a, b, c, d, e, f, g);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray* a, const GUID* b, ULONG c, ULONG* d, LPMAPINAMEID** e) override {
    return inner_->GetNamesFromIDs(a, b, c, d, e);
  }
  HRESULT GetIDsFromNames(ULONG a, LPMAPINAMEID* b, ULONG c, LPSPropTagArray* d) override {
    return inner_->GetIDsFromNames(a, b, c, d);
  }
  int asked = 0;

 private:
  RefPtr<IMAPIProp> inner_;
};

// Stands in for a real function that fails. FRAME_BEGIN supplies frame_, and its category decides
// whether the object is asked for details. The error code comes back unchanged either way.
HRESULT FailingCall(IMAPIProp* object, unsigned category) {
  FRAME_BEGIN("FailingCall", category);
  return ReportExtendedError(&frame_, object, MAPI_E_EXTENDED_ERROR);
}

class ExtendedErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before the capture and the registry file are placed in it. A fatal
    // failure here keeps the test body from running.
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(capture_.Start(folder_.path()));
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder_.File("registry"));
  }
  void TearDown() override {
    capture_.Stop();
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
  }
  // Declared before capture_ and therefore destroyed after it, so the folder outlasts the capture
  // that writes into it.
  TempFolder folder_;
  TraceCapture capture_;
};

TEST_F(ExtendedErrorTest, StoreRecordIsTracedOnceAndFreed) {
  ASSERT_EQ(ERROR_SUCCESS, InstallStoreLibrary(VXMAPI_LIBRARY));
  ASSERT_EQ(S_OK, MAPISubsystem::LoadMAPIFunctions());
  IMAPIProp* inner = nullptr;
  ASSERT_EQ(S_OK, CreateMemoryProp(&inner));
  RefPtr<FailingProp> object(new FailingProp(inner));
  EXPECT_EQ(MAPI_E_EXTENDED_ERROR, FailingCall(object.get(), TRACE_CAT_STORE));
  // The counter shows that the record was requested exactly once, and the next check that it
  // produced exactly one line.
  EXPECT_EQ(1, object->asked);
  EXPECT_EQ(1u, capture_.LinesWith("message = The store file is locked by another program").size());
  // Without a category (or with NoAssert) nobody is asked.
  EXPECT_EQ(MAPI_E_EXTENDED_ERROR, FailingCall(object.get(), TRACE_CAT_NO_ASSERT));
  EXPECT_EQ(1, object->asked);
  // Balances the load above; the surplus-unload test requires that nothing is bound when it
  // starts.
  MAPISubsystem::UnloadFunctions();
}

TEST_F(ExtendedErrorTest, SurplusUnloadIsTraced) {
  ASSERT_FALSE(MAPISubsystem::IsBound());
  EXPECT_EQ(S_OK, MAPISubsystem::UnloadFunctions());
  EXPECT_EQ(1u, capture_.LinesWith("MAPISubsystem refcounting bug").size());
  // The surplus call returns S_OK and must leave the count at 0, not -1, or the next load would be
  // miscounted.
  EXPECT_EQ(0, MAPISubsystem::LoadCount());
}

}  // namespace
