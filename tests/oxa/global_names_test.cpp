// The tundrel_user classes live in the global namespace (Session,
// ContactField, ...). A header of the system outside gen_files/ that
// declared a global class of one of those names would clash with them
// silently in any program that links both, so none may.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "oxa_test_util.h"

namespace {

namespace fs = std::filesystem;

// The global class names of tundrel_user.protodevel (nested names joined by
// '_').
std::set<std::string> TundrelClassNames() {
  std::set<std::string> names;
  const auto* file = vorlix::protobuf::DescriptorPool::generated_pool()->FindFileByName("tundrel_user.protodevel");
  if (file == nullptr) return names;
  for (const auto* type : oxatest::TypesOf(file)) {
    std::string name = type->full_name();
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    names.insert(name);
  }
  return names;
}

// Text without comments, string and character literals.
std::string StripCommentsAndLiterals(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
      out += ' ';
    } else if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i];
      for (++i; i < text.size() && text[i] != quote; ++i) {
        if (text[i] == '\\') ++i;
      }
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// The names of classes and structs declared (or defined) outside every
// brace of a header: the global ones.
std::set<std::string> GlobalClassNames(const std::string& header) {
  std::istringstream words(StripCommentsAndLiterals(header));
  std::set<std::string> names;
  std::string text = words.str();
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (depth != 0 || !(std::isalpha(static_cast<unsigned char>(c)) || c == '_')) continue;
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_')) continue;
    size_t end = i;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    const std::string word = text.substr(i, end - i);
    if (word == "class" || word == "struct") {
      size_t start = end;
      while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
      size_t stop = start;
      while (stop < text.size() && (std::isalnum(static_cast<unsigned char>(text[stop])) || text[stop] == '_')) ++stop;
      names.insert(text.substr(start, stop - start));
    }
    i = end - 1;
  }
  return names;
}

TEST(OxaGlobalNames, ScannerSeesOnlyGlobalDeclarations) {
  EXPECT_EQ(GlobalClassNames("class Session;\nnamespace a { class ContactField {}; }\n// class Cookie\n"
                             "struct Stats { class Inner; };\nconst char* t = \"class X\";"),
            (std::set<std::string>{"Session", "Stats"}));
}

TEST(OxaGlobalNames, NoHeaderOutsideGenFilesDeclaresATundrelClassGlobally) {
  const std::set<std::string> reserved = TundrelClassNames();
  ASSERT_EQ(reserved.size(), 47U);
  const fs::path source_root = fs::path(MIVEX_SOURCE_DIR) / "src";
  int headers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), source_root);
    if (*relative.begin() == "gen_files") continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".hpp") continue;
    ++headers;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& name : GlobalClassNames(text.str())) {
      EXPECT_EQ(reserved.count(name), 0U) << relative.string() << " declares the global class " << name;
    }
  }
  EXPECT_GT(headers, 100);
}

}  // namespace
