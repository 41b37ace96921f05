// The descriptor pool over databases, the generated pool, and the encoded
// descriptor database.
#include <thread>

#include "desc_test_util.h"
#include "pb_test_util.h"

namespace {

using namespace pbdesc;  // NOLINT

// Counts the message itself plus its nested types at every depth, so a message without nested
// types gives 1.
int CountMessages(const pb::Descriptor* message) {
  int count = 1;
  for (int i = 0; i < message->nested_type_count(); i++) count += CountMessages(message->nested_type(i));
  return count;
}

// The generated pool is shared by the whole process, so the zero file count holds only if nothing
// has looked anything up in it earlier in the same run. A test placed before this one that uses
// the pool would break it.
TEST(GeneratedPool, BuildsTheDescriptorSchemaOnFirstLookup) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  const pb::DescriptorPool::TableCounts before = pool->InternalCountsForTest();
  EXPECT_EQ(before.files, 0) << "nothing is built at start-up";
  const pb::FileDescriptor* file = pool->FindFileByName("vorlix/protobuf/descriptor.proto");
  ASSERT_NE(file, nullptr);
  const pb::DescriptorPool::TableCounts after = pool->InternalCountsForTest();
  EXPECT_EQ(pool->FindFileByName("vorlix/protobuf/descriptor.proto"), file);
  // Equal table counts show that the second lookup added nothing, which the matching pointer alone
  // would not prove.
  EXPECT_EQ(pool->InternalCountsForTest(), after) << "built once";

  int messages = 0;
  for (int i = 0; i < file->message_type_count(); i++) messages += CountMessages(file->message_type(i));
  EXPECT_EQ(messages, 20);
  const pb::Descriptor* range = pool->FindMessageTypeByName("vorlix.protobuf.DescriptorProto.ExtensionRange");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->containing_type(), pool->FindMessageTypeByName("vorlix.protobuf.DescriptorProto"));
  // Names that exist but are not messages must give null: the first is a package, the second an
  // enum value, which is scoped to the message around its enum.
  EXPECT_EQ(pool->FindMessageTypeByName("vorlix.protobuf"), nullptr);
  EXPECT_EQ(pool->FindMessageTypeByName("vorlix.protobuf.FieldDescriptorProto.TYPE_INT32"), nullptr);

  pb::FileDescriptorProto copy;
  file->CopyTo(&copy);
  EXPECT_EQ(copy.SerializePartialAsString(),
            std::string(pb::kDescriptorProtoEncoded, pb::kDescriptorProtoEncodedSize));
}

// Bad generated data gives two reports: the database logs why it refused the bytes, then the
// pool's check on the result of Add turns the refusal into a fatal error.
TEST(GeneratedPool, JunkToAddEncodedFileIsLoggedAndFatal) {
  // The second byte announces a length of 127, but only 11 bytes follow, so parsing has to fail.
  // The size passed below leaves out the literal's terminating zero.
  static const char junk[] = "\x0a\x7f not a file";
  std::string fatal;
  std::string log = pbtest::CaptureLog([] { pb::DescriptorPool::InternalAddGeneratedFile(junk, sizeof(junk) - 1); },
                                       &fatal);
  EXPECT_NE(log.find("ERROR"), std::string::npos);
  EXPECT_NE(log.find("] Invalid file descriptor data passed to EncodedDescriptorDatabase::Add().\n"),
            std::string::npos)
      << log;
  // Searching backwards from position 0 makes this a prefix test, so the rest of the message is
  // free to change.
  EXPECT_EQ(fatal.rfind("CHECK failed: generated_database_->Add(", 0), 0u) << fatal;
}

// A miss is remembered: the second lookup returns null without another question to the database.
TEST(DatabasePool, AsksForAMissingFileOnce) {
  // The database is declared before the pool, here and in the tests below, so that it is destroyed
  // after the pool that points to it.
  CountingDatabase database;
  pb::DescriptorPool pool(&database);
  EXPECT_EQ(pool.FindFileByName("missing.proto"), nullptr);
  EXPECT_EQ(pool.FindFileByName("missing.proto"), nullptr);
  EXPECT_EQ(database.Asked("file:missing.proto"), 1);
}

// Once a message is built, its file is the only place where names below it can be defined. The
// pool can therefore answer p.M.Nothing from its own tables, while the package p stays open to
// other files.
TEST(DatabasePool, NamesBelowABuiltMessageAreNotAsked) {
  CountingDatabase database;
  database.AddText(R"(name: "m.proto" package: "p" message_type { name: "M" nested_type { name: "Inner" } })");
  pb::DescriptorPool pool(&database);
  const pb::Descriptor* inner = pool.FindMessageTypeByName("p.M.Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(database.Asked("symbol:p.M.Inner"), 1);
  EXPECT_EQ(pool.FindMessageTypeByName("p.M.Nothing"), nullptr);
  EXPECT_EQ(pool.FindMessageTypeByName("p.M.Inner.Deeper"), nullptr);
  // The total is still the single question that loaded m.proto, so neither of the two misses above
  // reached the database.
  EXPECT_EQ(database.TotalQuestions(), 1);
  // A name in the package but outside the message is asked.
  EXPECT_EQ(pool.FindMessageTypeByName("p.Other"), nullptr);
  EXPECT_EQ(database.Asked("symbol:p.Other"), 1);
  EXPECT_EQ(pool.FindExtensionByNumber(pool.FindMessageTypeByName("p.M"), 5), nullptr);
  // Extensions may come from other files than the message they extend, so a number missing from
  // the tables is still worth a question.
  EXPECT_EQ(database.Asked("extension:p.M:5"), 1);
}

// A build that fails late has to leave the pool as it was. The unknown output type Missing is
// noticed only while cross-linking, when the file's messages, enum, extension, service and options
// are already in the tables.
TEST(DatabasePool, FailedBuildTakesBackEverythingItAdded) {
  CountingDatabase database;
  database.AddText(R"(name: "good.proto" package: "p" message_type { name: "G"
      extension_range { start: 1 end: 100 } })");
  // Everything is added before cross-linking finds the missing type.
  database.AddText(R"(name: "bad.proto" package: "p.bad" dependency: "good.proto"
      message_type { name: "B" field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING default_value: "x" }
        options { message_set_wire_format: false } nested_type { name: "N" } }
      enum_type { name: "E" value { name: "V" number: 1 } }
      extension { name: "e" number: 5 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".p.G" }
      service { name: "S" method { name: "M" input_type: ".p.G" output_type: "Missing" } }
      options { java_package: "x" })");
  RecordingCollector collector;
  pb::DescriptorPool pool(&database, &collector);
  // Loading the import beforehand puts it into the baseline counts. Otherwise good.proto, built on
  // behalf of bad.proto, would make the counts differ even after a correct rollback.
  ASSERT_NE(pool.FindFileByName("good.proto"), nullptr);
  const pb::DescriptorPool::TableCounts before = pool.InternalCountsForTest();
  // With no build running, no rollback point may be left open. The comparison after the failure
  // covers this too, as it includes the same count.
  EXPECT_EQ(before.checkpoints, 0);

  EXPECT_EQ(pool.FindFileByName("bad.proto"), nullptr);
  EXPECT_EQ(collector.lines.size(), 1u);
  EXPECT_EQ(pool.InternalCountsForTest(), before);
  // Matching counts do not show which entries were removed, so the extension and the message are
  // looked up by their keys. An entry left behind would lead to objects that were taken back.
  EXPECT_EQ(pool.FindExtensionByNumber(pool.FindMessageTypeByName("p.G"), 5), nullptr);
  EXPECT_EQ(pool.FindMessageTypeByName("p.bad.B"), nullptr);
  // Known bad: not asked again.
  EXPECT_EQ(pool.FindFileByName("bad.proto"), nullptr);
  EXPECT_EQ(database.Asked("file:bad.proto"), 1);
}

// One symbol lookup has to bring in two files: p.B leads to b.proto, whose import a.proto must be
// built before field a can be linked.
TEST(DatabasePool, ImportsAreLoadedFirstAndShared) {
  CountingDatabase database;
  database.AddText(R"(name: "a.proto" package: "p" message_type { name: "A" })");
  database.AddText(R"(name: "b.proto" package: "p" dependency: "a.proto"
      message_type { name: "B" field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: "A" } })");
  pb::DescriptorPool pool(&database);
  const pb::Descriptor* b = pool.FindMessageTypeByName("p.B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->field(0)->message_type(), pool.FindMessageTypeByName("p.A"));
  EXPECT_EQ(b->file()->dependency(0), pool.FindFileByName("a.proto"));
  // The lookups of p.A and a.proto above reach the file already loaded as an import, so the
  // database hands it out once.
  EXPECT_EQ(database.Answered("a.proto"), 1);
  EXPECT_EQ(database.Answered("b.proto"), 1);
}

// A pool on top of an underlay uses the underlay's descriptors directly and makes no copies, which
// the pointer comparisons prove. The underlay is declared first because it must outlive the pool.
TEST(DatabasePool, UnderlayIsConsultedAfterTheOwnTables) {
  pb::DescriptorPool underlay;
  ASSERT_NE(underlay.BuildFile(*FileProto(R"(name: "u.proto" package: "u" message_type { name: "U" })")), nullptr);
  pb::DescriptorPool pool(&underlay);
  // The field gives a type name but no type. The build settles on a message type once .u.U is
  // resolved, here in the underlay.
  const pb::FileDescriptor* file = pool.BuildFile(*FileProto(R"(name: "x.proto" dependency: "u.proto"
      message_type { name: "X" field { name: "u" number: 1 label: LABEL_OPTIONAL type_name: ".u.U" } })"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type(0)->field(0)->message_type(), underlay.FindMessageTypeByName("u.U"));
  EXPECT_EQ(pool.FindMessageTypeByName("u.U"), underlay.FindMessageTypeByName("u.U"));
  EXPECT_EQ(pool.FindFileByName("u.proto"), underlay.FindFileByName("u.proto"));
  // Lookups go one way only: what the upper pool builds stays invisible to the underlay.
  EXPECT_EQ(underlay.FindMessageTypeByName("X"), nullptr);
}

// Eight threads look up the same messages in different orders while the files are still being
// loaded. Each file must be handed out once, and the threads must agree on the descriptor
// pointers.
TEST(DatabasePool, ConcurrentLookupsBuildEachFileOnce) {
  CountingDatabase database;
  const int kFiles = 6;
  for (int i = 0; i < kFiles; i++) {
    std::string text = "name: \"f" + std::to_string(i) + ".proto\" package: \"p" + std::to_string(i) + "\"";
    // Each file imports the one before it, so a first lookup in p5 has to build the whole chain
    // down to f0.proto while other threads may be entering it elsewhere.
    if (i > 0) text += " dependency: \"f" + std::to_string(i - 1) + ".proto\"";
    text += " message_type { name: \"M\" nested_type { name: \"N\" } }";
    database.AddText(text);
  }
  pb::DescriptorPool pool(&database);
  const int kThreads = 8;
  // Sized in full before the threads start. Each thread writes only to its own row, and the rows
  // are read after the joins, so no lock is needed.
  std::vector<std::vector<const pb::Descriptor*>> seen(kThreads, std::vector<const pb::Descriptor*>(kFiles));
  // The time limit is there for lookups that block each other, which would otherwise leave the
  // joins waiting forever.
  pbtest::RunWithWatchdog(std::chrono::seconds(60), [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      // The thread number is captured by value, because the loop changes t while the threads run;
      // the other captures outlive the joins.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 50; round++) {
          for (int k = 0; k < kFiles; k++) {
            // Shifts the starting file by the thread number: thread 0 begins with file 0 and
            // thread 7 with file 1, since 7 % 6 is 1.
            const int i = (k + t) % kFiles;
            // Even rounds ask for the nested message and odd rounds for the outer one, so the
            // first lookups arrive through N. Only the outer results are kept, to give one pointer
            // per file to compare.
            const std::string name = "p" + std::to_string(i) + (round % 2 == 0 ? ".M.N" : ".M");
            const pb::Descriptor* found = pool.FindMessageTypeByName(name);
            if (round % 2 == 1) seen[t][i] = found;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  for (int i = 0; i < kFiles; i++) {
    EXPECT_EQ(database.Answered("f" + std::to_string(i) + ".proto"), 1) << i;
    ASSERT_NE(seen[0][i], nullptr);
    for (int t = 1; t < kThreads; t++) EXPECT_EQ(seen[t][i], seen[0][i]);
  }
}

// ------------------------------------------------------------------ database

TEST(EncodedDatabase, RefusesBadInputWithItsReason) {
  // One refused input together with the files that set up the conflict. There must be at least one
  // file, as the last is taken with back().
  struct Case {
    const char* title;
    std::vector<std::string> files;  // all but the last are accepted
    std::string error;
  };
  // A symbol conflict is reported whichever side arrives first, and the message names the newcomer
  // before the existing symbol. In the extension case the names one and two differ and so do their
  // scopes; the clash is in the shared extendee and number.
  const std::vector<Case> cases = {
      {"not_a_file", {std::string("\x0a\x05x", 3)}, "Invalid file descriptor data passed to EncodedDescriptorDatabase::Add()."},
      {"same_name", {FileBytes(R"(name: "a.proto")"), FileBytes(R"(name: "a.proto")")},
       "File already exists in database: a.proto"},
      {"child_after_parent",
       {FileBytes(R"(name: "a.proto" message_type { name: "a" })"),
        FileBytes(R"(name: "b.proto" package: "a" message_type { name: "b" })")},
       "Symbol name \"a.b\" conflicts with the existing symbol \"a\"."},
      {"parent_after_child",
       {FileBytes(R"(name: "b.proto" package: "a" message_type { name: "b" })"),
        FileBytes(R"(name: "a.proto" message_type { name: "a" })")},
       "Symbol name \"a\" conflicts with the existing symbol \"a.b\"."},
      {"bad_symbol", {FileBytes(R"(name: "a.proto" enum_type { name: "x-y" })")}, "Invalid symbol name: x-y"},
      {"extension_twice",
       {FileBytes(R"(name: "a.proto" extension { name: "one" number: 100 extendee: ".p.M" })"),
        FileBytes(R"(name: "b.proto" message_type { name: "Q"
                       extension { name: "two" number: 100 extendee: ".p.M" } })")},
       "Extension conflicts with extension already in database: extend .p.M { two = 100 }"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    pb::EncodedDescriptorDatabase database;
    // Writing i + 1 on the left avoids subtracting from an unsigned size. A case with a single
    // file skips the loop and tests its input against an empty database.
    for (size_t i = 0; i + 1 < test_case.files.size(); i++) {
      ASSERT_TRUE(database.Add(test_case.files[i].data(), static_cast<int>(test_case.files[i].size())));
    }
    const std::string& last = test_case.files.back();
    // Captures the log around the refused call alone, so output from the accepted files cannot
    // satisfy the searches below.
    std::string log = pbtest::CaptureLog(
        [&] { EXPECT_FALSE(database.Add(last.data(), static_cast<int>(last.size()))); });
    EXPECT_NE(log.find("[libprotobuf ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("] " + test_case.error + "\n"), std::string::npos) << log;
  }
}

// Lookups by symbol, file name and extension over two files that refer to each other: the
// extension deep in m.proto extends MX, which x.proto defines.
TEST(EncodedDatabase, FindsFilesBySymbolAndExtension) {
  const std::string m = FileBytes(R"(name: "m.proto" package: "p" message_type { name: "M"
      nested_type { name: "Inner" extension { name: "deep" number: 7 extendee: ".p.MX" } } }
      extension { name: "e100" number: 100 extendee: ".p.M" } extension { name: "e101" number: 101 extendee: ".p.M" }
      extension { name: "loose" number: 9 extendee: "p.M" } service { name: "Svc" })");
  const std::string other = FileBytes(R"(name: "x.proto" package: "p" message_type { name: "MX" }
      extension { name: "e5" number: 5 extendee: ".p.MX" })");
  // Declared after the two byte strings it is given, so they stay alive for as long as the
  // database does.
  pb::EncodedDescriptorDatabase database;
  ASSERT_TRUE(database.Add(m.data(), static_cast<int>(m.size())));
  ASSERT_TRUE(database.Add(other.data(), static_cast<int>(other.size())));

  pb::FileDescriptorProto found;
  struct SymbolCase {
    const char* symbol;
    const char* file;  // empty: not found
  };
  // A name below an indexed symbol leads to that symbol's file even if the member does not exist:
  // p.M.Inner.field is found through p.M. The match has to end at a dot, so p.MY is not taken for
  // something inside p.M, and p.MX has its own entry. The package p alone is no symbol.
  const SymbolCase symbols[] = {{"p.M.Inner.field", "m.proto"}, {"p.M", "m.proto"}, {"p", ""},
                                {"p.MX", "x.proto"},            {"p.MY", ""},       {"p.Svc.Do", "m.proto"},
                                {"p.e100", "m.proto"},          {"q.M", ""}};
  for (const SymbolCase& symbol : symbols) {
    const bool expected = symbol.file[0] != '\0';
    EXPECT_EQ(database.FindFileContainingSymbol(symbol.symbol, &found), expected) << symbol.symbol;
    // The output message is read only after a hit; after a miss it may still hold the file from an
    // earlier round.
    if (expected) {
      EXPECT_EQ(found.name(), symbol.file) << symbol.symbol;
    }
  }
  EXPECT_TRUE(database.FindFileByName("x.proto", &found));
  EXPECT_EQ(found.SerializePartialAsString(), other);
  EXPECT_FALSE(database.FindFileByName("y.proto", &found));
  // The extension is declared two messages deep, so the index must cover nested scopes. The
  // extendee is asked for without the leading dot that its declaration carries.
  EXPECT_TRUE(database.FindFileContainingExtension("p.MX", 7, &found));
  EXPECT_EQ(found.name(), "m.proto");
  EXPECT_FALSE(database.FindFileContainingExtension("p.M", 9, &found)) << "an unqualified extendee is not indexed";
  std::vector<int> numbers;
  EXPECT_TRUE(database.FindAllExtensionNumbers("p.M", &numbers));
  // The extension loose also names p.M, but without the leading dot, so its number 9 is missing
  // here as well.
  EXPECT_EQ(numbers, (std::vector<int>{100, 101}));
  // Emptied so that the numbers found for p.M cannot mix with the next result.
  numbers.clear();
  EXPECT_TRUE(database.FindAllExtensionNumbers("p.MX", &numbers));
  // The numbers are gathered from both files and come in ascending order: 5 from x.proto, added
  // second, stands before 7 from m.proto.
  EXPECT_EQ(numbers, (std::vector<int>{5, 7}));
  // Having nothing to list counts as not found, so the call returns false instead of true with an
  // empty list.
  EXPECT_FALSE(database.FindAllExtensionNumbers("p", &numbers));
}

}  // namespace
