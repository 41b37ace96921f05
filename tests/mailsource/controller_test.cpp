// The upload controller's arguments and its message action.
#include "mailsource/mailsource_support.h"
#include "migration/mapi_migration/mapi_migration_folder.h"
#include "migration/mapi_migration/mapi_migration_message.h"

namespace mailsource {
namespace {

class ControllerTest : public MailSourceTest {};

TEST_F(ControllerTest, MessageActionSkipsWhatIsNotMail) {
  RefPtr<IMsgStore> store = NewMailbox("actions.db");
  RefPtr<IMAPIFolder> inbox = FolderAt(store.get(), {u"Inbox"});
  RefPtr<MigrationEmailUploadController> controller = Controller(store.get());
  RefPtr<MapiMigrationFolder> folder;
  ASSERT_EQ(S_OK, MapiMigrationFolder::CreateInstance(inbox.get(), folder.Receive()));
  const struct {
    const char16_t* message_class;
    bool skip;
  } kCases[] = {{u"IPM.Appointment", true},
                {u"IPM.Contact", true},
                {u"IPM.Note", false},
                {u"IPM.Post", false},
                {u"IPM.Schedule.Meeting.Request", false},
                {u"IPM.Schedule.Meeting.Canceled", false},
                {u"IPM.Schedule.Meeting.Resp.Pos", false}};
  for (const auto& c : kCases) {
    const std::string id = SaveMessage(inbox.get(), {TextProp(PR_MESSAGE_CLASS_W, c.message_class)});
    RefPtr<MapiMigrationMessage> message;
    ASSERT_EQ(S_OK, MapiMigrationMessage::CreateInstance(OpenMessage(store.get(), id).get(), message.Receive()));
    bool skip = !c.skip;
    EXPECT_EQ(S_OK, controller->GetMessageAction(folder.get(), message.get(), &skip));
    EXPECT_EQ(c.skip, skip) << Utf8(c.message_class);
  }
  EXPECT_FALSE(controller->UsesMessageLabels());
  EXPECT_EQ(kRunGuid, *controller->GetMigrationGuid());
  EXPECT_TRUE(controller->GetStartDate()->unset());
  EXPECT_EQ("saqib.razzaq@xp.local", Utf8(controller->GetUserEmail()));
}

TEST_F(ControllerTest, BadArguments) {
  RefPtr<IMsgStore> store = NewMailbox("arguments.db");
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache_.Receive()));
  const struct {
    const char16_t* address;
    const char16_t* domain;
    IMsgStore* store;
    NamedPropCache* cache;
    const GUID* guid;
  } kCases[] = {{nullptr, kUserDomain, store.get(), cache_.get(), &kRunGuid},
                {u"", kUserDomain, store.get(), cache_.get(), &kRunGuid},
                {kUserAddress, u"", store.get(), cache_.get(), &kRunGuid},
                {kUserAddress, kUserDomain, nullptr, cache_.get(), &kRunGuid},
                {kUserAddress, kUserDomain, store.get(), nullptr, &kRunGuid},
                {kUserAddress, kUserDomain, store.get(), cache_.get(), nullptr}};
  for (const auto& c : kCases) {
    RefPtr<MigrationEmailUploadController> controller;
    EXPECT_EQ(E_INVALIDARG, MigrationEmailUploadController::CreateInstance(
                                c.address, c.domain, nullptr, c.store, c.cache, c.guid, nullptr, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, 0, 0, false, controller.Receive()));
    EXPECT_FALSE(controller);
  }
  RefPtr<MigrationEmailUploadController> controller = Controller(store.get());
  RefPtr<IMigrationMessageIterator> messages;
  EXPECT_EQ(E_INVALIDARG, controller->GetMessagesForUpload(nullptr, messages.Receive()));
  RefPtr<IStream> mime;
  EXPECT_EQ(E_INVALIDARG, controller->TranslateMessage(nullptr, nullptr, mime.Receive()));
  int32_t kind = 0;
  bool not_mail = false;
  EXPECT_EQ(E_INVALIDARG, controller->GetFolderAction(static_cast<IMigrationFolder*>(nullptr), &kind, &not_mail));
  EXPECT_EQ(E_INVALIDARG, controller->GetUploadFolders(nullptr));
}

}  // namespace
}  // namespace mailsource
