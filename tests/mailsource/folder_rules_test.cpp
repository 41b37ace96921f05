// Which folders of a mailbox go up, and in which order.
#include <algorithm>

#include "mailsource/mailsource_support.h"
#include "mapi/local_store/local_objects.h"
#include "mapi/objects/prop_object.h"
#include "mapi/local_store/store_file.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/module_loader.h"
#include "mivex/mapi_migration/mapi_migration_folder.h"

namespace mailsource {
namespace {

using mapiprops::AddFolder;
using mapiprops::EntryIdOf;

// Checks the folder rules of the upload controller against a sample PST and against a small
// mailbox built for the purpose. Most tests build a controller with certain options, flatten its
// folder walk into a list of names and compare that list or count names in it; others ask the
// controller about a single folder or path. The last test plants a read failure in the store file
// and compares the walk before and after it. The names below are compared in sequence, so their
// order is part of the expectation.
const std::vector<std::string> kPstOthers = {"Top of Personal Folders", "SubInbox", "Outbox", "Calendar",
                                             "Contacts", "Journal", "Notes", "Tasks", "Drafts",
                                             "Custom Folder 1", "Custom Folder 2"};

// The first list is taken by value, so appending to it leaves the caller's list, such as
// kPstOthers, unchanged.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FolderRulesTest : public MailSourceTest {
 protected:
  // A folder action of the named PST folder.
  void Action(IEmailUploadController* controller, IMAPIFolder* folder, int32_t* kind, bool* not_mail) {
    RefPtr<MapiMigrationFolder> wrapped;
    ASSERT_EQ(S_OK, MapiMigrationFolder::CreateInstance(folder, wrapped.Receive()));
    ASSERT_EQ(S_OK, controller->GetFolderAction(wrapped.get(), kind, not_mail));
  }
};

// With no extra folders chosen, Deleted Items and Junk E-mail are missing from the order. The
// choices are bits that can be combined, and the chosen folders come after all others, Deleted
// Items before Junk E-mail.
TEST_F(FolderRulesTest, PstFoldersGoUpSentItemsInboxThenTheRestWithExtraFoldersLast) {
  RefPtr<IMsgStore> store = OpenPst("outlook-mail.pst");
  ASSERT_TRUE(store);
  EXPECT_EQ(Concat({"Sent Items", "Inbox"}, kPstOthers), UploadOrder(Controller(store.get()).get()));
  const struct {
    int32_t extra;
    std::vector<std::string> last;
  } kCases[] = {{kExtraMailFolderDeletedItems, {"Deleted Items"}},
                {kExtraMailFolderJunkEmail, {"Junk E-mail"}},
                {kExtraMailFolderDeletedItems | kExtraMailFolderJunkEmail, {"Deleted Items", "Junk E-mail"}}};
  for (const auto& c : kCases) {
    ControllerOptions options;
    options.extra_mail_folders = c.extra;
    EXPECT_EQ(Concat(Concat({"Sent Items", "Inbox"}, kPstOthers), c.last),
              UploadOrder(Controller(store.get(), options).get()))
        << c.extra;
  }
}

// Two separate answers are checked for each folder: whether the rules skip it, and what action it
// gets. Calendar and Contacts are not skipped but are flagged as not being mail, while Deleted
// Items is skipped yet still recognised as a special folder.
TEST_F(FolderRulesTest, CalendarAndContactsPassTheRulesButAreNotMailFolders) {
  RefPtr<IMsgStore> store = OpenPst("outlook-mail.pst");
  RefPtr<MigrationEmailUploadController> controller = Controller(store.get());
  const struct {
    const char16_t* name;
    int32_t kind;
    bool not_mail;
  } kCases[] = {{u"Calendar", kSpecialFolderNone, true},
                {u"Contacts", kSpecialFolderNone, true},
                {u"Inbox", kSpecialFolderInbox, false},
                {u"Sent Items", kSpecialFolderSentItems, false},
                {u"Drafts", kSpecialFolderDrafts, false},
                {u"Deleted Items", kSpecialFolderDeletedItems, false},
                {u"Custom Folder 1", kSpecialFolderNone, false}};
  for (const auto& c : kCases) {
    RefPtr<IMAPIFolder> folder = FolderAt(store.get(), {c.name});
    ASSERT_TRUE(folder);
    // Starts as true, so a folder that should pass must have it cleared by the call.
    bool skip = true;
    EXPECT_EQ(S_OK, controller->ShouldSkipEmailFolder(folder.get(), &skip));
    EXPECT_EQ(c.kind == kSpecialFolderDeletedItems, skip) << Utf8(c.name);
    int32_t kind = -1;
    bool not_mail = false;
    Action(controller.get(), folder.get(), &kind, &not_mail);
    EXPECT_EQ(c.kind, kind) << Utf8(c.name);
    EXPECT_EQ(c.not_mail, not_mail) << Utf8(c.name);
  }
}

// Adds a mailbox with Archive/2019 and Hidden/Below hidden at the top level and a second Archive
// below the Inbox, so that rules for top-level names and for whole subtrees can be told apart.
class LocalFolderRulesTest : public FolderRulesTest {
 protected:
  void SetUp() override {
    FolderRulesTest::SetUp();
    store_ = NewMailbox("rules.db");
    RefPtr<IMAPIFolder> subtree = Subtree(store_.get());
    RefPtr<IMAPIFolder> archive = AddFolder(subtree.get(), u"Archive");
    AddFolder(archive.get(), u"2019");
    RefPtr<IMAPIFolder> inbox = Child(subtree.get(), u"Inbox");
    AddFolder(inbox.get(), u"Archive");
    RefPtr<IMAPIFolder> hidden = AddFolder(subtree.get(), u"Hidden");
    SPropValue flag{};
    // Only the parent gets this boolean. "Below hidden" carries no mark of its own, so its absence
    // from the order shows that hiding a folder covers what lies beneath it.
    flag.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x10F4);
    flag.Value.b = 1;
    ASSERT_EQ(S_OK, hidden->SetProps(1, &flag, nullptr));
    AddFolder(hidden.get(), u"Below hidden");
  }
  void TearDown() override {
    store_.Release();
    FolderRulesTest::TearDown();
  }

  RefPtr<IMsgStore> store_;
};

// An empty rest marks a case in which the top-level Archive is excluded; the checks read only
// whether the list is empty. ARCHIVE in capitals must exclude the folder as well as archive does.
TEST_F(LocalFolderRulesTest, ExclusionsHiddenFoldersAndSyncIssues) {
  const struct {
    std::vector<std::u16string> excluded;
    bool hidden;
    std::vector<std::string> rest;
  } kCases[] = {
      {{}, false, {"Archive", "2019"}},
      {{u"ARCHIVE"}, false, {}},
      {{u" notes", u"archive"}, false, {}},
      {{}, true, {"Archive", "2019", "Hidden", "Below hidden"}},
  };
  for (const auto& c : kCases) {
    ControllerOptions options;
    options.excluded = c.excluded;
    options.hidden_folders = c.hidden;
    const std::vector<std::string> order = UploadOrder(Controller(store_.get(), options).get());
    // The archive below the Inbox is always kept; the top-level one only
    // when not excluded; hidden folders only with the switch; Junk,
    // Deleted Items and the sync-issue folders never.
    int inbox_archives = 0;
    for (const std::string& name : order) inbox_archives += name == "Archive" ? 1 : 0;
    // Folders are listed by name alone, so the two archives can only be told apart by counting: 2
    // when both go up, 1 when just the one below the Inbox is left.
    EXPECT_EQ(c.rest.empty() ? 1 : 2, inbox_archives);
    for (const char* never : {"Junk E-mail", "Deleted Items", "Sync Issues", "Conflicts", "Local Failures",
                              "Server Failures"}) {
      EXPECT_EQ(0, std::count(order.begin(), order.end(), never)) << never;
    }
    EXPECT_EQ(c.hidden ? 1 : 0, std::count(order.begin(), order.end(), "Hidden"));
    EXPECT_EQ(c.hidden ? 1 : 0, std::count(order.begin(), order.end(), "Below hidden"));
    // 2019 matches no exclusion itself; it disappears because its parent does.
    EXPECT_EQ(c.rest.empty() ? 0 : 1, std::count(order.begin(), order.end(), "2019"));
    // Guards the two indexed reads below, which would run past the end of a shorter list.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ("Sent Items", order[0]);
    EXPECT_EQ("Inbox", order[1]);
  }
}

// Only the first part of the path is compared, as a whole and without regard to case.
// "archive/2019" is excluded through its first part, whereas "Inbox/Archive" has the name too deep
// and "Archived" merely begins with it.
TEST_F(LocalFolderRulesTest, ExcludedNamesMatchOnlyTheTopLevel) {
  ControllerOptions options;
  options.excluded = {u"archive"};
  RefPtr<MigrationEmailUploadController> controller = Controller(store_.get(), options);
  const struct {
    const char16_t* path;
    bool excluded;
  } kCases[] = {{u"Archive", true}, {u"archive/2019", true}, {u"Inbox/Archive", false}, {u"Archived", false},
                {u"", false}};
  for (const auto& c : kCases) {
    // Starts as the opposite of the expected answer, so a call that returns S_OK without setting
    // the result fails the check.
    bool excluded = !c.excluded;
    EXPECT_EQ(S_OK, controller->IsExcludeFolder(c.path, &excluded));
    EXPECT_EQ(c.excluded, excluded) << Utf8(c.path);
  }
  bool excluded = false;
  EXPECT_EQ(E_INVALIDARG, controller->IsExcludeFolder(nullptr, &excluded));
}

// A folder whose container class cannot be read stays in the order at its
// walk position, answers the failure, and its subfolders are not walked.
TEST_F(LocalFolderRulesTest, AFolderWhoseRulesFailIsReportedInPlaceAndHidesItsSubfolders) {
  RefPtr<IMAPIFolder> archive = FolderAt(store_.get(), {u"Archive"});
  // The id is taken while the folder is still open, since the fault is tied to the object by its
  // id after the store has been released.
  const std::string entry_id = EntryIdOf(archive.get());
  const std::vector<std::string> before = UploadOrder(Controller(store_.get()).get());
  archive.Release();
  store_.Release();
  cache_.Release();
  {
    // Armed in the file before the bound library opens it again.
    std::unique_ptr<StoreFile> file;
    ASSERT_EQ(S_OK, StoreFile::Open(folder_.File("rules.db"), &file));
    // The fault is limited to reading the container class of this one folder, so the other folders
    // must still pass their rules normally.
    ASSERT_EQ(S_OK, file->AddFault("GetProps", MAPI_E_CORRUPT_DATA, 1000, ObjectId(file.get(), entry_id),
                                   PR_CONTAINER_CLASS_W));
  }
  store_ = Reopen("rules.db");

  const std::vector<std::string> after = UploadOrder(Controller(store_.get()).get());
  // A folder whose rules fail is listed as an exclamation mark and the error code in place of its
  // name; 8004011B is MAPI_E_CORRUPT_DATA.
  EXPECT_EQ(1, std::count(after.begin(), after.end(), "!8004011B"));
  EXPECT_EQ(0, std::count(after.begin(), after.end(), "2019"));
  // The failed folder still takes up one entry, so the list is shorter only by its subfolder 2019.
  EXPECT_EQ(before.size() - 1, after.size());
  // Everything else keeps its place.
  size_t at = 0;
  for (const std::string& name : before) {
    // 2019 is passed over without advancing the index, which keeps the remaining names lined up
    // with the second list.
    if (name == "2019") continue;
    ASSERT_LT(at, after.size());
    if (after[at] == "!8004011B") {
      EXPECT_EQ("Archive", name);
    } else {
      EXPECT_EQ(name, after[at]);
    }
    ++at;
  }
  // The failure must also be traced exactly once, with the folder's name, which the entry in the
  // order no longer shows.
  EXPECT_EQ(1u, trace_.LinesWith("could not be checked for folder 'Archive' (Error:8004011b)").size());
}

}  // namespace
}  // namespace mailsource
