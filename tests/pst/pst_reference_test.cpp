// The PST back end against readpst and libpff as independent readers of the
// same fixture files.
#include <fstream>
#include <iterator>
#include <set>

#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mapi_prop_reader.h"
#include "mapi/mime/mapi_to_mime.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/mime/rtf_decompress.h"
#include "mapi/pst/pst_store_base.h"
#include "pst_mime_records.h"
#include "pst_test_support.h"

using namespace pst_test;

namespace {

// Compares what the PST provider shows with what readpst exports and libpff reads from the same
// fixture copies. For readpst, both sides become MessageRecords: ours through MAPI or from mail
// converted to MIME, the other by parsing the exported files. They are gathered in multisets, so
// order doesn't matter but the number of equal messages does. The libpff and folder table tests
// instead visit each folder of several fixtures, and the remaining ones check known values. Each
// test reads a temporary copy, and its store has to be open before the helpers walk it.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// readpst -S: one folder per mail folder, message n in file "n" and its
// attachments in "n-<name>". Folder paths are relative to the top folder.
std::map<std::string, std::multiset<MessageRecord>> ReadpstSeparateRecords(const std::filesystem::path& out) {
  std::map<std::string, std::multiset<MessageRecord>> folders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (!entry.is_directory()) continue;
    std::string relative = std::filesystem::relative(entry.path(), out).string();
    // Drops the first path component, the top folder: "Top/Inbox/SubInbox" becomes
    // "Inbox/SubInbox". A path without a slash is the top folder itself and becomes the empty
    // string.
    relative = relative.substr(relative.find('/') == std::string::npos ? relative.size() : relative.find('/') + 1);
    // Messages and attachments are collected apart, since a directory is listed in no fixed order
    // and "3-a.txt" may come before "3".
    std::map<std::string, MessageRecord> messages;
    std::map<std::string, std::map<std::string, std::string>> attachments;
    for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
      const std::string name = file.path().filename().string();
      const size_t dash = name.find('-');
      // Only the first dash splits the name: "12-a-b.txt" is attachment "a-b.txt" of message 12.
      // Without a dash the whole name is taken as the number.
      const std::string number = name.substr(0, dash);
      if (!file.is_regular_file() || number.find_first_not_of("0123456789") != std::string::npos) continue;
      if (dash == std::string::npos) {
        messages[number] = RecordOfMessage(ReadFile(file.path()));
      } else {
        attachments[number][name.substr(dash + 1)] = ReadFile(file.path());
      }
    }
    for (auto& [number, record] : messages) {
      // merge moves over just the names the record doesn't have yet, so an entry that came from
      // parsing the message itself is kept.
      record.attachments.merge(attachments[number]);
      folders[relative].insert(record);
    }
  }
  return folders;
}

// The folder below the subtree at a path of display names ("Inbox/SubInbox").
RefPtr<IMAPIFolder> FolderAt(IMsgStore* store, const std::string& folder_path) {
  RefPtr<IMAPIFolder> folder = Subtree(store);
  size_t start = 0;
  // For "Inbox/SubInbox", 14 characters long, the first turn takes "Inbox" and sets start to 6,
  // the second takes "SubInbox" and sets it to 15, which ends the loop.
  while (folder && start <= folder_path.size()) {
    const size_t end = std::min(folder_path.find('/', start), folder_path.size());
    const std::string part = folder_path.substr(start, end - start);
    RefPtr<IMAPIFolder> found;
    for (const std::string& id : ChildFolders(folder.get())) {
      RefPtr<IMAPIFolder> child = OpenFolder(store, id);
      if (StringProp(child.get(), PR_DISPLAY_NAME_W) == part) {
        found.Assign(child.get());
        break;
      }
    }
    EXPECT_TRUE(found) << part;
    // When no child has the name this becomes null, which ends the loop and is returned; the
    // callers assert on it before going on.
    folder.Assign(found.get());
    start = end + 1;
  }
  return folder;
}

RefPtr<IMessage> OpenMessage(IMsgStore* store, const std::string& entry_id) {
  IUnknown* object = nullptr;
  // EXPECT and not ASSERT, because googletest's fatal checks return without a value and can't be
  // used in a function that returns one. Flags of 0 ask for no write access.
  EXPECT_EQ(S_OK, OpenById(store, entry_id, 0, &object));
  return RefPtr<IMessage>(static_cast<IMessage*>(object));
}

// A message as the store shows it: attachment data through its stream, an
// attached message under its subject.
MessageRecord OurRecord(IMessage* message) {
  MessageRecord record;
  record.subject = StringProp(message, PR_SUBJECT_W);
  record.sender_name = StringProp(message, PR_SENDER_NAME_W);
  record.sender_address = StringProp(message, PR_SENDER_EMAIL_ADDRESS_W);
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, message->GetAttachmentTable(0, table.Receive()));
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, QueryAllRows(table.get(), {PR_ATTACH_NUM}, &rows));
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
    RefPtr<IAttach> attach;
    // OpenAttach takes the attachment's number, which need not be its row index, so PR_ATTACH_NUM
    // is read from the table first.
    EXPECT_EQ(S_OK, message->OpenAttach(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l), nullptr, 0,
                                        attach.Receive()));
    // An attached message is an object and not a run of bytes, so it is opened as an IMessage
    // instead of through the binary stream below.
    if (LongProp(attach.get(), PR_ATTACH_METHOD, 0) == ATTACH_EMBEDDED_MSG) {
      void* opened = nullptr;
      EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &opened));
      RefPtr<IMessage> inner(static_cast<IMessage*>(opened));
      // Indexing alone creates the entry with an empty value: only the subject of an attached
      // message is compared, not its contents. The prefix keeps it apart from a file of the same
      // name.
      record.attachments[kEmbeddedPrefix + (inner ? StringProp(inner.get(), PR_SUBJECT_W) : std::string())];
      continue;
    }
    std::string name = StringProp(attach.get(), PR_ATTACH_LONG_FILENAME_W);
    // The long file name is preferred; the short one serves only when there is no long one.
    if (name.empty()) name = StringProp(attach.get(), PR_ATTACH_FILENAME_W);
    EXPECT_EQ(S_OK, ReadPropStream(attach.get(), PR_ATTACH_DATA_BIN, &record.attachments[name])) << name;
  }
  FreeProws(rows);
  return record;
}

// readpst's export of the PST at path into the folder out: a file per
// message (separate) or an mbox file per folder.
bool ExportWithReadpst(const std::string& path, const std::filesystem::path& out, bool separate) {
  std::filesystem::create_directories(out);
  std::vector<std::string> arguments = {"-q", "-o", out.string(), path};
  // Inserted right after "-q", giving "-q -S -o out path", so that "-o" stays directly before its
  // directory.
  if (separate) arguments.insert(arguments.begin() + 1, "-S");
  return RunReadpst(arguments) == 0;
}

// Reads the node id from a PST entry id: four flag bytes and a 16-byte store id come first, then
// the NID with its lowest byte first. Bytes 42 80 00 00 give 0x8042. The string must hold at least
// 24 bytes, so the empty id used for the root must not be passed. The cast to uint8_t keeps bytes
// from 0x80 up from being sign-extended.
int64_t NidOf(const std::string& entry_id) {
  int64_t nid = 0;
  for (int i = 0; i < 4; ++i) nid |= static_cast<int64_t>(static_cast<uint8_t>(entry_id[20 + i])) << (8 * i);
  return nid;
}

}  // namespace

TEST(PstReference, OutlookMailFolderTreeAndMessagesMatchReadpst) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  // Keyed by the path below the subtree, the form ReadpstSeparateRecords also produces, so the two
  // can be compared directly.
  const std::map<std::string, size_t> counts = FolderCounts(store.get());
  EXPECT_EQ(8u, counts.at("Inbox"));
  EXPECT_EQ(0u, counts.at("Inbox/SubInbox"));
  EXPECT_EQ(6u, counts.at("Sent Items"));
  EXPECT_EQ(1u, counts.at("Calendar"));
  EXPECT_EQ(1u, counts.at("Contacts"));

  const std::filesystem::path out = temp.path() / "readpst";
  ASSERT_TRUE(ExportWithReadpst(path, out, true));
  const auto reference = ReadpstSeparateRecords(out);
  // readpst writes the folders that hold items, each with as many.
  std::set<std::string> written;
  for (const auto& [folder_path, records] : reference) {
    if (records.empty()) continue;
    written.insert(folder_path);
    // Has to be fatal: at() on the next line throws for a folder our store doesn't show.
    ASSERT_EQ(1u, counts.count(folder_path)) << folder_path;
    EXPECT_EQ(records.size(), counts.at(folder_path)) << folder_path;
  }
  // The loop above proves that each folder readpst wrote is also ours. Comparing the sets adds the
  // other direction: no folder in which we count items is absent from the export. An empty one
  // such as "Inbox/SubInbox" belongs in neither set.
  std::set<std::string> holding;
  for (const auto& [folder_path, count] : counts) {
    if (count != 0) holding.insert(folder_path);
  }
  EXPECT_EQ(holding, written);

  // readpst writes calendar and contact items in their own formats.
  for (const std::string folder_path : {"Inbox", "Sent Items"}) {
    SCOPED_TRACE(folder_path);
    std::multiset<MessageRecord> ours;
    RefPtr<IMAPIFolder> folder = FolderAt(store.get(), folder_path);
    ASSERT_TRUE(folder);
    for (const std::string& id : Contents(folder.get())) ours.insert(OurRecord(OpenMessage(store.get(), id).get()));
    // Equal multisets mean the same records, each the same number of times, whatever order the two
    // readers list them in.
    EXPECT_EQ(reference.at(folder_path), ours);
  }
}

// Trailing blanks and line ends aside, and CRLF read as LF.
std::string BodyText(std::string text) {
  // For example, "Hi \r\nyou\r\n\r\n" becomes "Hi \nyou": each CR goes, blanks are cut only at the
  // end of the whole text, and those before an inner line end stay. The cast below is needed
  // because isspace is undefined for negative char values.
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

// A PST of another producer, whose embedded messages keep an 8-byte PT_LONG
// column in their recipients table: every Sent Items mail opens, and its
// subject, sender, body, attachment bytes and attached messages are what
// readpst exports.
TEST(PstReference, OtherProducersSentMailMatchesReadpst) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("mixed-sent-calendar-contacts.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  const std::filesystem::path out = temp.path() / "readpst";
  ASSERT_TRUE(ExportWithReadpst(path, out, true));
  const auto reference = ReadpstSeparateRecords(out);
  // Without this, a missing folder would surface as an exception from at() near the end of the
  // test.
  ASSERT_EQ(1u, reference.count("Sent Items"));
  // Each body is paired with its subject, so that two mails with their bodies exchanged don't pass
  // as equal.
  std::multiset<std::pair<std::string, std::string>> reference_bodies;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    // Takes only files whose names are all digits, the messages themselves; attachments carry a
    // dash and a name.
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "Sent Items" &&
        name.find_first_not_of("0123456789") == std::string::npos) {
      const std::string mime = ReadFile(entry.path());
      reference_bodies.emplace(RecordOfMessage(mime).subject, BodyText(PlainBodyOfMessage(mime)));
    }
  }

  RefPtr<IMAPIFolder> folder = FolderAt(store.get(), "Sent Items");
  ASSERT_TRUE(folder);
  std::multiset<MessageRecord> ours;
  std::multiset<std::pair<std::string, std::string>> our_bodies;
  size_t embedding = 0;
  for (const std::string& id : Contents(folder.get())) {
    RefPtr<IMessage> message = OpenMessage(store.get(), id);
    ASSERT_TRUE(message);
    const MessageRecord record = OurRecord(message.get());
    // Adds 0 or 1 for each mail, so this counts mails with at least one attached message, not the
    // attached messages.
    embedding += std::any_of(record.attachments.begin(), record.attachments.end(),
                             [](const auto& part) { return part.first.rfind(kEmbeddedPrefix, 0) == 0; });
    our_bodies.emplace(record.subject, BodyText(StringProp(message.get(), PR_BODY_W)));
    ours.insert(record);
  }
  // The fixed counts make sure the comparisons below run over real mails, since two empty sets
  // would also be equal.
  EXPECT_EQ(31u, ours.size());
  EXPECT_EQ(5u, embedding);
  EXPECT_EQ(reference.at("Sent Items"), ours);
  EXPECT_EQ(reference_bodies, our_bodies);
}

// Each message converted to MIME by our converter and parsed back has the
// subject, sender and attachments of readpst's mailbox.
TEST(PstReference, OutlookMailMimeMatchesReadpstMailbox) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  const std::filesystem::path out = temp.path() / "readpst";
  // With separate off, readpst writes one mbox file per folder, which is read below as
  // "Inbox.mbox" and "Sent Items.mbox".
  ASSERT_TRUE(ExportWithReadpst(path, out, false));
  for (const std::string folder_path : {"Inbox", "Sent Items"}) {
    SCOPED_TRACE(folder_path);
    const std::vector<MessageRecord> mailbox = RecordsOfMbox(ReadFile(out / (folder_path + ".mbox")));
    const std::multiset<MessageRecord> reference(mailbox.begin(), mailbox.end());
    RefPtr<IMAPIFolder> folder = FolderAt(store.get(), folder_path);
    ASSERT_TRUE(folder);
    std::multiset<MessageRecord> ours;
    for (const std::string& id : Contents(folder.get())) {
      std::string mime;
      ASSERT_EQ(S_OK, MessageToMime(OpenMessage(store.get(), id).get(), MimeWriteOptions{}, &mime));
      // Our MIME goes through a parser and ends in the same record type as readpst's mailbox, so
      // differences in header order or encoding don't count, only the parsed values.
      ours.insert(RecordOfMessage(mime));
    }
    EXPECT_EQ(reference.size(), mailbox.size());
    EXPECT_EQ(reference, ours);
  }
}

// Calls visit with every folder from the root down.
void ForEachFolder(IMsgStore* store, const std::function<void(IMAPIFolder*, const std::string&)>& visit) {
  // Held in a std::function so that the lambda can call itself. A folder is visited before its
  // children, and one that doesn't open is skipped along with all below it.
  std::function<void(const std::string&)> walk = [&](const std::string& id) {
    RefPtr<IMAPIFolder> folder = OpenFolder(store, id);
    if (!folder) return;
    visit(folder.get(), id);
    for (const std::string& child : ChildFolders(folder.get())) walk(child);
  };
  // The empty id stands for the root folder, and visit receives it as such; a visitor that needs a
  // NID has to test for it first.
  walk(std::string());
}

// Calls check with a copy of each fixture that opens without a password,
// opened through the provider.
void ForEachOpenFixture(const std::function<void(const std::string& path, IMsgStore* store)>& check) {
  for (const char* fixture : {"outlook-mail.pst", "dist-list.pst", "sample-contacts.pst"}) {
    SCOPED_TRACE(fixture);
    // Declared before the store, so it is destroyed after it: the store is released before the
    // folder holding its file goes away.
    TempFolder temp;
    const std::string path = temp.CopyFixture(fixture);
    RefPtr<IMsgStore> store;
    // A fatal failure returns from this helper alone: the remaining fixtures are not checked,
    // while the calling test runs on, already marked as failed.
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    check(path, store.get());
  }
}

TEST(PstReference, CompressedRtfDecodesAsLibpffDoes) {
  size_t compared = 0;
  ForEachOpenFixture([&](const std::string& path, IMsgStore* store) {
    std::unique_ptr<PstStoreBase> library;
    // Opens the same file a second time, beside the provider's store, to get at the RTF that
    // libpff decodes itself.
    ASSERT_EQ(S_OK, PstStoreBase::Open(path, &library));
    ForEachFolder(store, [&](IMAPIFolder* folder, const std::string&) {
      for (const std::string& id : Contents(folder)) {
        std::string theirs;
        // S_FALSE counts as success and means the message has no RTF body; the provider then has
        // to answer MAPI_E_NOT_FOUND for the same message.
        const HRESULT has = library->LibraryRtfBody(NidOf(id), &theirs);
        ASSERT_TRUE(SUCCEEDED(has)) << has;
        // The stream, since a body may be larger than GetProps hands out.
        std::string compressed, ours;
        const HRESULT read = ReadPropStream(OpenMessage(store, id).get(), PR_RTF_COMPRESSED, &compressed);
        if (has == S_FALSE) {
          EXPECT_EQ(MAPI_E_NOT_FOUND, read);
          continue;
        }
        ASSERT_EQ(S_OK, read);
        ASSERT_EQ(S_OK, DecompressRtf(compressed, &ours));
        // libpff's buffer holds the body and zero padding after it; the
        // body itself may end in a NUL of its own, within its raw size.
        ASSERT_LE(ours.size(), theirs.size());
        EXPECT_EQ(theirs.substr(0, ours.size()), ours);
        EXPECT_EQ(std::string(theirs.size() - ours.size(), '\0'), theirs.substr(ours.size()));
        EXPECT_NE(std::string::npos, ours.find("{\\rtf1"));
        ++compared;
      }
    });
  });
  // Pins the number of bodies actually compared, so the test can't pass by finding no RTF in any
  // message.
  EXPECT_EQ(3u, compared);
}

// Every folder's tables read in every fixture; a search folder has no
// associated contents and shows none.
TEST(PstReference, EveryFolderTableReads) {
  size_t search_folders = 0;
  ForEachOpenFixture([&](const std::string&, IMsgStore* store) {
    ForEachFolder(store, [&](IMAPIFolder* folder, const std::string& id) {
      RefPtr<IMAPITable> hierarchy;
      ASSERT_EQ(S_OK, folder->GetHierarchyTable(0, hierarchy.Receive()));
      LPSRowSet rows = nullptr;
      // Only the reading itself is checked here: the rows are freed without looking at their
      // values.
      ASSERT_EQ(S_OK, QueryAllRows(hierarchy.get(), {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_CONTENT_COUNT,
                                                     PR_ASSOC_CONTENT_COUNT, PR_FOLDER_CHILD_COUNT}, &rows));
      FreeProws(rows);
      RefPtr<IMAPITable> associated;
      ASSERT_EQ(S_OK, folder->GetContentsTable(MAPI_ASSOCIATED, associated.Receive()));
      const size_t associated_rows = EntryIds(associated.get()).size();
      // The folder's stated count must match the rows really listed. The fallback of -1 makes a
      // missing property fail, even for an empty table.
      EXPECT_EQ(static_cast<LONG>(associated_rows), LongProp(folder, PR_ASSOC_CONTENT_COUNT, -1));
      // The low five bits of a NID are its type, and 0x03 marks a search folder: 0x8043 & 0x1F is
      // 3, while 0x8042 gives 2, an ordinary folder. The root's empty id is ruled out first
      // because NidOf would read past its end.
      if (!id.empty() && (NidOf(id) & 0x1F) == 0x03) {
        ++search_folders;
        EXPECT_EQ(0u, associated_rows) << StringProp(folder, PR_DISPLAY_NAME_W);
      }
    });
  });
  // Shows that the check above met at least one search folder.
  EXPECT_GT(search_folders, 0u);
}

TEST(PstReference, SubtreeWithoutEntryIdIsFound) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("sample-contacts.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  const std::map<std::string, size_t> counts = FolderCounts(store.get());
  // The key is a path from the subtree, so "Contacts" is found only if the right folder was taken
  // as the subtree; starting higher up would put other names before it.
  ASSERT_EQ(1u, counts.count("Contacts"));
  EXPECT_EQ(6u, counts.at("Contacts"));
}

TEST(PstReference, DistributionListMembersComeBackUnderTheirNames) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("dist-list.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  static const GUID kAddress = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // A count followed by two tags, read as an SPropTagArray. Names come back in the order asked, so
  // names[0] belongs to 0x8091 and names[1] to 0x8090.
  ULONG ids[3] = {2, PROP_TAG(PT_UNSPECIFIED, 0x8091), PROP_TAG(PT_UNSPECIFIED, 0x8090)};
  LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(ids);
  RefPtr<IMAPIFolder> subtree = Subtree(store.get());
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  ASSERT_EQ(S_OK, subtree->GetNamesFromIDs(&asked, nullptr, 0, &count, &names));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(kAddress, *names[0]->lpguid);
  // The id in the name differs from the property id in this file: 0x8091 maps to 0x8054, and
  // 0x8090 to 0x8055. They look alike but must not be mixed up.
  EXPECT_EQ(0x8054, names[0]->Kind.lID);
  EXPECT_EQ(kAddress, *names[1]->lpguid);
  EXPECT_EQ(0x8055, names[1]->Kind.lID);
  MAPIFreeBuffer(names);

  // And back: the names give the file's ids, and a distribution list holds
  // values under them.
  MAPINAMEID members{const_cast<GUID*>(&kAddress), MNID_ID, {}};
  members.Kind.lID = 0x8055;
  LPMAPINAMEID lookup[1] = {&members};
  LPSPropTagArray tags = nullptr;
  // Flags of 0 mean the name must already exist in the file; nothing is created to satisfy the
  // lookup.
  ASSERT_EQ(S_OK, subtree->GetIDsFromNames(1, lookup, 0, &tags));
  EXPECT_EQ(0x8090u, PROP_ID(tags->aulPropTag[0]));
  MAPIFreeBuffer(tags);
  bool found = false;
  std::function<void(IMAPIFolder*)> walk = [&](IMAPIFolder* folder) {
    for (const std::string& id : Contents(folder)) {
      IUnknown* object = nullptr;
      ASSERT_EQ(S_OK, OpenById(store.get(), id, 0, &object));
      RefPtr<IMessage> message(static_cast<IMessage*>(object));
      LPSPropValue value = nullptr;
      // The class is tested first, so the property is asked for only on distribution lists. If it
      // is not read, value stays null, which MAPIFreeBuffer accepts.
      if (StringProp(message.get(), PR_MESSAGE_CLASS_W) == "IPM.DistList" &&
          SUCCEEDED(HrGetOneProp(message.get(), PROP_TAG(PT_MV_BINARY, 0x8090), &value))) {
        found = value->Value.MVbin.cValues > 0;
      }
      MAPIFreeBuffer(value);
    }
    // The temporary RefPtr lives until the whole call has returned, so the child folder stays open
    // while it is being walked.
    for (const std::string& id : ChildFolders(folder)) walk(OpenFolder(store.get(), id).get());
  };
  walk(subtree.get());
  EXPECT_TRUE(found);
}
