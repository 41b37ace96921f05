// A fixture of the tests over one local store of the bound message-store
// library: the store, its root folder and the calendar's named property
// tags of the store.
#pragma once

#include <string>
#include <utility>

#include "../mapiprops/mapiprops_support.h"
#include "mapi_utilities/mapi_defines.h"

namespace mapiprops {

class CalendarStoreTest : public BoundTest {
 protected:
  // The store is made in the test's folder under that file name.
  explicit CalendarStoreTest(std::string store_name) : store_name_(std::move(store_name)) {}

  void SetUp() override {
    BoundTest::SetUp();
    store_ = NewStore(store_name_);
    root_ = RootOf(store_.get());
    ASSERT_EQ(S_OK, CalendarNamedPropTags::CreateInstance(store_.get(), tags_.Receive()));
  }
  void TearDown() override {
    tags_.Release();
    root_.Release();
    store_.Release();
    BoundTest::TearDown();
  }

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> root_;
  RefPtr<CalendarNamedPropTags> tags_;

 private:
  std::string store_name_;
};

}  // namespace mapiprops
