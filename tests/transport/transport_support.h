// A test's own settings store, trace file and fake cloud service, and one
// call of the HTTP client with its outcome gathered.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.h"
#include "hardening/task_watchdog.h"
#include "support/closed_port.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/task_memory.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/holders.h"
#include "utilities/stream_helpers.h"
#include "vorlix/http/http_client.h"
#include "vorlix/http/morva_config.h"
#include "vorlix/http/network_config.h"
#include "vorlix/http/proxy_detector.h"

// Runs one HTTP request for a test and copies its result, response headers and body into plain
// values, inside a fixture that keeps process-wide client state from leaking between tests.
// Execute turns a string body into a stream and hands it to ExecuteWithStream, which makes the
// call. The fixture points the machine settings at a file in its own folder before a test and
// undoes this afterwards. Proxy values should be set after SetUp, because writing one for the
// machine needs the path chosen there.
struct HttpOutcome {
  HRESULT hr = E_FAIL;
  uint32_t status = 0;
  std::string headers;
  std::string body;
  bool throttling_event = false;
};

// The request's body is the stream as given (null: none).
inline HttpOutcome ExecuteWithStream(WinHttp& client, const std::string& url, const char16_t* verb,
                                     const char16_t* headers, MemoryStream* request_body) {
  HttpOutcome outcome;
  char16_t* response_headers = nullptr;
  RefPtr<MemoryStream> response_body;
  const std::u16string wide_url = Utf8ToUtf16(url);
  outcome.hr = client.ExecuteHttpRequestIStreamResponse(wide_url.c_str(), verb, headers, request_body, false, true,
                                                        nullptr, &outcome.status, &response_headers,
                                                        response_body.Receive(), &outcome.throttling_event);
  // The header block comes back as task memory that this function must free, so it is copied to
  // UTF-8 first. A null pointer leaves the headers empty.
  if (response_headers != nullptr) {
    outcome.headers = Utf16ToUtf8(response_headers);
    CoTaskMemFree(response_headers);
  }
  if (response_body) {
    // The string is sized for the whole stream, which is rewound so that reading starts at byte 0,
    // then cut to the count really read: a size of 10 with 7 bytes read gives a body of 7.
    outcome.body.resize(response_body->GetSize());
    uint32_t read = 0;
    response_body->Seek(0, STREAM_SEEK_SET, nullptr);
    response_body->Read(outcome.body.data(), static_cast<uint32_t>(outcome.body.size()), &read);
    outcome.body.resize(read);
  }
  return outcome;
}

inline HttpOutcome Execute(WinHttp& client, const std::string& url, const char16_t* verb = u"GET",
                           const char16_t* headers = nullptr, const std::string* body = nullptr) {
  RefPtr<MemoryStream> request_body;
  // A null body sends no stream at all, while an empty string still goes through stream creation
  // with a size of 0.
  if (body != nullptr) {
    // EXPECT is used because ASSERT can't return from a function with a non-void result.
    EXPECT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(body->data()),
                                       static_cast<uint32_t>(body->size()), request_body.Receive()));
  }
  return ExecuteWithStream(client, url, verb, headers, request_body.get());
}

class TransportTest : public testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here leaves SetUp at once and the test body is skipped, but TearDown still
    // runs.
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(trace_.Start(folder_.path()));
    machine_file_ = folder_.path() + "/machine/registry";
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, machine_file_);
    MorvaConfig::ResetForTesting();
    NetworkConfig::Clear();
    WinHttp::SetCaFileForTesting("");
    WinHttp::SetMaxBodyBytesForTesting(0);
  }
  void TearDown() override {
    NetworkConfig::Clear();
    WinHttp::SetCaFileForTesting("");
    WinHttp::SetMaxBodyBytesForTesting(0);
    MorvaConfig::ResetForTesting();
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
    trace_.Stop();
  }

  // A value of the user's (or, with machine, the machine's) proxy key.
  void SetProxyString(bool machine, const char16_t* name, const std::string& value) {
    WithRoot(machine, [&](RegistryKey& key) { return key.SetString(name, Utf8ToUtf16(value)); });
  }
  void SetProxyDword(bool machine, const char16_t* name, DWORD value) {
    WithRoot(machine, [&](RegistryKey& key) { return key.SetDword(name, value); });
  }
  void SetOtherDword(const char16_t* name, DWORD value) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser,
                                                 u"Software\\Vorlix\\Vorlix Calvane Migration\\Other", &key));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDword(name, value));
  }

  // Counts matching lines, so a line that holds the text twice adds one.
  size_t TraceCount(const std::string& text) const { return trace_.LinesWith(text).size(); }

  // Declared first, so it is destroyed last and outlives the folder and the trace.
  TaskWatchdog watchdog_{std::chrono::seconds(60)};
  TempFolder folder_;
  TraceCapture trace_;
  std::string machine_file_;

 private:
  // The machine root is read-only to the program: its file is written as a
  // user root for the moment of the change.
  template <typename Change>
  void WithRoot(bool machine, Change change) {
    std::string user_file;
    ASSERT_EQ(S_OK, GetRegistryFilePath(RegistryRoot::kCurrentUser, &user_file));
    if (machine) SetRegistryFileForTesting(RegistryRoot::kCurrentUser, machine_file_);
    RegistryKey key;
    const DWORD created = RegistryKey::Create(RegistryRoot::kCurrentUser, kProxyRegistryKey, &key);
    // The change runs only on a key that was opened; otherwise the error from Create is carried to
    // the final check.
    const DWORD changed = created == ERROR_SUCCESS ? change(key) : created;
    // The user's path is put back before the result is asserted, since a failing ASSERT returns
    // early and would leave the user root on the machine's file.
    if (machine) SetRegistryFileForTesting(RegistryRoot::kCurrentUser, user_file);
    ASSERT_EQ(ERROR_SUCCESS, changed);
  }
};
