// Property texts, their trace lines, and the host-process kind.
#include <gtest/gtest.h>

#include <string>

#include "mapi_utilities/mapi_logging.h"
#include "mapi_utilities/process_utils.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"

namespace {

// Checks the text forms of MAPI property values and tags, the trace lines that carry them, and the
// number given to a host process name. The text tests fill an SPropValue, convert it and compare
// the result as UTF-8; the converted text belongs to the caller and goes back through
// CoTaskMemFree. The trace test needs a started capture before it logs, and recreates the global
// tracer midway so that a changed level takes effect.
std::string ValueText(const SPropValue& value) {
  char16_t* text = nullptr;
  EXPECT_EQ(S_OK, PropValueToString(&value, &text));
  const std::string out = text != nullptr ? Utf16ToUtf8(text) : std::string("<none>");
  CoTaskMemFree(text);
  return out;
}

// The caller still has to fill the union member that matches the type in the tag's low 16 bits.
SPropValue Value(ULONG tag) {
  SPropValue value{};
  value.ulPropTag = tag;
  return value;
}

TEST(MapiLogging, ValueTextsByType) {
  char16_t a[] = u"a";
  char16_t b[] = u"b";
  char16_t* texts[] = {a, b};
  BYTE bytes[] = {0x01, 0xAB, 0x00};
  LONG longs[] = {1, -2};
  int16_t shorts[] = {7};
  GUID guid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  // The second entry is empty with a null pointer, so the multi-valued text has to show {NULL}
  // beside real bytes.
  SBinary binaries[] = {{3, bytes}, {0, nullptr}};
  // 2024-07-04 13:05:09 UTC
  const int64_t filetime = 133645719090000000LL;
  // A FILETIME holds the 64-bit tick count as two halves: the first cast keeps the low 32 bits,
  // the shift supplies the high ones.
  FILETIME times[] = {{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)}};
  char narrow[] = "plain";
  struct Case {
    SPropValue value;
    const char* text;
  };
  std::vector<Case> cases;
  // The struct is copied but not what it points to, so the arrays declared above must outlive the
  // loop that converts the cases.
  auto add = [&](ULONG tag, auto fill, const char* text) {
    SPropValue value = Value(tag);
    fill(value);
    cases.push_back({value, text});
  };
  add(PROP_TAG(PT_I2, 1), [](SPropValue& v) { v.Value.i = -3; }, "PT_I2(-3)");
  add(PROP_TAG(PT_LONG, 1), [](SPropValue& v) { v.Value.l = 42; }, "PT_LONG(42)");
  add(PROP_TAG(PT_DOUBLE, 1), [](SPropValue& v) { v.Value.dbl = 1.5; }, "PT_DOUBLE(1.500000)");
  add(PROP_TAG(PT_BOOLEAN, 1), [](SPropValue& v) { v.Value.b = 1; }, "PT_BOOLEAN(true)");
  add(PROP_TAG(PT_BOOLEAN, 1), [](SPropValue& v) { v.Value.b = 0; }, "PT_BOOLEAN(false)");
  add(PROP_TAG(PT_ERROR, 1), [](SPropValue& v) { v.Value.err = MakeHresult(0x8004010F); }, "PT_ERROR(8004010f)");
  add(PROP_TAG(PT_I8, 1), [](SPropValue& v) { v.Value.li.QuadPart = -5000000000LL; }, "PT_I8(-5000000000)");
  add(PROP_TAG(PT_STRING8, 1), [&](SPropValue& v) { v.Value.lpszA = narrow; }, "PT_STRING8(\"plain\")");
  add(PROP_TAG(PT_UNICODE, 0x37), [&](SPropValue& v) { v.Value.lpszW = a; }, "PT_UNICODE(\"a\")");
  add(PROP_TAG(PT_MV_UNICODE, 1), [&](SPropValue& v) { v.Value.MVszW = {2, texts}; }, "PT_MV_UNICODE(\"a\",\"b\")");
  add(PROP_TAG(PT_MV_UNICODE, 1), [&](SPropValue& v) { v.Value.MVszW = {0, texts}; }, "PT_MV_UNICODE()");
  add(PROP_TAG(PT_MV_LONG, 1), [&](SPropValue& v) { v.Value.MVl = {2, longs}; }, "PT_MV_LONG(1,-2)");
  add(PROP_TAG(PT_MV_I2, 1), [&](SPropValue& v) { v.Value.MVi = {1, shorts}; }, "PT_MV_I2(7)");
  add(PROP_TAG(PT_BINARY, 1), [&](SPropValue& v) { v.Value.bin = {3, bytes}; }, "PT_BINARY({01AB00})");
  // The pointer is valid here and the count is 0, so it is the count that selects {NULL}.
  add(PROP_TAG(PT_BINARY, 1), [&](SPropValue& v) { v.Value.bin = {0, bytes}; }, "PT_BINARY({NULL})");
  add(PROP_TAG(PT_MV_BINARY, 1), [&](SPropValue& v) { v.Value.MVbin = {2, binaries}; },
      "PT_MV_BINARY({01AB00},{NULL})");
  add(PROP_TAG(PT_CLSID, 1), [&](SPropValue& v) { v.Value.lpguid = &guid; },
      "PT_CLSID({01020304-0506-0708-090A-0B0C0D0E0F10})");
  add(PROP_TAG(PT_CLSID, 1), [](SPropValue& v) { v.Value.lpguid = nullptr; }, "<none>");  // no text
  // Numbers are not padded and the month comes first: 13:05:09 on 4 July becomes 13:5:9:0
  // 7/4/2024.
  add(PROP_TAG(PT_SYSTIME, 1), [&](SPropValue& v) { v.Value.ft = times[0]; }, "PT_SYSTIME(13:5:9:0 7/4/2024)");
  add(PROP_TAG(PT_MV_SYSTIME, 1), [&](SPropValue& v) { v.Value.MVft = {1, times}; },
      "PT_MV_SYSTIME((13:5:9:0 7/4/2024))");
  // For this type, which has no name of its own, the text shows the 64-bit union member, here 9.
  add(PROP_TAG(0x00FE, 1), [](SPropValue& v) { v.Value.li.QuadPart = 9; }, "PT_UNKNOWN(9)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, ValueText(c.value));
  }
  // Starting from a non-null pointer proves that the refused call itself resets the output to
  // null.
  char16_t* text = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(E_INVALIDARG, PropValueToString(nullptr, &text));
  EXPECT_EQ(nullptr, text);
}

TEST(MapiLogging, TagTextShowsTheIdOnly) {
  // The id is the tag's high 16 bits, so 0x8005001F gives 0x8005 and the type 0x001F does not
  // appear.
  for (const auto& [tag, text] : std::vector<std::pair<ULONG, std::string>>{
           {0x8005001F, "PROP_ID(0x8005)"}, {0x3001001F, "PROP_ID(0x3001)"}, {0x00010003, "PROP_ID(0x0001)"}}) {
    char16_t* out = nullptr;
    ASSERT_EQ(S_OK, PropTagToString(tag, &out));
    EXPECT_EQ(text, Utf16ToUtf8(out));
    CoTaskMemFree(out);
  }
  EXPECT_EQ(E_INVALIDARG, PropTagToString(1, nullptr));
}

TEST(MapiLogging, LinesOnlyAtTheMostVerboseStoreLevel) {
  TempFolder folder;
  SPropValue subject = Value(PROP_TAG(PT_UNICODE, 0x0037));
  subject.Value.lpszW = const_cast<char16_t*>(u"Hello");
  BYTE bytes[] = {0xDE, 0xAD};
  SBinary binary{2, bytes};
  {
    TraceCapture capture;
    ASSERT_TRUE(capture.Start(folder.path()));
    LogPropValue(&subject);
    LogBinaryPropValue(PROP_TAG(PT_BINARY, 0x0FFF), &binary);
    LogPropValue(nullptr);
    EXPECT_EQ(1u, capture.LinesWith("PROP_ID(0x0037)=PT_UNICODE(\"Hello\")").size());
    EXPECT_EQ(1u, capture.LinesWith("PROP_ID(0x0fff)={DEAD}").size());
  }
  {
    TraceCapture capture;
    ASSERT_TRUE(capture.Start(folder.path()));
    RegistryKey tracing;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser,
                                                 u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing", &tracing));
    ASSERT_EQ(ERROR_SUCCESS, tracing.SetDword(u"Level", 0x1F));  // everything but MV
    // The tracer is rebuilt after the level is stored, so the new one starts under 0x1F rather
    // than under the level the capture began with.
    DestroyGlobalTracer();
    ASSERT_EQ(S_OK, CreateGlobalTracer());
    // A text not used in the first block keeps lines already traced into the same folder from
    // being mistaken for this one.
    subject.Value.lpszW = const_cast<char16_t*>(u"Quiet");
    LogPropValue(&subject);
    EXPECT_TRUE(capture.LinesWith("Quiet").empty());
  }
}

// Two names share kind 2, and "Outlook" without its extension gives 0, so the full file name has
// to match.
TEST(ProcessKind, KnownNamesInOrderWithoutRegardToCase) {
  const std::vector<std::pair<const char16_t*, int>> cases = {
      {u"OUTLOOK.EXE", 1},      {u"outlook.exe", 1},          {u"BlackBerryAgent.exe", 3},
      {u"bbmgrw32.exe", 2},     {u"SMBbbmgrw32.exe", 2},      {u"calhelper.exe", 4},
      {u"DesktopMgr.exe", 5},   {u"MSIEXEC.EXE", 6},          {u"BlackBerryMailStoreSrvr.exe", 7},
      {u"Mivex.exe", 0},        {u"Outlook", 0},              {u"", 0}};
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    EXPECT_EQ(kind, ProcessKindOfName(name));
  }
  // This test program is none of them; the kept kind agrees.
  int detected = -1;
  ASSERT_EQ(S_OK, DetectProcessKind(&detected));
  EXPECT_EQ(0, detected);
  // Starting at -1, which is no expected kind, shows that the 0 was written by the call.
  int kept = -1;
  ASSERT_EQ(S_OK, GetProcessKind(&kept));
  EXPECT_EQ(0, kept);
  EXPECT_EQ(E_INVALIDARG, GetProcessKind(nullptr));
}

}  // namespace
