// What a failed read leaves in the trace file: the reason and the document
// (a bounded excerpt of it, nothing of an input that holds secrets).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mapping_test_types.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "utilities/core/tracer.h"
#include "utilities/json_parser.h"
#include "utilities/xml_parser.h"
#include "utilities/xml_results.h"

namespace {

using namespace mapping_test;

// A tracer writing every level and category under a temporary folder.
class MappingTraceTest : public testing::Test {
 protected:
  // The registry file is redirected before the first key is created, so the settings land in the
  // temporary folder. The tracer is created last, when its folder, level and categories are all in
  // place.
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/mapping-trace-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, root_ + "/registry");
    RegistryKey product;
    ASSERT_EQ(ERROR_SUCCESS,
              RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &product));
    ASSERT_EQ(ERROR_SUCCESS, product.SetString(u"LogFolder", Utf8ToUtf16(root_ + "/logs")));
    RegistryKey tracing;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser,
                                                 u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing", &tracing));
    ASSERT_EQ(ERROR_SUCCESS, tracing.SetDword(u"Level", 0xFF));
    ASSERT_EQ(ERROR_SUCCESS, tracing.SetDword(u"Categories", 0xFFFFFFFF));
    ASSERT_EQ(S_OK, CreateGlobalTracer());
  }
  // Trace() may already have destroyed the tracer, hence the test for null. The folder goes last,
  // since the log files and the registry file lie in it.
  void TearDown() override {
    if (GetGlobalTracer() != nullptr) DestroyGlobalTracer();
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
    std::filesystem::remove_all(root_);
  }
  // Everything traced so far.
  std::string Trace() {
    // Tracing ends before the files are read, so a test calls this once, after its last read.
    // Later reads would leave nothing here.
    DestroyGlobalTracer();
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/logs")) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. Other entries below the log folder are passed over.
      if (entry.path().filename().string().rfind("Trace-", 0) != 0) continue;
      std::ostringstream content;
      content << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      all += content.str();
    }
    return all;
  }

  std::string root_;
};

// The first recurrence entry is valid and the 5 after it is not, so the read fails in the mapping
// and not in the JSON syntax. The document is short enough to appear whole in the trace.
TEST_F(MappingTraceTest, FailedJsonReadTracesReasonAndDocument) {
  const std::string json = R"({"recurrence": ["RRULE:FREQ=DAILY", 5], "id": "traced-document"})";
  RefPtr<MemoryStream> stream = StreamOf(json);
  CalendarEntry* parsed = nullptr;
  ASSERT_EQ(E_INVALIDARG, JsonParser::ParseObjectFromJson(stream.get(), &parsed));
  const std::string trace = Trace();
  EXPECT_NE(std::string::npos, trace.find("Invalid json value for 'recurrence'. String array propertyexpected."))
      << trace;
  EXPECT_NE(std::string::npos, trace.find("Unable to parse given json")) << trace;
  EXPECT_NE(std::string::npos, trace.find(json)) << trace;
}

// A long document is traced as a bounded excerpt.
TEST_F(MappingTraceTest, FailedJsonReadTracesABoundedExcerpt) {
  const std::string head = R"({"id": "excerpt-head", "recurrence": [)";
  std::string long_json = head;
  while (long_json.size() < 600) long_json += R"("RRULE:FREQ=DAILY", )";
  // The head has 38 bytes and each added string 20, so the loop stops at 618 bytes and this tail
  // brings the document to 658. The bad value stands behind all the padding, and the summary after
  // it must stay out of the trace.
  long_json += R"(5], "summary": "tail-after-the-excerpt"})";
  RefPtr<MemoryStream> stream = StreamOf(long_json);
  CalendarEntry* parsed = nullptr;
  ASSERT_EQ(E_INVALIDARG, JsonParser::ParseObjectFromJson(stream.get(), &parsed));
  const std::string trace = Trace();
  // Together these two checks fix the length of the excerpt exactly: the first kTraceExcerptBytes
  // bytes are there, and the same text with one more byte is not.
  EXPECT_NE(std::string::npos, trace.find(long_json.substr(0, JsonParser::kTraceExcerptBytes))) << trace;
  EXPECT_EQ(std::string::npos, trace.find(long_json.substr(0, JsonParser::kTraceExcerptBytes + 1))) << trace;
  EXPECT_EQ(std::string::npos, trace.find("tail-after-the-excerpt")) << trace;
  // The trace still gives the size of the whole document, here "(658 bytes)".
  EXPECT_NE(std::string::npos, trace.find("(" + std::to_string(long_json.size()) + " bytes)")) << trace;
}

// An input marked secret is traced not at all, neither from the document nor
// from the parser's message; where the text broke still is.
TEST_F(MappingTraceTest, FailedSecretJsonReadTracesNoContent) {
  CalendarEntry* parsed = nullptr;
  RefPtr<MemoryStream> stream;
  struct Case {
    const char* name;
    std::string json;
  };
  // The two inputs fail at different stages. In the first, 12x is not valid JSON, so the reader
  // itself stops and its message could quote the text; the second is well formed and fails only
  // when 5 is mapped to a string.
  const Case secret_cases[] = {
      {"syntax", R"({"id": "secret-value-1", "recurrence": [12x]})"},
      {"type", R"({"id": "secret-value-2", "recurrence": ["RRULE:FREQ=DAILY", 5]})"},
  };
  for (const Case& c : secret_cases) {
    stream = StreamOf(c.json);
    ASSERT_TRUE(FAILED(JsonParser::ParseSecretObjectFromJson(stream.get(), &parsed))) << c.name;
    EXPECT_EQ(nullptr, parsed);
  }
  // Both reads have gone into the same trace, so each check below covers the two cases at once.
  const std::string trace = Trace();
  EXPECT_EQ(std::string::npos, trace.find("secret-value")) << trace;
  EXPECT_EQ(std::string::npos, trace.find("12x")) << trace;
  // The search text ends before the column number, so only the line is fixed.
  EXPECT_NE(std::string::npos, trace.find("JSON Reader Parse failed: Line 1, Column ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("the input holds secrets and is not traced")) << trace;
}

TEST_F(MappingTraceTest, IllegalXmlCharacterTracesItsPlace) {
  const std::string xml = std::string("<contact xmlns=\"urn:test:contacts\">\n<name>ab\x01") + "</name></contact>";
  RefPtr<MemoryStream> stream = StreamOf(xml);
  Contact* parsed = nullptr;
  ASSERT_EQ(WC_E_XMLCHARACTER, XmlParser::ParseObjectFromXml(stream.get(), &parsed));
  const std::string trace = Trace();
  EXPECT_NE(std::string::npos,
            trace.find("An illegal character was found in the xml content being parsed on line: 2 position:"))
      << trace;
  EXPECT_NE(std::string::npos, trace.find("Unable to parse given xml")) << trace;
  EXPECT_NE(std::string::npos, trace.find("<name>ab")) << trace;
}

}  // namespace
