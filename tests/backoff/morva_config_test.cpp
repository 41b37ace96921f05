/*
 * Checks what MorvaConfig returns for values stored in the registry. Timeouts are loaded once and
 * kept until ResetForTesting, so a test stores its values before the first Get and resets between
 * cases. The two switches follow later registry changes, so their tests rewrite one key step by
 * step. Values of the wrong type are treated differently: a timeout falls back to its default, the
 * throttling getter fails, and the contacts switch reads as off.
 */
#include "vorlix/http/morva_config.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "backoff_support.h"
#include "platform/registry.h"
#include "support/temp_folder.h"
#include "support/temp_settings.h"
#include "support/trace_capture.h"

namespace {

constexpr char16_t kOther[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\Other";
constexpr char16_t kContactsSync[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\ContactsSync";

using Write = std::function<DWORD(RegistryKey&)>;

// Can be called repeatedly on one path: values written by earlier calls stay unless the new write
// replaces or deletes them. A failed ASSERT leaves only this helper, not the calling test.
void Store(const char16_t* path, const Write& write) {
  RegistryKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, path, &key));
  ASSERT_EQ(ERROR_SUCCESS, write(key));
}

// Fields start at -1 because 0 is a valid loaded timeout; a field the getter missed would then
// show up.
struct Timeouts {
  int32_t resolve = -1, connect = -1, send = -1, small_send = -1, small_send_size = -1, receive = -1,
          receive_headers = -1;
  HRESULT Get() {
    return MorvaConfig::GetWinHttpTimeouts(&resolve, &connect, &send, &small_send, &small_send_size, &receive,
                                           &receive_headers);
  }
  // Keeps the order of the getter's parameters, so the expected arrays read: resolve, connect,
  // send, small send, small send size, receive, receive headers.
  std::array<int32_t, 7> values() const {
    return {resolve, connect, send, small_send, small_send_size, receive, receive_headers};
  }
};

class MorvaConfigTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    TempSettingsTest::SetUp();
    // The loaded timeouts outlive a test. Without this reset the first Get would return what an
    // earlier test had loaded.
    MorvaConfig::ResetForTesting();
  }
  void TearDown() override {
    MorvaConfig::ResetForTesting();
    TempSettingsTest::TearDown();
  }
};

TEST_F(MorvaConfigTest, DefaultsWithoutSettings) {
  Timeouts t;
  ASSERT_EQ(S_OK, t.Get());
  // Milliseconds, except the fifth number, which is a size in bytes: 60000 is one minute and
  // 900000 is fifteen.
  EXPECT_EQ((std::array<int32_t, 7>{60000, 90000, 900000, 70000, 16384, 900000, 70000}), t.values());
}

TEST_F(MorvaConfigTest, StoredSecondsBecomeMillisecondsAndLaterChangesAreIgnored) {
  // Covers the accepted forms in one load. The four bytes {7, 0, 0, 0} are a little-endian 7 and
  // become 7000 ms, a stored 0 is kept and does not mean "use the default", and the size of 4096
  // is not multiplied by 1000.
  Store(kOther, [](RegistryKey& key) {
    DWORD error = key.SetDword(u"ConnectTimeoutSeconds", 5);
    if (error == ERROR_SUCCESS) error = key.SetDword(u"ReceiveHeadersTimeoutSeconds", 0);
    if (error == ERROR_SUCCESS) error = key.SetBinary(u"ResolveTimeoutSeconds", {7, 0, 0, 0});
    if (error == ERROR_SUCCESS) error = key.SetDword(u"SmallSendSizeBytes", 4096);
    return error;
  });
  Timeouts first;
  ASSERT_EQ(S_OK, first.Get());
  EXPECT_EQ((std::array<int32_t, 7>{7000, 5000, 900000, 70000, 4096, 900000, 0}), first.values());

  // The second Get must still report 5000 for connect, not 9000, since the registry is not read
  // again after the first load.
  Store(kOther, [](RegistryKey& key) { return key.SetDword(u"ConnectTimeoutSeconds", 9); });
  Timeouts second;
  ASSERT_EQ(S_OK, second.Get());
  EXPECT_EQ(first.values(), second.values());
}

TEST_F(MorvaConfigTest, TimeoutsPastTheInt32RangeAreClamped) {
  // 2147483 x 1000 = 2147483000 still fits below the int32 maximum of 2147483647. One second more
  // gives 2147484000, which does not, and the largest DWORD must not wrap round either.
  const struct {
    DWORD seconds;
    int32_t milliseconds;
  } cases[] = {{2147483, 2147483000}, {2147484, 2147483647}, {4294967295u, 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    // Needed in every round; otherwise the result of the first case would be returned for the
    // others.
    MorvaConfig::ResetForTesting();
    Store(kOther, [&c](RegistryKey& key) { return key.SetDword(u"SendTimeoutSeconds", c.seconds); });
    Timeouts t;
    ASSERT_EQ(S_OK, t.Get());
    EXPECT_EQ(c.milliseconds, t.send);
  }
}

TEST_F(MorvaConfigTest, NullOutClearsTheOthersAndFails) {
  int32_t a = 1, b = 1, c = 1, d = 1, e = 1, f = 1;
  EXPECT_EQ(E_INVALIDARG, MorvaConfig::GetWinHttpTimeouts(&a, &b, &c, &d, &e, &f, nullptr));
  // All six started at 1, so the call must have cleared the valid outputs although the last
  // pointer was null.
  EXPECT_EQ(0, a + b + c + d + e + f);
  EXPECT_EQ(E_INVALIDARG, MorvaConfig::GetHttpThrottlingEnabled(nullptr));
  EXPECT_EQ(E_INVALIDARG, MorvaConfig::LoadTimeout(u"ConnectTimeoutSeconds", nullptr));
  // LoadTimeout leaves its output alone when the name is null, unlike GetWinHttpTimeouts, which
  // clears the outputs it was given.
  int32_t kept = 5;
  EXPECT_EQ(E_INVALIDARG, MorvaConfig::LoadTimeout(nullptr, &kept));
  EXPECT_EQ(5, kept);
}

TEST_F(MorvaConfigTest, ConcurrentFirstCallsAllSeeTheLoadedValues) {
  TaskWatchdog watchdog(std::chrono::seconds(60));
  Store(kOther, [](RegistryKey& key) { return key.SetDword(u"ConnectTimeoutSeconds", 5); });
  std::vector<std::thread> threads;
  // Sized before the threads start, so the references they capture stay valid, and each thread
  // writes to its own element.
  std::vector<Timeouts> seen(8);
  for (Timeouts& t : seen) {
    threads.emplace_back([&t] { EXPECT_EQ(S_OK, t.Get()); });
  }
  // Joining first makes it correct to read the results without a lock.
  for (std::thread& thread : threads) thread.join();
  for (const Timeouts& t : seen) EXPECT_EQ(5000, t.connect);
}

TEST_F(MorvaConfigTest, ThrottlingSwitchIsReadOnEveryCall) {
  // Starts false so that the default of true must come from the call.
  bool enabled = false;
  ASSERT_EQ(S_OK, MorvaConfig::GetHttpThrottlingEnabled(&enabled));
  EXPECT_TRUE(enabled);  // absent: on
  Store(kOther, [](RegistryKey& key) { return key.SetDword(u"HttpThrottlingEnabled", 0); });
  ASSERT_EQ(S_OK, MorvaConfig::GetHttpThrottlingEnabled(&enabled));
  EXPECT_FALSE(enabled);
  Store(kOther, [](RegistryKey& key) { return key.DeleteValue(u"HttpThrottlingEnabled"); });
  ASSERT_EQ(S_OK, MorvaConfig::GetHttpThrottlingEnabled(&enabled));
  EXPECT_FALSE(enabled);  // absent again: the last value seen stays
  // The bytes are a little-endian 512. The switch tests the whole number against zero, not just
  // its first byte and not for equality with 1.
  Store(kOther, [](RegistryKey& key) { return key.SetBinary(u"HttpThrottlingEnabled", {0, 2, 0, 0}); });
  ASSERT_EQ(S_OK, MorvaConfig::GetHttpThrottlingEnabled(&enabled));
  EXPECT_TRUE(enabled);
}

TEST_F(MorvaConfigTest, ThrottlingSwitchOfAnotherTypeFailsTheCall) {
  // Text is refused even when it spells a number, and so is binary data of five bytes, one more
  // than a DWORD holds.
  const std::vector<Write> writes = {
      [](RegistryKey& key) { return key.SetString(u"HttpThrottlingEnabled", u"1"); },
      [](RegistryKey& key) { return key.SetBinary(u"HttpThrottlingEnabled", {1, 0, 0, 0, 0}); },
  };
  for (const Write& write : writes) {
    Store(kOther, write);
    bool enabled = true;
    // The code wraps Win32 error 1630, a data type mismatch. The output is set to false even
    // though it came in as true.
    EXPECT_EQ(MakeHresult(0x8007065E), MorvaConfig::GetHttpThrottlingEnabled(&enabled));
    EXPECT_FALSE(enabled);
  }
}

TEST_F(MorvaConfigTest, LegacyContactsSwitch) {
  EXPECT_FALSE(MorvaConfig::IsLegacyContactsAPIEnabled());  // key absent
  // The rows run in order on one key, so the last one deletes the text left by the row before it.
  // This getter returns a plain bool, so text and a missing value both look like "off".
  const struct {
    Write write;
    bool expected;
  } cases[] = {
      {[](RegistryKey& key) { return key.SetDword(u"UseLegacyContactsAPI", 0); }, false},
      {[](RegistryKey& key) { return key.SetDword(u"UseLegacyContactsAPI", 1); }, true},
      {[](RegistryKey& key) { return key.SetBinary(u"UseLegacyContactsAPI", {1, 0, 0, 0}); }, true},
      {[](RegistryKey& key) { return key.SetString(u"UseLegacyContactsAPI", u"1"); }, false},
      {[](RegistryKey& key) { return key.DeleteValue(u"UseLegacyContactsAPI"); }, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Store(kContactsSync, cases[i].write);
    EXPECT_EQ(cases[i].expected, MorvaConfig::IsLegacyContactsAPIEnabled());
  }
}

TEST(MorvaConfigTraceTest, LoadedAndUnreadableValuesAreTraced) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  // This test is outside the fixture and resets by itself here and at its end. With values already
  // loaded, Get would not read the registry and the expected lines would not be written.
  MorvaConfig::ResetForTesting();
  Store(kOther, [](RegistryKey& key) {
    DWORD error = key.SetDword(u"ConnectTimeoutSeconds", 5);
    if (error == ERROR_SUCCESS) error = key.SetString(u"SendTimeoutSeconds", u"30");
    if (error == ERROR_SUCCESS) error = key.SetString(u"SmallSendSizeBytes", u"30");
    return error;
  });
  Store(kContactsSync, [](RegistryKey& key) { return key.SetString(u"UseLegacyContactsAPI", u"1"); });
  Timeouts t;
  // Unreadable values do not fail the call; they are traced and replaced by their defaults, as the
  // next two checks show.
  ASSERT_EQ(S_OK, t.Get());
  EXPECT_EQ(900000, t.send);
  EXPECT_EQ(16384, t.small_send_size);
  EXPECT_EQ(1u, trace.LinesWith("Loaded value 'ConnectTimeoutSeconds' from the registry, setting to 5000 ms.").size());
  const auto send_lines = trace.LinesWith(
      "Failed to load value 'SendTimeoutSeconds' from key 'HKCU\\Software\\Vorlix\\Vorlix Calvane Migration\\Other' "
      "with error 0x8007065e, using default value (900000 ms).");
  ASSERT_EQ(1u, send_lines.size());
  EXPECT_NE(std::string::npos, send_lines[0].find(" W:Sync "));
  // The size has the same message as the timeouts but with "bytes" as its unit.
  EXPECT_EQ(1u, trace.LinesWith("Failed to load value 'SmallSendSizeBytes' from key "
                                "'HKCU\\Software\\Vorlix\\Vorlix Calvane Migration\\Other' with error 0x8007065e, "
                                "using default value (16384 bytes).")
                    .size());
  EXPECT_FALSE(MorvaConfig::IsLegacyContactsAPIEnabled());
  const auto contacts_lines = trace.LinesWith(
      "SHRegGetValueW (Software\\Vorlix\\Vorlix Calvane Migration\\ContactsSync:UseLegacyContactsAPI) failed with "
      "0x8007065e");
  ASSERT_EQ(1u, contacts_lines.size());
  // The contacts switch is traced under another tag than the timeouts, Store and not Sync.
  EXPECT_NE(std::string::npos, contacts_lines[0].find(" W:Store "));
  MorvaConfig::ResetForTesting();
}

}  // namespace
