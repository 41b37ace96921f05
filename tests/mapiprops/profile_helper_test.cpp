// The profile helpers over the profile database of the bound library.
#include <cstring>
#include <string>
#include <vector>

#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/profile_helper.h"
#include "mapiprops_support.h"
#include "utilities/core/co_task_mem_string.h"

namespace mapiprops {
namespace {

// The version as raw bytes. The tests below show it taking precedence over the long value when it
// holds the full eight bytes.
constexpr ULONG kServerFullVersion = PROP_TAG(PT_BINARY, 0x663B);
constexpr ULONG kServerVersion = PROP_TAG(PT_LONG, 0x661B);

class ProfileHelperTest : public BoundTest {
 protected:
  // The table holds this entry point under another type, so it is cast to its signature before the
  // call. EXPECT only records a failure: the test goes on with raw as the call left it, which is
  // null if nothing was written.
  RefPtr<IProfAdmin> Admin() {
    void* raw = nullptr;
    EXPECT_EQ(S_OK, reinterpret_cast<HRESULT (*)(ULONG, void**)>(Mapi().MAPIAdminProfiles)(0, &raw));
    return RefPtr<IProfAdmin>(static_cast<IProfAdmin*>(raw));
  }

  // A profile whose global section holds what a server of that version
  // records at logon (either value may be left out).
  void MakeProfile(const char* name, const std::vector<BYTE>& full, LONG legacy) {
    // An ASSERT that fails in here returns from this helper only. The calling test carries on with
    // a profile that may be missing or half filled.
    RefPtr<IProfAdmin> admin = Admin();
    ASSERT_EQ(S_OK, admin->CreateProfile(name, nullptr, 0, 0));
    RefPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, admin->AdminServices(name, nullptr, 0, 0, services.Receive()));
    RefPtr<IProfSect> section;
    ASSERT_EQ(S_OK, services->OpenProfileSection(reinterpret_cast<const GUID*>(kGlobalProfileSection), nullptr,
                                                 MAPI_MODIFY, section.Receive()));
    // An empty vector leaves the property absent instead of writing a value of zero bytes. In the
    // same way a legacy value of 0 cannot be stored through this helper.
    if (!full.empty()) {
      SPropValue value{};
      value.ulPropTag = kServerFullVersion;
      // The value borrows the vector's memory, so full has to outlive the HrSetOneProp call. The
      // cast is needed because the byte pointer in SBinary is not const.
      value.Value.bin = SBinary{static_cast<ULONG>(full.size()), const_cast<BYTE*>(full.data())};
      ASSERT_EQ(S_OK, Mapi().HrSetOneProp(section.get(), &value));
    }
    if (legacy != 0) {
      SPropValue value{};
      value.ulPropTag = kServerVersion;
      value.Value.l = legacy;
      ASSERT_EQ(S_OK, Mapi().HrSetOneProp(section.get(), &value));
    }
  }

  // Takes over the strings the helper allocated: each name is copied into out first and then freed
  // with delete[].
  std::vector<std::string> Names() {
    DynamicArray<char*> names;
    EXPECT_EQ(S_OK, ProfileHelper::GetProfileNames(&names));
    std::vector<std::string> out;
    for (char* name : names) {
      out.emplace_back(name);
      delete[] name;
    }
    return out;
  }

  // A null result is turned into an empty text, because a std::u16string must not be built from a
  // null pointer.
  std::u16string VersionText(const char16_t* name) {
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, ProfileHelper::GetExchangeServerVersionString(name, &text));
    return text.get() != nullptr ? std::u16string(text.get()) : std::u16string();
  }
};

TEST_F(ProfileHelperTest, ListsProfileNamesInTheAnsiCodePage) {
  // Holds only while the fixture starts with a profile database without profiles. The exact list
  // compared below depends on it too.
  EXPECT_TRUE(Names().empty());
  RefPtr<IProfAdmin> admin = Admin();
  ASSERT_EQ(S_OK, admin->CreateProfile("Lab Exchange", nullptr, 0, 0));
  ASSERT_EQ(S_OK, admin->CreateProfile(u"Zweite \u00E9", nullptr, 0, MAPI_UNICODE));
  // The name created as UTF-16 comes back as a single byte: U+00E9 is E9 in the ANSI code page,
  // while UTF-8 would have given the two bytes C3 A9.
  EXPECT_EQ((std::vector<std::string>{"Lab Exchange", "Zweite \xE9"}), Names());
  // Entries already in the list stay; new ones are appended.
  DynamicArray<char*> names;
  // Allocated with new[] because the loop at the end frees this entry and the two appended by the
  // helper alike with delete[].
  char* kept = new char[2]{'x', 0};
  ASSERT_EQ(S_OK, names.Append(kept));
  ASSERT_EQ(S_OK, ProfileHelper::GetProfileNames(&names));
  EXPECT_EQ(3u, names.GetCount());
  for (char* name : names) delete[] name;
  EXPECT_EQ(E_INVALIDARG, ProfileHelper::GetProfileNames(nullptr));
}

TEST_F(ProfileHelperTest, DeletesByNameAndAMissingProfileIsNoFailure) {
  RefPtr<IProfAdmin> admin = Admin();
  // Created under its narrow name and deleted under its UTF-16 name, so the deletion below works
  // only if both forms lead to the same profile.
  ASSERT_EQ(S_OK, admin->CreateProfile("Temp \xE9", nullptr, 0, 0));
  ASSERT_EQ(S_OK, admin->CreateProfile("Stays", nullptr, 0, 0));
  EXPECT_EQ(S_OK, ProfileHelper::DeleteProfile(u"Temp \u00E9"));
  EXPECT_EQ(std::vector<std::string>{"Stays"}, Names());
  EXPECT_EQ(S_OK, ProfileHelper::DeleteProfile(u"Temp \u00E9"));
  EXPECT_EQ(S_OK, ProfileHelper::DeleteProfile(u"Never there"));
  EXPECT_EQ(E_INVALIDARG, ProfileHelper::DeleteProfile(u""));
  EXPECT_EQ(E_INVALIDARG, ProfileHelper::DeleteProfile(nullptr));
}

TEST_F(ProfileHelperTest, ServerVersionTexts) {
  // 15.1.2507.6 as four little-endian 16-bit parts.
  MakeProfile("Full", {0x0F, 0x00, 0x01, 0x00, 0xCB, 0x09, 0x06, 0x00}, 0x0ABC);
  // The fourth 16-bit part is missing, so the binary value does not count as a version and the
  // legacy long is used in its place.
  MakeProfile("Six bytes", {0x0F, 0x00, 0x01, 0x00, 0xCB, 0x09}, 0x0ABC);
  MakeProfile("Nothing", {}, 0);
  BYTE full[8];
  // Starting at 7 lets the 0 expected below show that the call writes legacy even when the full
  // version was found.
  ULONG legacy = 7;
  ASSERT_EQ(S_OK, ProfileHelper::GetExchangeServerVersion(u"Full", full, &legacy));
  const BYTE expected[8] = {0x0F, 0x00, 0x01, 0x00, 0xCB, 0x09, 0x06, 0x00};
  EXPECT_EQ(0, std::memcmp(expected, full, 8));
  EXPECT_EQ(0u, legacy);
  // Each part is read low byte first: 0F 00 is 15, 01 00 is 1, CB 09 is 0x09CB or 2507, and 06 00
  // is 6.
  EXPECT_EQ(u"Full = 15.1.2507.6", VersionText(u"Full"));

  ASSERT_EQ(S_OK, ProfileHelper::GetExchangeServerVersion(u"Six bytes", full, &legacy));
  EXPECT_EQ(0x0ABCu, legacy);
  // The legacy number is printed in lower-case hexadecimal without prefix or leading zero, so
  // 0x0ABC reads "abc".
  EXPECT_EQ(u"Legacy = abc", VersionText(u"Six bytes"));

  ASSERT_EQ(S_OK, ProfileHelper::GetExchangeServerVersion(u"Nothing", full, &legacy));
  EXPECT_EQ(0u, legacy);
  EXPECT_EQ(u"Unknown", VersionText(u"Nothing"));
  // A profile that does not exist fails the read and reads "Unknown".
  EXPECT_EQ(MAPI_E_NOT_FOUND, ProfileHelper::GetExchangeServerVersion(u"Missing", full, &legacy));
  // VersionText also expects S_OK, so the text form succeeds here although the read underneath it
  // fails.
  EXPECT_EQ(u"Unknown", VersionText(u"Missing"));
  EXPECT_EQ(E_INVALIDARG, ProfileHelper::GetExchangeServerVersion(u"Full", nullptr, &legacy));
  EXPECT_EQ(E_INVALIDARG, ProfileHelper::GetExchangeServerVersion(u"", full, &legacy));
}

class UnboundProfileHelperTest : public BoundTest {
 protected:
  // Replaces BoundTest::SetUp without calling it. Only PrepareFolder runs, and the test below
  // relies on no library being bound at that point.
  void SetUp() override { PrepareFolder(); }
};

TEST_F(UnboundProfileHelperTest, EveryCallBeforeBindingIsInvalidState) {
  DynamicArray<char*> names;
  BYTE full[8];
  ULONG legacy = 0;
  EXPECT_EQ(HR_INVALID_STATE, ProfileHelper::DeleteProfile(u"Any"));
  EXPECT_EQ(HR_INVALID_STATE, ProfileHelper::GetProfileNames(&names));
  EXPECT_EQ(HR_INVALID_STATE, ProfileHelper::GetExchangeServerVersion(u"Any", full, &legacy));
  EXPECT_EQ(0u, names.GetCount());
  CoTaskMemStringW text;
  // The text form turns the invalid state into S_OK with "Unknown", just as it does for a missing
  // profile, so its callers cannot tell the two apart.
  EXPECT_EQ(S_OK, ProfileHelper::GetExchangeServerVersionString(u"Any", &text));
  EXPECT_EQ(std::u16string(u"Unknown"), text.get());
}

}  // namespace
}  // namespace mapiprops
