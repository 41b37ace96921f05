// What the calendar upload writes into the source store: the whole fixture
// uploaded through the migration's host, the store dumped by the mapistore
// library before and after. Only the migration's stamp, the folder's tie to
// its calendar and the translation's identity pair may differ; the
// service's sequence numbers are not written back (no download reads them).
#include <map>
#include <set>

#include "calsync/calendar_upload_fixture.h"
#include "mailbox_store.h"

namespace synchost {
namespace {

std::string PropKey(const MailboxProp& prop) {
  char text[16];
  if (!prop.named) {
    std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(prop.tag));
    return text;
  }
  const std::string id = prop.name.kind == MNID_ID ? std::to_string(prop.name.id) : prop.name.name;
  return GuidToText(prop.name.guid) + ":" + id;
}

using Flat = std::map<std::string, std::string>;

void FlattenProps(const std::string& at, const MailboxProps& props, Flat* out) {
  for (const MailboxProp& prop : props) {
    (*out)[at + "|" + PropKey(prop)] = std::to_string(prop.value.type) + ":" + SerializePropVal(prop.value);
  }
}

void FlattenMessage(const std::string& at, const MailboxMessage& message, Flat* out) {
  FlattenProps(at, message.props, out);
  for (size_t i = 0; i < message.recipients.size(); ++i) {
    FlattenProps(at + "/recipient" + std::to_string(i), message.recipients[i], out);
  }
  for (size_t i = 0; i < message.attachments.size(); ++i) {
    const std::string place = at + "/attachment" + std::to_string(i);
    FlattenProps(place, message.attachments[i].props, out);
    if (message.attachments[i].embedded) FlattenMessage(place + "/embedded", *message.attachments[i].embedded, out);
  }
}

void FlattenFolder(const std::string& at, const MailboxFolder& folder, Flat* out) {
  FlattenProps(at, folder.props, out);
  for (size_t i = 0; i < folder.messages.size(); ++i) {
    FlattenMessage(at + "/message" + std::to_string(i), folder.messages[i], out);
  }
  for (const MailboxFolder& child : folder.folders) FlattenFolder(at + "/" + child.name, child, out);
}

Flat Dump(const std::string& path) {
  Mailbox mailbox;
  std::string error;
  EXPECT_EQ(S_OK, DumpMailbox(path, &mailbox, &error)) << error;
  Flat flat;
  FlattenProps("store", mailbox.store_props, &flat);
  FlattenFolder("", mailbox.root, &flat);
  return flat;
}

// The property part of each key whose value changed, appeared or vanished.
std::set<std::string> ChangedProps(const Flat& before, const Flat& after) {
  std::set<std::string> changed;
  for (const auto& [key, value] : before) {
    auto found = after.find(key);
    if (found == after.end() || found->second != value) changed.insert(key.substr(key.find('|') + 1));
  }
  for (const auto& [key, value] : after) {
    if (before.count(key) == 0) changed.insert(key.substr(key.find('|') + 1));
  }
  return changed;
}

TEST_F(CalUploadTest, TheSourceChangesOnlyInTheMigrationsOwnMarks) {
  const std::string path = folder_.File("mailbox.db");
  const Flat before = Dump(path);
  ASSERT_FALSE(before.empty());
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  EndRun();
  for (const char* key : {"timed", "bare", "allday", "twozones", "twozones_allday", "weekly", "allday_weekly",
                          "received", "two_organizers"}) {
    EXPECT_TRUE(Stamped(key)) << key;
  }
  calendar_folder_.Release();
  store_.Release();
  const Flat after = Dump(path);
  const std::set<std::string> allowed = {
      "{56DF58C7-9CB7-4E4B-839D-34F216AC6213}:PR_MIGRATED_TO",
      // The folder's tie: sync GUID, calendar id, updated flag, session, prefix.
      "68500048", "6851001F", "6852000B", "6854001F", "6855001F",
      // The identity pair the translation gives an item that lacks it.
      "{6ED8DA90-450B-101B-98DA-00AA003F1305}:3", "{6ED8DA90-450B-101B-98DA-00AA003F1305}:35",
  };
  for (const std::string& prop : ChangedProps(before, after)) {
    EXPECT_EQ(1u, allowed.count(prop)) << "changed: " << prop;
  }
  EXPECT_EQ(1u, ChangedProps(before, after).count("{56DF58C7-9CB7-4E4B-839D-34F216AC6213}:PR_MIGRATED_TO"));
}

}  // namespace
}  // namespace synchost
