/*
 * Takes a mailbox from JSON text to a store file and back, and checks what is kept and what is
 * refused. ImportText parses a document into a Mailbox and builds the store from it; DumpText goes
 * the other way. The tests compare the two texts, open a finished store through its MAPI
 * interfaces, or pass in documents, attachment paths and files that must fail with a given code.
 * After a failed import the folder is searched for leftovers. The time and base64 conversions are
 * checked by themselves at the end, without a store.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mailbox_json.h"
#include "mailbox_store.h"
#include "mapi/local_store/local_objects.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "platform/code_page.h"
#include "support/faulty_file_system.h"
#include "support/temp_folder.h"

namespace {

// Reads in binary mode, so the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error, so a caller that needs the content has to check for that.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses JsonCpp rather than the reader under test, so a mistake shared by that reader and its
// writer still shows. A parse error is recorded without stopping the test.
Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// The whole document is parsed before the store path is used, so a document refused by the reader
// never reaches ImportMailbox. The base argument is the folder that attachment file names are
// resolved against.
HRESULT ImportText(const std::string& text, const std::string& base, const std::string& store, std::string* error) {
  Mailbox mailbox;
  const HRESULT hr = ReadMailboxJson(text, base, &mailbox, error);
  return FAILED(hr) ? hr : ImportMailbox(mailbox, store, error);
}

// A failed dump is recorded but does not stop here: the text of whatever the mailbox then holds is
// still returned.
std::string DumpText(const std::string& store) {
  Mailbox mailbox;
  std::string error;
  EXPECT_EQ(S_OK, DumpMailbox(store, &mailbox, &error)) << error;
  return WriteMailboxJson(mailbox);
}

// Nothing of a store, finished or partial, is left in the folder.
void ExpectNoStoreFiles(const std::string& folder) {
  // Matches any direct entry whose name contains "store", which catches "store.db" as well as a
  // name derived from it, such as "store.db-journal". Other files a test puts in this folder must
  // keep that word out of their names.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(std::string::npos, name.find("store")) << name;
  }
}

RefPtr<IMessage> FirstMessage(IMsgStore* store, const char16_t* folder_name) {
  ULONG type = 0;
  IUnknown* unknown = nullptr;
  // An entry id of length zero opens the root folder. Write access is asked for because the folder
  // lookup below goes through CreateFolder.
  EXPECT_EQ(S_OK, store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, &unknown));
  RefPtr<IMAPIFolder> root(static_cast<IMAPIFolder*>(unknown));
  IMAPIFolder* raw = nullptr;
  // OPEN_IF_EXISTS makes this a lookup by name: a folder already there is returned instead of a
  // collision.
  EXPECT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, folder_name, nullptr, nullptr, OPEN_IF_EXISTS, &raw));
  RefPtr<IMAPIFolder> folder(raw);
  IMAPITable* table_raw = nullptr;
  EXPECT_EQ(S_OK, folder->GetContentsTable(0, &table_raw));
  RefPtr<IMAPITable> table(table_raw);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, table->QueryRows(1, 0, &rows));
  // No columns are set, so this relies on the entry id being the table's first default column. The
  // folder must hold at least one message, or there is no row 0 to read.
  const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
  EXPECT_EQ(S_OK, store->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr, 0, &type, &unknown));
  // The id points into the row set, so the rows can be freed only after OpenEntry has used it.
  FreeProws(rows);
  return RefPtr<IMessage>(static_cast<IMessage*>(unknown));
}

TEST(MailboxJson, EveryTypeSurvivesJsonToStoreToDump) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  const std::string source = ReadText(MIVEX_SOURCE_DIR "/tests/mapistore/data/full_mailbox.json");
  ASSERT_FALSE(source.empty());
  const std::string store = temp.path() + "/store.db";
  std::string error;
  ASSERT_EQ(S_OK, ImportText(source, temp.path(), store, &error)) << error;
  const std::string dumped = DumpText(store);
  // The same document, compared by an independent reading of both texts.
  EXPECT_EQ(ParseJson(source), ParseJson(dumped)) << dumped;

  // The dump is a fixed point: imported again, it dumps to the same bytes.
  const std::string again = temp.path() + "/store2.db";
  ASSERT_EQ(S_OK, ImportText(dumped, temp.path(), again, &error)) << error;
  EXPECT_EQ(dumped, DumpText(again));

  // The store holds the values themselves, not just something that dumps
  // back alike: text outside the BMP, an empty binary, a named property.
  RefPtr<IMsgStore> opened;
  ASSERT_EQ(S_OK, OpenLocalMsgStore(store.c_str(), 0, opened.Receive()));
  RefPtr<IMessage> message = FirstMessage(opened.get(), u"inbox");
  LPSPropValue value = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(message.get(), PR_SUBJECT_W, &value));
  // Each of the two \U characters takes a surrogate pair, so the text is 5 + 1 + 2 + 1 + 2 = 11
  // UTF-16 units. Losing half of a pair would show here.
  EXPECT_EQ(std::u16string(u"Gr\u00fc\u00dfe \U0001F600 \U0001D11E"), std::u16string(value->Value.lpszW));
  MAPIFreeBuffer(value);
  ASSERT_EQ(S_OK, HrGetOneProp(message.get(), PROP_TAG(PT_BINARY, 0x6709), &value));
  // The read succeeds with length zero: an empty binary is a value that is present, not a missing
  // property.
  EXPECT_EQ(0u, value->Value.bin.cb);
  MAPIFreeBuffer(value);
  GUID common{0x00062008, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  MAPINAMEID name{&common, MNID_ID, {}};
  name.Kind.lID = 34054;
  LPMAPINAMEID names[] = {&name};
  LPSPropTagArray tags = nullptr;
  // Without MAPI_CREATE the call just looks the name up, so it succeeds only if the import
  // registered it. The returned tag carries no usable type, hence the change to PT_BOOLEAN before
  // the read.
  ASSERT_EQ(S_OK, opened->GetIDsFromNames(1, names, 0, &tags));
  ASSERT_EQ(S_OK, HrGetOneProp(message.get(), CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_BOOLEAN), &value));
  EXPECT_EQ(0, value->Value.b);
  MAPIFreeBuffer(value);
  MAPIFreeBuffer(tags);
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, message->GetRecipientTable(0, &raw));
  RefPtr<IMAPITable> recipients(raw);
  ULONG count = 0;
  ASSERT_EQ(S_OK, recipients->GetRowCount(0, &count));
  EXPECT_EQ(2u, count);
}

TEST(MailboxJson, AttachmentFilesAreReadOnlyFromBelowTheDocumentsFolder) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  const std::filesystem::path base = std::filesystem::path(temp.path()) / "mailbox";
  std::filesystem::create_directories(base / "files");
  // The length is given because the data starts with a zero byte, which would otherwise end the
  // string at once: 2 bytes, a space, 7 letters, a space and 1 byte make 12.
  std::ofstream(base / "files" / "report.bin", std::ios::binary) << std::string("\x00\x01 payload \xff", 12);
  std::ofstream(std::filesystem::path(temp.path()) / "secret.txt") << "outside";
  // Resolved from the files folder, this target climbs two levels to secret.txt beside the mailbox
  // folder. The link's own name lies below the base, so checking the text of the path would not be
  // enough to refuse it.
  std::filesystem::create_symlink("../../secret.txt", base / "files" / "link_out");
  std::filesystem::create_symlink("report.bin", base / "files" / "link_in");
  // The line breaks matter: "file" stands on the third line of the document, and the refusals
  // below expect their error to begin with that line number.
  auto document = [](const std::string& file) {
    return "{\"folders\": [{\"name\": \"Inbox\", \"messages\": [{\"attachments\": [\n"
           "  {\"properties\": [{\"tag\": \"0x37050003\", \"value\": 1}],\n"
           "   \"file\": \"" + file + "\"}]}]}]}";
  };
  const std::string store = (base / "store.db").string();
  std::string error;
  for (const char* good : {"files/report.bin", "files/link_in", "./files//report.bin"}) {
    SCOPED_TRACE(good);
    ASSERT_EQ(S_OK, ImportText(document(good), base.string(), store, &error)) << error;
    EXPECT_NE(std::string::npos, DumpText(store).find("\"" + EncodeBase64(std::string("\x00\x01 payload \xff", 12)) + "\""));
    // An import does not replace an existing file, so the store has to go before the next path is
    // tried.
    std::filesystem::remove(store);
  }
  // A path that leaves the folder, a directory and an empty name give E_ACCESSDENIED, while a
  // missing file inside the folder keeps the error of its failed open. That lets a caller tell a
  // forbidden path from a mistyped one.
  struct Refused {
    const char* file;
    HRESULT code;
  } refused[] = {
      {"../secret.txt", E_ACCESSDENIED},
      {"files/../../secret.txt", E_ACCESSDENIED},
      {"/etc/passwd", E_ACCESSDENIED},
      {"files/link_out", E_ACCESSDENIED},
      {"files", E_ACCESSDENIED},
      {"", E_ACCESSDENIED},
      {"files/missing.bin", HresultFromErrno(ENOENT)},
  };
  for (const Refused& item : refused) {
    SCOPED_TRACE(item.file);
    EXPECT_EQ(item.code, ImportText(document(item.file), base.string(), store, &error));
    EXPECT_EQ(0u, error.find("line 3: attachment file")) << error;
    ExpectNoStoreFiles(base.string());
  }
  // Without a folder to read from, no file is read at all.
  EXPECT_EQ(E_ACCESSDENIED, ImportText(document("files/report.bin"), "", store, &error));
}

TEST(MailboxJson, ABadDocumentNamesItsLineAndLeavesNoStore) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  const std::string store = temp.path() + "/store.db";
  auto in_message = [](const std::string& property) {
    return "{\"folders\": [{\"name\": \"Inbox\", \"messages\": [{\"properties\": [\n" + property + "\n]}]}]}";
  };
  struct Case {
    std::string text;
    const char* expected;  // the start of the error
  } cases[] = {
      {"{\n\"folders\": [\n{\"name\": \"x\",}\n]}", "line 3, column"},
      {"{\"folders\": []}\n{}", "line 2"},
      {"{\n\"folder\": []}", "line 2: unknown member \"folder\""},
      {"{\"folders\": [\n{\"name\": \"A\"},\n{\"name\": \"a\"}]}", "line 3: a second folder named"},
      {"{\"folders\": [\n{\"messages\": []}]}", "line 2: a folder needs"},
      {in_message("{\"tag\": \"0x0037001F\", \"value\": 5}"), "line 2: PT_UNICODE takes text"},
      {in_message("{\"tag\": \"0x00370003\", \"value\": 2.5}"), "line 2: PT_LONG takes a 32-bit number"},
      {in_message("{\"tag\": \"0x00370102\", \"value\": \"abc\"}"), "line 2: PT_BINARY takes base64"},
      {in_message("{\"tag\": \"0x00390040\", \"value\": \"2023-02-29T00:00:00Z\"}"), "line 2: PT_SYSTIME"},
      {in_message("{\"tag\": \"0x0FFF0102\", \"value\": \"\"}"), "line 2: the store computes"},
      {in_message("{\"tag\": \"0x80010003\", \"value\": 1}"), "line 2: a tagged property's id"},
      {in_message("{\"tag\": \"0x0037001F\"}"), "line 2: a property needs a \"value\""},
      {in_message("{\"guid\": \"{00020329-0000-0000-C000-000000000046}\", \"name\": \"K\", \"type\": \"PT_TEXT\", "
                  "\"value\": 1}"),
       "line 2: a named property needs a known \"type\""},
      {in_message("{\"tag\": \"0x0037001F\", \"value\": \"a\"},\n{\"tag\": \"0x0037001E\", \"value\": \"b\"}"),
       "line 3: property 0x0037001E is listed twice"},
      {in_message("{\"tag\": \"0x1003101F\", \"value\": [\"ok\", 1]}"), "line 2: PT_UNICODE takes text"},
      {std::string(5000, '[') + std::string(5000, ']'), "line 1: the document nests too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop, so the text of an earlier case cannot satisfy the check of a later
    // one.
    std::string error;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, ImportText(c.text, temp.path(), store, &error));
    // Position 0 means the error starts with the expected text; a match further in would fail.
    EXPECT_EQ(0u, error.find(c.expected)) << error;
    ExpectNoStoreFiles(temp.path());
  }
}

TEST(MailboxJson, AFailureAfterTheStoreIsBuiltLeavesNoStoreAndAnExistingOneIsKept) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  const std::string source = ReadText(MIVEX_SOURCE_DIR "/tests/mapistore/data/full_mailbox.json");
  const std::string store = temp.path() + "/store.db";
  std::string error;
  {
    FaultyFileSystem faults;
    faults.LimitToPathsUnder(temp.path());
    // The first rename below the temp folder fails with EIO. The import must hand that error on
    // and also remove the store it had built under another name.
    faults.FailNth(FileOp::kRename, 1, EIO);
    EXPECT_EQ(HresultFromErrno(EIO), ImportText(source, temp.path(), store, &error));
    // Confirms that the fault was really hit, so the EIO above is the injected one.
    EXPECT_TRUE(faults.Failed());
  }
  ExpectNoStoreFiles(temp.path());
  // The existing file is not even a store. The import must refuse it by its presence and leave its
  // bytes alone.
  std::ofstream(store) << "someone else's file";
  EXPECT_EQ(MAPI_E_COLLISION, ImportText(source, temp.path(), store, &error));
  EXPECT_EQ("someone else's file", ReadText(store));
}

TEST(MailboxJson, DumpingATruncatedStoreIsAClearError) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  const std::string store = temp.path() + "/store.db";
  std::string error;
  ASSERT_EQ(S_OK, ImportText(ReadText(MIVEX_SOURCE_DIR "/tests/mapistore/data/full_mailbox.json"), temp.path(), store,
                             &error));
  // The first half of the bytes stays, so the file still begins like a store and the damage lies
  // further in.
  std::filesystem::resize_file(store, std::filesystem::file_size(store) / 2);
  Mailbox mailbox;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, DumpMailbox(store, &mailbox, &error));
  EXPECT_EQ("the file is not a sound message store", error);
}

// Ticks are 100-nanosecond steps since 1601, so a fraction has seven digits: the last seven digits
// of 133540000001234567 become ".1234567". The value is read as unsigned, which makes -1 the
// latest time there is instead of one before 1601.
TEST(MailboxJson, TimesAndBase64KeepEveryValue) {
  struct Time {
    int64_t ticks;
    const char* text;
  } times[] = {
      {0, "1601-01-01T00:00:00Z"},
      {116444736000000000LL, "1970-01-01T00:00:00Z"},
      {133540000001234567LL, "2024-03-04T04:26:40.1234567Z"},
      {-1, "60056-05-28T05:36:10.9551615Z"},  // every bit set, as some sources write "never"
  };
  for (const Time& t : times) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(t.text, FiletimeToText(t.ticks));
    int64_t back = 0;
    ASSERT_TRUE(FiletimeFromText(t.text, &back));
    EXPECT_EQ(t.ticks, back);
  }
  int64_t ignored = 0;
  // In order: before the first tick, a 29 February outside a leap year, hour 24, a fraction of two
  // digits, no "Z", and a time just past the largest tick count, which ends at 10.9551615 seconds.
  for (const char* bad : {"1600-12-31T23:59:59Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                          "2024-01-01T00:00:00.12Z", "2024-01-01T00:00:00", "60056-05-28T05:36:11Z"}) {
    EXPECT_FALSE(FiletimeFromText(bad, &ignored)) << bad;
  }
  // Lengths 0, 1, 2 and 3 cover each form of padding: an empty text, two "=" signs, one, and none.
  for (const std::string& bytes : {std::string(), std::string("\0", 1), std::string("ab"), std::string("\xff\xfe\xfd")}) {
    std::string back;
    ASSERT_TRUE(DecodeBase64(EncodeBase64(bytes), &back));
    EXPECT_EQ(bytes, back);
  }
  std::string out;
  // These have a wrong length, misplaced or surplus padding, text after the padding, or a
  // character outside the alphabet. The last one is four bytes long, so its length alone would not
  // refuse it.
  for (const char* bad : {"abc", "a===", "=AAA", "AA=A", "AA==AAAA", "AA AA", "AA\xc3\xa9"}) {
    EXPECT_FALSE(DecodeBase64(bad, &out)) << bad;
  }
}

}  // namespace
