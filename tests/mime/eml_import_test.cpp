// MIME files into a local store: "eml" entries of a mailbox document and the
// mapistore tool's import of .eml files.
#include <fstream>
#include <utility>

#include "mailbox_json.h"
#include "mailbox_store.h"
#include "mapi/exports/mapi_exports.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include "mime_test_support.h"

namespace {

// Writes small MIME files into a temporary folder, brings them into a local store by two routes,
// and compares what the Inbox then holds. One route stays in process: ReadMailboxJson turns a
// document with "eml" entries into a Mailbox and ImportMailbox writes it out. The other runs the
// command line tool as a child process and judges it by exit status. After either route
// InboxMessages reopens the finished store from its path, so the checks see stored data and its
// order, not the importer's memory.
const char kPlain[] =
    "From: Ana Lopez <ana@example.com>\r\n"
    "To: Bob Stone <bob@example.org>\r\n"
    "Subject: First\r\n"
    "Message-ID: <first@example.com>\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Plain body\r\n";

const char kSecond[] =
    "From: Bob Stone <bob@example.org>\r\n"
    "To: Ana Lopez <ana@example.com>\r\n"
    "Subject: =?UTF-8?Q?Second_=C3=A9?=\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Second</p>\r\n";

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps the CRLFs as they are. The stream is a temporary, so the file is flushed and
  // closed at the end of this statement, before an importer or child process opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The tool's exit status, or -1 when it did not exit normally.
int RunTool(std::vector<std::string> args) {
  // The program path goes first, as a child process expects of its argument list.
  args.insert(args.begin(), MAPISTORE_TOOL);
  return test_child::RunToExit(std::move(args));
}

RefPtr<IMAPIFolder> Child(IMAPIFolder* parent, const char16_t* name) {
  IMAPIFolder* raw = nullptr;
  // OPEN_IF_EXISTS returns the folder already there under that name. If an import made none, an
  // empty one is created, so the loss shows as missing messages and not as an error here.
  EXPECT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, OPEN_IF_EXISTS, &raw));
  return RefPtr<IMAPIFolder>(raw);
}

// The subjects and classes of the store's Inbox messages, in table order.
std::vector<std::u16string> InboxMessages(const std::string& store_path) {
  RefPtr<IMsgStore> store;
  // Rows are only read, but Child goes through CreateFolder, so both the store and its root are
  // opened for writing.
  EXPECT_EQ(S_OK, OpenLocalMsgStore(store_path.c_str(), MAPI_MODIFY, store.Receive()));
  if (!store) return {};
  ULONG type = 0;
  IUnknown* root = nullptr;
  // An entry id of length zero asks for the store's root folder.
  EXPECT_EQ(S_OK, store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, &root));
  RefPtr<IMAPIFolder> root_folder(static_cast<IMAPIFolder*>(root));
  RefPtr<IMAPIFolder> inbox = Child(Child(root_folder.get(), u"Top of Information Store").get(), u"Inbox");
  std::vector<std::u16string> out;
  // The columns arrive in the order of the tags asked for, so props[0] is the subject and props[1]
  // the class. The texts are copied because ForEachRow frees the rows when it ends.
  ForEachRow(inbox.get(), false, {PR_SUBJECT_W, PR_MESSAGE_CLASS_W}, [&](const SPropValue* props) {
    out.push_back(std::u16string(props[0].Value.lpszW) + u" / " + props[1].Value.lpszW);
  });
  return out;
}

TEST(EmlImport, DocumentEntriesConvertTheFileAndTheirPropertiesWin) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  std::filesystem::create_directories(temp.File("mail"));
  WriteFile(temp.File("mail/first.eml"), kPlain);
  WriteFile(temp.File("mail/second.eml"), kSecond);
  WriteFile(temp.File("outside.eml"), kPlain);
  // Tag 0x001A001F is the message class. The first entry sets it and must come out as a meeting
  // request, while the second entry sets nothing and keeps the IPM.Note of a plain conversion.
  const std::string document =
      "{\"default_folders\": true,\n"
      " \"folders\": [{\"name\": \"Top of Information Store\", \"folders\": [{\"name\": \"Inbox\", \"messages\": [\n"
      "  {\"eml\": \"mail/first.eml\",\n"
      "   \"properties\": [{\"tag\": \"0x001A001F\", \"value\": \"IPM.Schedule.Meeting.Request\"}]},\n"
      "  {\"eml\": \"mail/second.eml\"}]}]}]}";
  Mailbox mailbox;
  std::string error;
  ASSERT_EQ(S_OK, ReadMailboxJson(document, temp.path(), &mailbox, &error)) << error;
  ASSERT_EQ(S_OK, ImportMailbox(mailbox, temp.File("store.db"), &error)) << error;
  EXPECT_EQ((std::vector<std::u16string>{u"First / IPM.Schedule.Meeting.Request", u"Second \u00e9 / IPM.Note"}),
            InboxMessages(temp.File("store.db")));

  // The default folders' ids are on the store.
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenLocalMsgStore(temp.File("store.db").c_str(), 0, store.Receive()));
  for (ULONG tag : {PR_IPM_SUBTREE_ENTRYID, PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID}) {
    LPSPropValue value = nullptr;
    EXPECT_EQ(S_OK, HrGetOneProp(store.get(), tag, &value)) << std::hex << tag;
    MAPIFreeBuffer(value);
  }

  struct Refused {
    std::string message;  // one message entry on line 2
    HRESULT code;
    const char* error;
  };
  // A name that climbs out with ".." is expected to be denied, while a name below the base folder
  // with no file behind it gives the errno code.
  const Refused refused[] = {
      {"{\"eml\": \"../outside.eml\"}", E_ACCESSDENIED, "line 2: message file \"../outside.eml\""},
      {"{\"eml\": \"mail/missing.eml\"}", HresultFromErrno(ENOENT), "line 2: message file \"mail/missing.eml\""},
      {"{\"eml\": 7}", MAPI_E_CORRUPT_DATA, "line 2: \"eml\" must be a file name"},
      {"{\"eml\": \"mail/first.eml\", \"recipients\": []}", MAPI_E_CORRUPT_DATA,
       "line 2: a message read from \"eml\" takes its recipients"},
  };
  for (const Refused& item : refused) {
    SCOPED_TRACE(item.message);
    const std::string bad = "{\"folders\": [{\"name\": \"Inbox\", \"messages\": [\n" + item.message + "]}]}";
    EXPECT_EQ(item.code, ReadMailboxJson(bad, temp.path(), &mailbox, &error));
    // Only the start of the text is compared, so a system message may follow it. Since error is
    // reused between rounds, a call that appended to the old text would fail here.
    EXPECT_EQ(0u, error.find(item.error)) << error;
  }
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, ReadMailboxJson("{\n\"default_folders\": 1}", temp.path(), &mailbox, &error));
  EXPECT_EQ("line 2: \"default_folders\" takes true or false", error);
}

TEST(EmlImport, TheToolPutsEmlFilesIntoTheInboxInOrder) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  WriteFile(temp.File("first.eml"), kPlain);
  WriteFile(temp.File("second.eml"), kSecond);
  WriteFile(temp.File("mailbox.json"), "{}");
  // The last argument is the store. The sources are named second before first, so the result
  // proves that the order given counts and not the order of the names.
  ASSERT_EQ(0, RunTool({"import", temp.File("second.eml"), temp.File("first.eml"), temp.File("store.db")}));
  EXPECT_EQ((std::vector<std::u16string>{u"Second \u00e9 / IPM.Note", u"First / IPM.Note"}),
            InboxMessages(temp.File("store.db")));
  // An existing store is kept; a document cannot be mixed with messages; a
  // missing file leaves no store.
  EXPECT_EQ(1, RunTool({"import", temp.File("first.eml"), temp.File("store.db")}));
  // Mixing a document with messages exits with 2, while an existing store or a missing file exits
  // with 1.
  EXPECT_EQ(2, RunTool({"import", temp.File("mailbox.json"), temp.File("first.eml"), temp.File("other.db")}));
  // The good file comes first, so the failure arises with one usable message already named.
  EXPECT_EQ(1, RunTool({"import", temp.File("first.eml"), temp.File("missing.eml"), temp.File("other.db")}));
  EXPECT_FALSE(std::filesystem::exists(temp.File("other.db")));
  // A third message would mean that the refused import above had still added to the existing
  // store.
  EXPECT_EQ(2u, InboxMessages(temp.File("store.db")).size());
}

}  // namespace
