// Folder, message, attachment and MIME helpers over local stores of the
// bound message-store library.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../mapiprops/mapiprops_support.h"
#include "mapi/mime/iconverter_session.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"

namespace mapiprops {
namespace {

// Checks what the helpers return, what they leave in their output arguments and which trace lines
// they write. The plain tests work on bare text, property values and byte arrays. The fixture
// tests open one store, build folders, messages and attachments below its root, call a helper and
// read the result back through MAPI. Outputs are often preset to a value the case does not expect,
// so that a call which leaves them untouched fails. Null text becomes "<null>", which lets the
// tables tell a missing string from an empty one.
std::string Text(const char16_t* text) { return text != nullptr ? Utf16ToUtf8(text) : std::string("<null>"); }

// The more specific class has to win: "IPM.Schedule.Meeting.Resp.Neg.x" also begins with
// "IPM.Schedule.Meeting.Resp", yet must give 12 and not the 13 that "Resp.Other" falls back to.
// Case is ignored, as "ipm.note.smime" gives 2. Unmatched IPM classes end at 19 and classes
// outside the known families at 21.
TEST(MessageKindTest, KindsFollowTheFirstMatchingPrefix) {
  struct Case {
    const char16_t* message_class;
    int kind;
    HRESULT hr;
  } cases[] = {
      {u"IPM.Note", 2, S_OK},
      {u"IPM.Note.EAS", 2, S_OK},
      {u"ipm.note.smime", 2, S_OK},
      {u"IPM.Appointment", 0, S_OK},
      {u"IPM.Schedule.Meeting.Resp.Neg.x", 12, S_OK},
      {u"IPM.Schedule.Meeting.Resp.Pos", 10, S_OK},
      {u"IPM.Schedule.Meeting.Resp.Other", 13, S_OK},
      {u"IPM.Foo", 19, S_OK},
      {u"REPORT.IPM.Note.NDR", 18, S_OK},
      {u"RIM.BlackBerry.CalSync", 20, S_OK},
      {u"X.Y", 21, S_OK},
      {u"", 21, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // No row expects -1, so the kind must be written on each call. That includes the empty class,
    // which returns E_INVALIDARG but still hands out 21.
    int kind = -1;
    EXPECT_EQ(c.hr, GetMessageKindFromPropertyValue(c.message_class, &kind)) << Text(c.message_class);
    EXPECT_EQ(c.kind, kind) << Text(c.message_class);
  }
  const std::vector<int> email_kinds = {2, 4, 8, 9, 10, 11, 12, 13};
  // Runs over the whole range of kinds instead of the email ones alone, so a kind wrongly counted
  // as email fails too. The report kind 18, for example, must give false.
  for (int kind = 0; kind <= 21; ++kind) {
    const bool expected = std::find(email_kinds.begin(), email_kinds.end(), kind) != email_kinds.end();
    EXPECT_EQ(expected, IsEmailMessageKind(kind)) << kind;
  }
}

// The text is a valid class throughout and only the tag changes. Under the subject tag the call
// fails with E_FAIL and kind 21, and under the class tag the same text gives 2. The tag is
// therefore checked before the text is used.
TEST(MessageKindTest, PropertyValueMustCarryTheClassTag) {
  SPropValue value{};
  value.ulPropTag = PR_SUBJECT_W;
  value.Value.lpszW = const_cast<char16_t*>(u"IPM.Note");
  int kind = 0;
  EXPECT_EQ(E_FAIL, GetMessageKindFromProperty(&value, &kind));
  EXPECT_EQ(21, kind);
  value.ulPropTag = PR_MESSAGE_CLASS_W;
  EXPECT_EQ(S_OK, GetMessageKindFromProperty(&value, &kind));
  EXPECT_EQ(2, kind);
}

// In a path "/" ends a level and "//" stands for a slash inside a name. "A//B/C/" reads A, turns
// "//" into "/", reads B and stops at the next single slash, giving "A/B" with "/C/" left over. A
// "//" at the very end is not taken as part of the name: "A//" gives "A".
TEST(FolderPathTextTest, NamesAreUnescapedLevelByLevel) {
  struct Case {
    const char16_t* path;
    HRESULT hr;
    std::string name;
    std::string rest;
  } cases[] = {
      {u"A//B/C/", S_OK, "A/B", "/C/"},
      {u"C/", S_OK, "C", "/"},
      {u"A//", S_OK, "A", "//"},
      {u"A", E_FAIL, "<null>", "<null>"},
      {u"", S_FALSE, "<null>", "<null>"},
      {u"/", S_FALSE, "<null>", "<null>"},
  };
  for (const Case& c : cases) {
    const char16_t* rest = nullptr;
    CoTaskMemStringW name;
    // The rest keeps its leading slash. After the last level "C/" the rest is "/", which on the
    // next call gives S_FALSE, so a walk over the levels ends without an error. A name with no
    // slash behind it is E_FAIL instead.
    EXPECT_EQ(c.hr, TryGetNextFolderNameUnescaped(c.path, &rest, name.Receive())) << Text(c.path);
    EXPECT_EQ(c.name, Text(name.get())) << Text(c.path);
    EXPECT_EQ(c.rest, Text(rest)) << Text(c.path);
  }
  CoTaskMemStringW valid;
  // Slash and caret each become one space, so "a/b^c" keeps its length. An empty name is refused,
  // not replaced by a default.
  ASSERT_EQ(S_OK, MakeValidOxaFolderName(u"a/b^c", valid.Receive()));
  EXPECT_EQ("a b c", Text(valid.get()));
  EXPECT_EQ(E_INVALIDARG, MakeValidOxaFolderName(u"", valid.Receive()));
}

// A wrapped id is built here as 4 zero bytes, the 16-byte provider id, 2 more bytes and then the
// plain id: 4 + 16 + 2 + 30 = 52 bytes. It counts as the same store when the part after those 22
// bytes equals the plain id.
TEST(CompareStoreEntryIdTest, WrappedIdEndsWithTheProviderId) {
  std::vector<BYTE> plain(30);
  // The values run from 0 to 203 without a repeat, so a comparison that starts at the wrong offset
  // cannot match by accident.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<BYTE>(i * 7);
  std::vector<BYTE> wrapped(4, 0);
  wrapped.insert(wrapped.end(), kStoreWrapProviderUid, kStoreWrapProviderUid + 16);
  wrapped.push_back(0x01);
  wrapped.push_back(0x02);
  wrapped.insert(wrapped.end(), plain.begin(), plain.end());
  auto id = [](const std::vector<BYTE>& bytes) { return reinterpret_cast<const ENTRYID*>(bytes.data()); };
  auto size = [](const std::vector<BYTE>& bytes) { return static_cast<ULONG>(bytes.size()); };
  bool equal = false;
  EXPECT_EQ(S_OK, CompareMsgStoreEntryId(size(wrapped), id(wrapped), size(plain), id(plain), &equal));
  EXPECT_TRUE(equal);
  // The wrapped id may be either argument, so the comparison has to be symmetric.
  EXPECT_EQ(S_OK, CompareMsgStoreEntryId(size(plain), id(plain), size(wrapped), id(wrapped), &equal));
  EXPECT_TRUE(equal);
  // Without the wrapping provider the longer id is another store.
  std::vector<BYTE> other = wrapped;
  // Byte 4 is the first byte of the provider id, just behind the 4 leading bytes. The tail still
  // equals the plain id, so only the provider check can tell the two stores apart.
  other[4] ^= 0xFF;
  EXPECT_EQ(S_OK, CompareMsgStoreEntryId(size(other), id(other), size(plain), id(plain), &equal));
  EXPECT_FALSE(equal);
  std::vector<BYTE> changed = plain;
  // Same length and only the last byte differs, which a comparison that stops short would miss.
  changed.back() ^= 1;
  EXPECT_EQ(S_OK, CompareMsgStoreEntryId(size(changed), id(changed), size(plain), id(plain), &equal));
  EXPECT_FALSE(equal);
  std::vector<BYTE> short_id(22, 0);
  // Preset to true to show that the failing call resets it. The ids are 22 bytes, the length of
  // the wrapping header with nothing behind it, and are refused although both arguments are the
  // same buffer.
  equal = true;
  EXPECT_EQ(E_INVALIDARG, CompareMsgStoreEntryId(22, id(short_id), 22, id(short_id), &equal));
  EXPECT_FALSE(equal);
}

class MapiHelpersTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    store_ = NewStore("helpers.db");
    root_ = RootOf(store_.get());
  }
  // Releases the folder before its store, and both before the base class tears down. Objects a
  // test holds in local variables are already gone by then, because the test body has ended.
  void TearDown() override {
    root_.Release();
    store_.Release();
    BoundTest::TearDown();
  }
  // Lists direct children only, in table order. The column set has one entry, so lpProps[0] is the
  // display name, and each text is copied before the row set frees its memory.
  std::vector<std::string> SubfolderNames(IMAPIFolder* folder) {
    std::vector<std::string> names;
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, folder->GetHierarchyTable(MAPI_UNICODE, table.Receive()));
    SizedSPropTagArray<1> columns{1, {PR_DISPLAY_NAME_W}};
    SRowSetPtr rows;
    EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
    for (ULONG i = 0; i < rows.get()->cRows; ++i) names.push_back(Text(rows.get()->aRow[i].lpProps[0].Value.lpszW));
    return names;
  }
  // The message is not in the folder's tables until the caller saves it. Flags go straight to
  // CreateMessage, for example MAPI_ASSOCIATED.
  RefPtr<IMessage> NewMessage(IMAPIFolder* folder, ULONG flags = 0) {
    RefPtr<IMessage> message;
    EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, flags, message.Receive()));
    return message;
  }

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> root_;
};

// Unlike message classes, container classes are compared with case: "IPF.Note" is 3 but "ipf.note"
// is 0. A class that is unknown or not set still succeeds, with kind 0.
TEST_F(MapiHelpersTest, FolderKindComparesTheClassExactly) {
  struct Case {
    const char16_t* container_class;
    int kind;
  } cases[] = {{u"IPF.Note", 3}, {u"ipf.note", 0}, {u"IPF.Contact", 2}, {u"IPF.Journal", 8}, {u"IPF.Other", 0},
               {nullptr, 0}};
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each folder its own name, "Fa", "Fb" and so on, because sibling folders
    // may not share one.
    RefPtr<IMAPIFolder> folder = AddFolder(root_.get(), u"F" + std::u16string(1, static_cast<char16_t>(u'a' + n++)));
    if (c.container_class != nullptr) {
      ASSERT_EQ(S_OK, SetPropertyString(folder.get(), PR_CONTAINER_CLASS_W, c.container_class));
    }
    int kind = -1;
    EXPECT_EQ(S_OK, GetFolderKind(folder.get(), &kind));
    EXPECT_EQ(c.kind, kind) << Text(c.container_class);
  }
  EXPECT_EQ(1u, trace_.LinesWith("Unknown folder kind ipf.note").size());
}

TEST_F(MapiHelpersTest, FullPathBelowTheRoot) {
  RefPtr<IMAPIFolder> top = AddFolder(root_.get(), u"Top");
  RefPtr<IMAPIFolder> parent = AddFolder(top.get(), u"Parent");
  RefPtr<IMAPIFolder> child = AddFolder(parent.get(), u"Child");
  RefPtr<IMAPIFolder> elsewhere = AddFolder(root_.get(), u"Elsewhere");
  RefPtr<IMAPIFolder> inside = AddFolder(elsewhere.get(), u"Inside");
  // The top of a store carries an empty name, where a walk from outside ends.
  ASSERT_EQ(S_OK, SetPropertyString(root_.get(), PR_DISPLAY_NAME_W, u""));
  bool under = false;
  CoTaskMemStringW path;
  // The root is not below itself: the call succeeds with the flag false and no path at all, not an
  // empty string.
  EXPECT_EQ(S_OK, GetFullMapiPathForFolder(store_.get(), top.get(), top.get(), &under, path.Receive()));
  EXPECT_FALSE(under);
  EXPECT_TRUE(path.IsNull());
  EXPECT_EQ(S_OK, GetFullMapiPathForFolder(store_.get(), top.get(), child.get(), &under, path.Receive()));
  EXPECT_TRUE(under);
  // The path is relative to the given root, so "Top" itself does not appear in it.
  EXPECT_EQ("Parent/Child", Text(path.get()));
  // Outside the root: the walk ends at the store's top, names below it kept.
  EXPECT_EQ(S_OK, GetFullMapiPathForFolder(store_.get(), top.get(), inside.get(), &under, path.Receive()));
  // The flag still held true from the call before, so this false was written by the call. A path
  // is handed out in this case as well, so callers must look at the flag before treating it as
  // relative to their root.
  EXPECT_FALSE(under);
  EXPECT_EQ("Elsewhere/Inside", Text(path.get()));
}

TEST_F(MapiHelpersTest, CreateFolderFromPathCreatesEachLevel) {
  RefPtr<IMAPIFolder> made;
  // The escaped slash makes this two levels, "A/B" and "C" below it, and the deepest folder is the
  // one returned. A folder named "A" must not appear under the root.
  ASSERT_EQ(S_OK, CreateFolderFromPath(u"A//B/C/", root_.get(), u"IPF.Note", made.Receive()));
  EXPECT_EQ("C", DisplayName(made.get()));
  EXPECT_EQ(std::vector<std::string>{"A/B"}, SubfolderNames(root_.get()));
  int kind = 0;
  EXPECT_EQ(S_OK, GetFolderKind(made.get(), &kind));
  EXPECT_EQ(3, kind);
  // An existing level is opened, not duplicated, and keeps its class.
  RefPtr<IMAPIFolder> again;
  ASSERT_EQ(S_OK, CreateFolderFromPath(u"A//B/D/", root_.get(), u"IPF.Task", again.Receive()));
  EXPECT_EQ(std::vector<std::string>{"A/B"}, SubfolderNames(root_.get()));
  // A last level without "/" fails after the levels before it.
  RefPtr<IMAPIFolder> failed;
  EXPECT_EQ(E_FAIL, CreateFolderFromPath(u"X/B", root_.get(), nullptr, failed.Receive()));
  EXPECT_FALSE(failed);
  // "X" was created before the unfinished last level was found, and it stays: a failure does not
  // undo the levels already made.
  EXPECT_EQ((std::vector<std::string>{"A/B", "X"}), SubfolderNames(root_.get()));
}

// The plain name is tried first, then the suffixes (1) to (10). That allows eleven folders, and
// the twelfth call gives MAPI_E_COLLISION and no folder.
TEST_F(MapiHelpersTest, UniqueNamesStopAfterTen) {
  RefPtr<IMAPIFolder> first;
  ASSERT_EQ(S_OK, CreateFolderWithUniqueName(root_.get(), u"Work", first.Receive()));
  for (int n = 1; n <= 10; ++n) {
    RefPtr<IMAPIFolder> next;
    ASSERT_EQ(S_OK, CreateFolderWithUniqueName(root_.get(), u"Work", next.Receive()));
    EXPECT_EQ("Work (" + std::to_string(n) + ")", DisplayName(next.get()));
  }
  RefPtr<IMAPIFolder> eleventh;
  EXPECT_EQ(MAPI_E_COLLISION, CreateFolderWithUniqueName(root_.get(), u"Work", eleventh.Receive()));
  EXPECT_FALSE(eleventh);
  EXPECT_EQ(11u, SubfolderNames(root_.get()).size());
  // Only the failing call can meet an existing "Work (10)", since the call before it created that
  // folder. One line therefore shows that the last candidate was tried once.
  EXPECT_EQ(1u, trace_.LinesWith("Existing folder named Work (10)").size());
}

TEST_F(MapiHelpersTest, SpecialFoldersAndParents) {
  RefPtr<IMAPIFolder> inbox_folder = AddFolder(root_.get(), u"Inbox");
  const std::string inbox_id = EntryIdOf(inbox_folder.get());
  // A null message class registers the folder as the default receive folder, which is where
  // GetInboxFolder is expected to look.
  ASSERT_EQ(S_OK, store_->SetReceiveFolder(nullptr, 0, static_cast<ULONG>(inbox_id.size()),
                                           reinterpret_cast<const ENTRYID*>(inbox_id.data())));
  RefPtr<IMAPIFolder> inbox;
  ASSERT_EQ(S_OK, GetInboxFolder(store_.get(), inbox.Receive()));
  EXPECT_EQ("Inbox", DisplayName(inbox.get()));
  bool has_parent = false;
  RefPtr<IMAPIFolder> parent;
  ASSERT_EQ(S_OK, GetParentFolder(store_.get(), inbox.get(), &has_parent, parent.Receive()));
  EXPECT_TRUE(has_parent);
  bool same = false;
  // The parent was opened separately from root_, so the two are compared as folders and not by
  // pointer.
  EXPECT_EQ(S_OK, AreSameFolder(store_.get(), parent.get(), root_.get(), &same));
  EXPECT_TRUE(same);
  // No calendar yet: nothing to purge; then a calendar named on the Inbox.
  EXPECT_EQ(S_OK, PurgeCalendarMessagesAndFolder(store_.get()));
  RefPtr<IMAPIFolder> calendar = AddFolder(root_.get(), u"Calendar");
  AddMessage(calendar.get(), u"Meeting");
  const std::string calendar_id = EntryIdOf(calendar.get());
  // The binary borrows the bytes of calendar_id, which must live until the last call of the test.
  SBinary bin{static_cast<ULONG>(calendar_id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(calendar_id.data()))};
  ASSERT_EQ(S_OK, SetPropertyBinary(inbox.get(), PR_IPM_APPOINTMENT_ENTRYID, &bin));
  RefPtr<IMAPIFolder> found;
  ASSERT_EQ(S_OK, GetRootFolderForType(store_.get(), PR_IPM_APPOINTMENT_ENTRYID, found.Receive()));
  EXPECT_EQ("Calendar", DisplayName(found.get()));
  // Both references to the calendar are dropped before the purge deletes it.
  found.Release();
  calendar.Release();
  EXPECT_EQ(S_OK, PurgeCalendarMessagesAndFolder(store_.get()));
  // The calendar held a message, so its absence here shows that the purge removes a folder that is
  // not empty.
  EXPECT_EQ(std::vector<std::string>{"Inbox"}, SubfolderNames(root_.get()));
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetRootFolderForType(store_.get(), PR_IPM_APPOINTMENT_ENTRYID, found.Receive()));
  // The vanished folder's id deletes nothing and succeeds.
  EXPECT_EQ(S_OK, DeleteFolderByEntryIdFromMessageStore(&bin, store_.get(), 0));
}

TEST_F(MapiHelpersTest, AdditionalSpecialFolderIds) {
  RefPtr<IMAPIFolder> inbox_folder = AddFolder(root_.get(), u"Inbox");
  const std::string inbox_id = EntryIdOf(inbox_folder.get());
  ASSERT_EQ(S_OK, store_->SetReceiveFolder(nullptr, 0, static_cast<ULONG>(inbox_id.size()),
                                           reinterpret_cast<const ENTRYID*>(inbox_id.data())));
  bool found = true;
  ENTRYIDPtr id;
  // Without the property the call still succeeds and reports "not found" through the flag. Index 4
  // is the last valid one, and 5 is an argument error.
  EXPECT_EQ(S_OK, GetAdditionalRenFolderEntryIdUsingIndex(store_.get(), 4, &found, &id));
  EXPECT_FALSE(found);
  EXPECT_EQ(E_INVALIDARG, GetAdditionalRenFolderEntryIdUsingIndex(store_.get(), 5, &found, &id));
  BYTE junk[3] = {1, 2, 3};
  // Entry 1 is empty and entry 4 has two bytes where the other filled ones have three, so the size
  // 2 checked below can only come from index 4. An empty entry counts as not found.
  SBinary values[5] = {{3, junk}, {0, nullptr}, {3, junk}, {3, junk}, {2, junk}};
  SPropValue value{};
  value.ulPropTag = PR_ADDITIONAL_REN_ENTRYIDS;
  value.Value.MVbin = {5, values};
  ASSERT_EQ(S_OK, root_->SetProps(1, &value, nullptr));
  EXPECT_EQ(S_OK, GetAdditionalRenFolderEntryIdUsingIndex(store_.get(), 4, &found, &id));
  EXPECT_TRUE(found);
  EXPECT_EQ(2u, id.size());
  EXPECT_EQ(S_OK, GetAdditionalRenFolderEntryIdUsingIndex(store_.get(), 1, &found, &id));
  EXPECT_FALSE(found);
  // Four values on the Inbox now hide the five on the root. Index 0 exists in the short list, yet
  // the call fails, so a list with too few entries is an error as a whole.
  value.Value.MVbin = {4, values};
  ASSERT_EQ(S_OK, inbox_folder->SetProps(1, &value, nullptr));
  EXPECT_EQ(E_FAIL, GetAdditionalRenFolderEntryIdUsingIndex(store_.get(), 0, &found, &id));
}

TEST_F(MapiHelpersTest, AssociatedCopyKeepsItsFlagAndNotItsIdentity) {
  RefPtr<IMAPIFolder> source_folder = AddFolder(root_.get(), u"Source");
  RefPtr<IMAPIFolder> target = AddFolder(root_.get(), u"Target");
  RefPtr<IMessage> source = NewMessage(source_folder.get(), MAPI_ASSOCIATED);
  ASSERT_EQ(S_OK, SetPropertyString(source.get(), PR_MESSAGE_CLASS_W, u"IPM.Microsoft.FolderDesign.NamedView"));
  ASSERT_EQ(S_OK, SetPropertyString(source.get(), PR_SUBJECT_W, u"View"));
  ASSERT_EQ(S_OK, source->SaveChanges(KEEP_OPEN_READWRITE));
  RefPtr<IMessage> copy;
  ASSERT_EQ(S_OK, CopyMessage(target.get(), source.get(), nullptr, copy.Receive()));
  // CopyMessage leaves the copy unsaved, and saving it is up to the caller.
  ASSERT_EQ(S_OK, copy->SaveChanges(0));
  EXPECT_NE(0, MessageFlags(copy.get()) & static_cast<LONG>(MSGFLAG_ASSOCIATED));
  CoTaskMemStringW copied_class;
  EXPECT_EQ(S_OK, GetPropertyString(copy.get(), PR_MESSAGE_CLASS_W, copied_class.Receive()));
  EXPECT_EQ("IPM.Microsoft.FolderDesign.NamedView", Text(copied_class.get()));
  SBinaryPtr source_key;
  SBinaryPtr copy_key;
  ASSERT_EQ(S_OK, GetPropertyBinary(source.get(), PR_SOURCE_KEY, &source_key));
  ASSERT_EQ(S_OK, GetPropertyBinary(copy.get(), PR_SOURCE_KEY, &copy_key));
  // The source key identifies a message, so a copy that carried it over would pass for the
  // original. Keys of different length count as different too.
  EXPECT_FALSE(source_key.cb == copy_key.cb && std::memcmp(source_key.lpb, copy_key.lpb, copy_key.cb) == 0);
  // Associated messages are kept apart from the normal contents, so the target's count stays 0
  // although the copy was saved.
  EXPECT_EQ(0u, ContentCount(target.get()));
}

TEST_F(MapiHelpersTest, AttachmentsVisibleAndRemoved) {
  RefPtr<IMessage> message = NewMessage(root_.get());
  RefPtr<MemoryStream> content;
  ASSERT_EQ(S_OK, MemoryStream::CreateInstance(content.Receive()));
  ASSERT_EQ(S_OK, content->Write("hello", 5, nullptr));
  ASSERT_EQ(S_OK, AddAttachmentToMessage(message.get(), u"Hidden.txt", content.get()));
  bool visible = true;
  ASSERT_EQ(S_OK, HasVisibleAttachments(message.get(), false, nullptr, &visible));
  EXPECT_TRUE(visible);
  // Hide the only attachment: invisible, and never removed by name.
  RefPtr<IAttach> attach;
  ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, MAPI_MODIFY, attach.Receive()));
  ASSERT_EQ(S_OK, SetPropertyBool(attach.get(), PR_ATTACHMENT_HIDDEN, true));
  // The hidden flag reaches the message's attachment table only once the attachment itself is
  // saved.
  ASSERT_EQ(S_OK, attach->SaveChanges(0));
  ASSERT_EQ(S_OK, HasVisibleAttachments(message.get(), false, nullptr, &visible));
  EXPECT_FALSE(visible);
  EXPECT_EQ(S_FALSE, TryRemoveAttachment(message.get(), u"hidden.TXT"));
  ASSERT_EQ(S_OK, AddAttachmentToMessage(message.get(), u"Photo.jpg", content.get()));
  // The name argument leaves one attachment out of the check, ignoring case. With the photo
  // excluded and the other one hidden, nothing visible remains.
  ASSERT_EQ(S_OK, HasVisibleAttachments(message.get(), false, u"PHOTO.JPG", &visible));
  EXPECT_FALSE(visible);
  EXPECT_EQ(S_OK, TryRemoveAttachment(message.get(), u"photo.jpg"));
  // No name is excluded this time, so a photo still attached would give true.
  ASSERT_EQ(S_OK, HasVisibleAttachments(message.get(), false, nullptr, &visible));
  EXPECT_FALSE(visible);
}

TEST_F(MapiHelpersTest, FriendlyDescriptionText) {
  RefPtr<IMessage> message = NewMessage(root_.get());
  ASSERT_EQ(S_OK, SetPropertyString(message.get(), PR_SUBJECT_W, u"Quarterly"));
  const FILETIME sent{0x4EE94000, 0x01C60E66};  // 2006-01-01T00:00:00Z
  ASSERT_EQ(S_OK, SetPropertyTime(message.get(), PR_CLIENT_SUBMIT_TIME, &sent));
  // The save computes the size read below, and the flag keeps the message open for the calls that
  // follow.
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  CoTaskMemStringW text;
  ASSERT_EQ(S_OK, GetEmailFriendlyDescription(true, message.get(), u"Inbox", text.Receive()));
  // The size the store computed at the save.
  LONG size = 0;
  ASSERT_EQ(S_OK, GetPropertyLong(message.get(), PR_MESSAGE_SIZE, &size));
  EXPECT_GT(size, 0);
  EXPECT_EQ("Folder: Inbox. Sent: 2006-01-01T00:00:00.000Z. Received: (null). Size: " + std::to_string(size) +
                ". Subject Quarterly.",
            Text(text.get()));
  // With false the subject text is withheld and only its length is given: "Quarterly" has 9
  // characters. A null folder name and the unset receive time both print as "(null)".
  ASSERT_EQ(S_OK, GetEmailFriendlyDescription(false, message.get(), nullptr, text.Receive()));
  EXPECT_EQ("Folder: (null). Sent: 2006-01-01T00:00:00.000Z. Received: (null). Size: " + std::to_string(size) +
                ". Subject length 9.",
            Text(text.get()));
}

// A converter whose conversion throws.
class ThrowingConverter : public IConverterSession {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT SetAdrBook(IAddrBook*) override { return S_OK; }
  HRESULT SetEncoding(ENCODINGTYPE) override { return S_OK; }
  HRESULT MIMEToMAPI(MemoryStream*, IMessage*, const char*, ULONG) override { return E_NOTIMPL; }
  HRESULT MAPIToMIMEStm(IMessage*, MemoryStream*, ULONG flags) override {
    // Recorded before the throw, so that the test can still see what the helper passed.
    flags_seen = flags;
    throw std::runtime_error("converter fault");
  }
  HRESULT SetCharSet(BOOL, const char*, CSETAPPLYTYPE) override { return S_OK; }
  ULONG flags_seen = 0;
};

TEST_F(MapiHelpersTest, ThrowingConverterGivesUnexpected) {
  RefPtr<IMessage> message = NewMessage(root_.get());
  RefPtr<MemoryStream> output;
  ASSERT_EQ(S_OK, MemoryStream::CreateInstance(output.Receive()));
  RefPtr<ThrowingConverter> converter(new ThrowingConverter());
  // The exception must not leave the helper. It becomes E_UNEXPECTED, which is the 0x8000ffff in
  // the second trace line.
  EXPECT_EQ(E_UNEXPECTED, ExceptionCatchMAPIToMIMEStm(message.get(), output.get(), converter.get()));
  EXPECT_EQ(0x200022u, converter->flags_seen);
  EXPECT_EQ(1u, trace_.LinesWith("MAPIToMIMEStm threw exception with message ").size());
  EXPECT_EQ(1u, trace_.LinesWith("0x8000ffff MAPIToMIMEStm Folder: (null).").size());
  EXPECT_EQ(E_INVALIDARG, ExceptionCatchMAPIToMIMEStm(message.get(), output.get(), nullptr));
}

TEST_F(MapiHelpersTest, SingleAddressListAndClassRestrictions) {
  ADRLISTPtr list;
  ASSERT_EQ(S_OK, CreateSingleAddressList(15, list.Receive()));
  EXPECT_EQ(1u, list.get()->cEntries);
  EXPECT_EQ(15u, list.get()->aEntries[0].cValues);
  // Each property starts with tag 0, so a slot the caller does not fill holds no stray tag or
  // pointer.
  for (ULONG i = 0; i < 15; ++i) EXPECT_EQ(0u, list.get()->aEntries[0].rgPropVals[i].ulPropTag);
  EXPECT_EQ(E_INVALIDARG, CreateSingleAddressList(0, list.Receive()));
  // The refused call also clears the list left over from the successful one.
  EXPECT_EQ(nullptr, list.get());
  // The prefix restriction finds notes of every kind, the exact one only IPM.Note.
  for (const char16_t* message_class : {u"IPM.Note", u"IPM.Note.EAS", u"IPM.Post"}) {
    RefPtr<IMessage> message = NewMessage(root_.get());
    ASSERT_EQ(S_OK, SetPropertyString(message.get(), PR_MESSAGE_CLASS_W, message_class));
    ASSERT_EQ(S_OK, SaveObjectChanges(message.get(), 0));
  }
  struct Case {
    bool exact;
    ULONG rows;
  } cases[] = {{false, 2}, {true, 1}};
  for (const Case& c : cases) {
    // The restriction refers to the value by pointer, so both must stay alive until Restrict has
    // been called. The lower-case "ipm.note" shows that both forms ignore case.
    SRestriction restriction{};
    SPropValue value{};
    ASSERT_EQ(S_OK, c.exact ? SetMessageClassRestrictionExact(&restriction, &value, u"ipm.note")
                            : SetMessageClassRestriction(&restriction, &value, u"ipm.note"));
    RefPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, root_->GetContentsTable(0, table.Receive()));
    ASSERT_EQ(S_OK, table->Restrict(&restriction, 0));
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(c.rows, count) << c.exact;
  }
}

}  // namespace
}  // namespace mapiprops
