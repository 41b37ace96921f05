// The upload controller's arguments and its message action.
#include "mailsource/mailsource_support.h"
#include "mivex/mapi_migration/mapi_migration_folder.h"
#include "mivex/mapi_migration/mapi_migration_message.h"

namespace mailsource {
namespace {

// Adds no state of its own. The cache_ member that BadArguments fills is inherited, and gtest
// builds a new fixture object for each test, so nothing set in one test reaches the other.
class ControllerTest : public MailSourceTest {};

// Each row is saved as a real message in the Inbox, opened again by its id and wrapped before the
// controller judges it, so the class and subject are read from the store and not from the table.
// One controller and one folder serve all rows.
TEST_F(ControllerTest, MessageActionSkipsWhatIsNotMail) {
  RefPtr<IMsgStore> store = NewMailbox("actions.db");
  RefPtr<IMAPIFolder> inbox = FolderAt(store.get(), {u"Inbox"});
  RefPtr<MigrationEmailUploadController> controller = Controller(store.get());
  RefPtr<MapiMigrationFolder> folder;
  ASSERT_EQ(S_OK, MapiMigrationFolder::CreateInstance(inbox.get(), folder.Receive()));
  // A null class is an item without one; a subject is what a mail carries.
  const struct {
    const char16_t* message_class;
    // The subject matters only where the class does not settle the case: Vendor.Thing passes with
    // "Hello" and is skipped without it, while IPM.Contact is skipped despite "Ann Lee" and
    // IPM.Note passes with none.
    const char16_t* subject;
    bool skip;
    // Searched for as a part of the reported reason, so the controller may word the rest freely.
    // Rows that are not skipped leave it empty and require an empty reason instead.
    const char* reason;
  } kCases[] = {{u"IPM.Appointment", nullptr, true, "IPM.Appointment is not mail"},
                {u"IPM.Contact", u"Ann Lee", true, "IPM.Contact is not mail"},
                {u"IPM.DistList", nullptr, true, "IPM.DistList is not mail"},
                {u"REPORT.IPM.Note.NDR", nullptr, true, "REPORT.IPM.Note.NDR is not mail"},
                {u"IPM.Note", nullptr, false, ""},
                {u"IPM.Note.SMIME.MultipartSigned", nullptr, false, ""},
                {u"IPM", nullptr, false, ""},
                {u"IPM.Custom.Form", nullptr, false, ""},
                {u"IPM.Post", nullptr, false, ""},
                {u"IPM.Schedule.Meeting.Request", nullptr, false, ""},
                {u"IPM.Schedule.Meeting.Canceled", nullptr, false, ""},
                {u"IPM.Schedule.Meeting.Resp.Pos", nullptr, false, ""},
                {nullptr, u"Hello", false, ""},
                {nullptr, nullptr, true, "no message class"},
                {u"Vendor.Thing", u"Hello", false, ""},
                {u"Vendor.Thing", nullptr, true, "class Vendor.Thing is unknown"}};
  for (const auto& c : kCases) {
    std::vector<SPropValue> props;
    // A null leaves the property off the message altogether, which is not the same as storing an
    // empty string. The row with two nulls saves a message with no properties from here.
    if (c.message_class != nullptr) props.push_back(TextProp(PR_MESSAGE_CLASS_W, c.message_class));
    if (c.subject != nullptr) props.push_back(TextProp(PR_SUBJECT_W, c.subject));
    const std::string id = SaveMessage(inbox.get(), props);
    RefPtr<MapiMigrationMessage> message;
    ASSERT_EQ(S_OK, MapiMigrationMessage::CreateInstance(OpenMessage(store.get(), id).get(), message.Receive()));
    const std::string name = c.message_class != nullptr ? Utf8(c.message_class) : "<no class>";
    // Starts as the opposite of the expected answer, so a call that returns S_OK without setting
    // it fails the row.
    bool skip = !c.skip;
    // Old text that a kept message must clear. It also contains none of the expected reasons, so a
    // skipped row cannot pass on it.
    std::u16string reason = u"stale";
    EXPECT_EQ(S_OK, controller->GetMessageAction(folder.get(), message.get(), &skip, &reason));
    EXPECT_EQ(c.skip, skip) << name;
    if (c.skip) {
      EXPECT_NE(std::string::npos, Utf8(reason.c_str()).find(c.reason)) << name << ": " << Utf8(reason.c_str());
    } else {
      EXPECT_TRUE(reason.empty()) << name;
    }
  }
  EXPECT_FALSE(controller->UsesMessageLabels());
  EXPECT_EQ(kRunGuid, *controller->GetMigrationGuid());
  EXPECT_TRUE(controller->GetStartDate()->unset());
  EXPECT_EQ("saqib.razzaq@xp.local", Utf8(controller->GetUserEmail()));
}

TEST_F(ControllerTest, BadArguments) {
  RefPtr<IMsgStore> store = NewMailbox("arguments.db");
  // Must come before the table, whose rows copy the raw pointer from cache_. With the cache still
  // null, every row would have a second bad argument and would no longer test its own.
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache_.Receive()));
  const struct {
    const char16_t* address;
    const char16_t* domain;
    IMsgStore* store;
    NamedPropCache* cache;
    // Each row spoils exactly one argument and keeps the other four valid, so a refusal can be
    // traced to that one. The address is tried both as null and as empty.
    const GUID* guid;
  } kCases[] = {{nullptr, kUserDomain, store.get(), cache_.get(), &kRunGuid},
                {u"", kUserDomain, store.get(), cache_.get(), &kRunGuid},
                {kUserAddress, u"", store.get(), cache_.get(), &kRunGuid},
                {kUserAddress, kUserDomain, nullptr, cache_.get(), &kRunGuid},
                {kUserAddress, kUserDomain, store.get(), nullptr, &kRunGuid},
                {kUserAddress, kUserDomain, store.get(), cache_.get(), nullptr}};
  for (const auto& c : kCases) {
    // Declared anew for each row, so the check that a failed creation hands back no object cannot
    // be affected by an earlier row.
    RefPtr<MigrationEmailUploadController> controller;
    EXPECT_EQ(E_INVALIDARG, MigrationEmailUploadController::CreateInstance(
                                c.address, c.domain, nullptr, c.store, c.cache, c.guid, nullptr, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, 0, 0, false, controller.Receive()));
    EXPECT_FALSE(controller);
  }
  // A properly created controller, so the errors below come from the arguments of each call and
  // not from its construction.
  RefPtr<MigrationEmailUploadController> controller = Controller(store.get());
  RefPtr<IMigrationMessageIterator> messages;
  EXPECT_EQ(E_INVALIDARG, controller->GetMessagesForUpload(nullptr, messages.Receive()));
  RefPtr<IStream> mime;
  EXPECT_EQ(E_INVALIDARG, controller->TranslateMessage(nullptr, nullptr, mime.Receive()));
  int32_t kind = 0;
  bool not_mail = false;
  // The cast gives the null a pointer type, which fixes the overload called. Both outputs are real
  // variables, leaving the folder as the only bad argument.
  EXPECT_EQ(E_INVALIDARG, controller->GetFolderAction(static_cast<IMigrationFolder*>(nullptr), &kind, &not_mail));
  EXPECT_EQ(E_INVALIDARG, controller->GetUploadFolders(nullptr));
}

}  // namespace
}  // namespace mailsource
