// A fresh store in a temporary folder, and small helpers over the interfaces.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mapi/local_store/local_objects.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/local_store/store_base.h"
#include "mapi/local_store/store_file.h"
#include "platform/code_page.h"

// Gives a test its own store in a folder named from the process id and the test's name, so test
// processes running side by side do not share a file. SetUp creates the store and opens its root
// folder. The helpers build and read objects through these two, and TearDown drops them before the
// folder is deleted.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("mapistore-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name left behind, so the store
    // starts empty.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "store.db").string();
    ASSERT_EQ(S_OK, OpenLocalMsgStore(path_.c_str(), MAPI_CREATE, store_.Receive()));
    ULONG type = 0;
    IUnknown* root = nullptr;
    // An entry id of length zero asks for the root folder. MAPI_MODIFY is needed because tests
    // create folders under it.
    ASSERT_EQ(S_OK, store_->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, &root));
    root_.Attach(static_cast<IMAPIFolder*>(root));
  }
  void TearDown() override {
    root_.Release();
    store_.Release();
    std::filesystem::remove_all(folder_);
  }

  RefPtr<IMAPIFolder> NewFolder(const char16_t* name) {
    IMAPIFolder* folder = nullptr;
    // EXPECT is used because ASSERT cannot return from a function that has a result. A failure is
    // recorded and the test goes on.
    EXPECT_EQ(S_OK, root_->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, 0, &folder));
    return RefPtr<IMAPIFolder>(folder);
  }

 public:
  static HRESULT SetUnicode(IMAPIProp* prop, ULONG tag, const std::u16string& text) {
    SPropValue value{};
    value.ulPropTag = tag;
    // The value points into the caller's text, which must live until the call returns.
    value.Value.lpszW = const_cast<char16_t*>(text.c_str());
    return HrSetOneProp(prop, &value);
  }
  static HRESULT SetLong(IMAPIProp* prop, ULONG tag, LONG number) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.l = number;
    return HrSetOneProp(prop, &value);
  }
  // A PT_LONG value, or -1 when it cannot be read.
  static LONG LongOf(IMAPIProp* prop, ULONG tag) {
    LPSPropValue value = nullptr;
    // A stored -1 looks the same as a failed read.
    if (FAILED(HrGetOneProp(prop, tag, &value))) return -1;
    const LONG result = value->Value.l;
    MAPIFreeBuffer(value);
    return result;
  }
  static std::string EntryId(IMAPIProp* prop) {
    LPSPropValue value = nullptr;
    if (FAILED(HrGetOneProp(prop, PR_ENTRYID, &value))) return std::string();
    // Entry ids are binary, so the length is passed explicitly and a zero byte does not end the
    // string.
    std::string bytes(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
    MAPIFreeBuffer(value);
    return bytes;
  }

 protected:
  RefPtr<IMessage> OpenMessage(const std::string& entry_id, ULONG flags) {
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK, store_->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                      reinterpret_cast<const ENTRYID*>(entry_id.data()), nullptr, flags, &type, &object));
    return RefPtr<IMessage>(static_cast<IMessage*>(object));
  }

  std::filesystem::path folder_;
  std::string path_;
  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> root_;
};

// A read-only base a test fills with its own objects: no named properties,
// no receive folder, every object its own owner.
class TestStoreBase : public StoreBase {
 public:
  int64_t OwnerOf(int64_t id) override { return id; }
  // S_FALSE passes a FAILED check, so an unknown name is a miss and not an error.
  HRESULT FindName(const NamedKey&, ULONG*) override { return S_FALSE; }
  HRESULT GetName(ULONG, NamedKey*) override { return MAPI_E_NOT_FOUND; }
  // Named property ids start at 0x8000, so one less means that no name exists yet.
  ULONG HighestNameId() const override { return 0x7FFF; }
  HRESULT DefaultReceiveFolder(int64_t*) override { return MAPI_E_NOT_FOUND; }
};
