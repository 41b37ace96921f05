// Folder labels as the fake's request log and stored messages show them:
// prefixes and ancestors, special folders, blanks, the "_" fallback, the
// back-off of an overloaded service and a stop during it, system flags of
// message state, no labels for an archive destination, and labels beyond
// the service's limits shortened by their rule.
#include <cstdio>
#include <set>

#include "mailupload/mail_upload_fixture.h"
#include "migration/email/label_limits.h"
#include "platform/code_page.h"
#include "utilities/core/digests.h"

namespace {

TestMailboxSpec Layout(std::vector<TestFolderSpec> folders, int items = 1) {
  TestMailboxSpec spec;
  spec.items_per_folder = items;
  spec.folder_layout = std::move(folders);
  return spec;
}

TestFolderSpec Folder(const char16_t* path, int32_t kind = kSpecialFolderNone) {
  TestFolderSpec folder;
  folder.path = path;
  folder.special_kind = kind;
  return folder;
}

TEST_F(MailUploadTest, PrefixedLabelIsCreatedAncestorsFirst) {
  TestMailboxSpec spec = Layout({Folder(u"Inbox/Project", kSpecialFolderInbox)});
  spec.label_prefix = u"PST1";
  PrepareRun(spec);
  ASSERT_EQ(Upload(), S_OK);
  EXPECT_EQ(LabelRequests(), (std::vector<std::string>{"PST1", "PST1/Inbox", "PST1/Inbox/Project"}));
  // A prefixed mailbox gives special folders no system flag.
  EXPECT_EQ(StoredItems()["1/1"], (std::vector<std::string>{"PST1/Inbox/Project"}));
}

// "~" and the CRC-32 of the label's UTF-8 text, as a shortened label ends.
std::string ShortenedEnd(const std::u16string& label) {
  const std::string utf8 = Utf16ToUtf8(label);
  uint32_t crc = 0;
  EXPECT_EQ(S_OK, Crc32(reinterpret_cast<const BYTE*>(utf8.data()), static_cast<unsigned>(utf8.size()), &crc));
  char end[16];
  std::snprintf(end, sizeof(end), "~%08x", crc);
  return end;
}

// A label within the limits stays as it is; one beyond them keeps the
// levels and characters that fit and ends with the checksum of the whole.
TEST(LabelLimitsTest, ALabelBeyondTheLimitsIsShortenedByItsRule) {
  std::u16string deepest = u"L";
  for (size_t level = 2; level <= kMaxLabelLevels; ++level) deepest += u"/L";
  const size_t kept = kMaxLabelNameChars - kShortenedLabelEndChars;
  const std::u16string long_levels = std::u16string(100, u'a') + u"/" + std::u16string(100, u'b') + u"/" +
                                     std::u16string(100, u'c');
  // A character of two UTF-16 units across the cut is left out whole.
  const std::u16string pair_at_cut = std::u16string(kept - 1, u'p') + u"\U0001F600" + std::u16string(20, u't');
  std::u16string deep_and_long = std::u16string(200, u'w');
  for (int level = 0; level < 40; ++level) deep_and_long += u"/v";
  const struct {
    std::u16string label;
    std::u16string expected_start;  // before the end, or the whole result
    bool shortened;
  } cases[] = {
      {deepest, deepest, false},
      {std::u16string(kMaxLabelNameChars, u'x'), std::u16string(kMaxLabelNameChars, u'x'), false},
      {deepest + u"/L", deepest, true},
      {std::u16string(kMaxLabelNameChars + 1, u'x'), std::u16string(kept, u'x'), true},
      {long_levels, long_levels.substr(0, kept), true},
      {pair_at_cut, std::u16string(kept - 1, u'p'), true},
      {deep_and_long, deep_and_long.substr(0, kept), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.label.substr(0, 40)) + " of " + std::to_string(c.label.size()));
    const std::u16string result = ShortenLabelToLimits(c.label);
    EXPECT_TRUE(IsLabelWithinLimits(result));
    const std::string expected = Utf16ToUtf8(c.expected_start) + (c.shortened ? ShortenedEnd(c.label) : "");
    EXPECT_EQ(expected, Utf16ToUtf8(result));
  }
  // Two long labels that differ only past the cut end differently.
  const std::u16string twin = std::u16string(kMaxLabelNameChars, u'x') + u"y";
  const std::u16string other = std::u16string(kMaxLabelNameChars, u'x') + u"z";
  EXPECT_NE(ShortenLabelToLimits(twin), ShortenLabelToLimits(other));
  EXPECT_EQ(ShortenLabelToLimits(twin).substr(0, kept), ShortenLabelToLimits(other).substr(0, kept));
}

// A label at the service's limits goes up level by level; a folder one
// character or one level beyond them keeps its mails, which go up under the
// label shortened to the limits, and the next folder goes on. (A 50,000-level
// name once took gigabytes.)
TEST_F(MailUploadTest, LabelsBeyondTheLimitsAreShortenedAndTheirMailsGoUp) {
  std::u16string deepest = u"L";
  for (size_t level = 2; level <= kMaxLabelLevels; ++level) deepest += u"/L";
  const std::u16string longest(kMaxLabelNameChars, u'x');
  const std::u16string too_deep = deepest + u"/L";
  const std::u16string too_long = longest + u"x";
  const std::u16string too_long_twin = longest + u"y";
  std::u16string very_deep = u"d";
  for (int level = 0; level < 50000; ++level) very_deep += u"/d";
  std::u16string very_deep_kept = u"d";
  for (size_t level = 2; level <= kMaxLabelLevels; ++level) very_deep_kept += u"/d";
  PrepareRun(Layout({Folder(deepest.c_str()), Folder(longest.c_str()), Folder(too_deep.c_str()),
                     Folder(too_long.c_str()), Folder(too_long_twin.c_str()), Folder(very_deep.c_str()),
                     Folder(u"Fine")}));
  ASSERT_EQ(Upload(), S_OK);
  const std::string kept_x(kMaxLabelNameChars - kShortenedLabelEndChars, 'x');
  const std::vector<std::string> labels = {
      Utf16ToUtf8(deepest),
      Utf16ToUtf8(longest),
      Utf16ToUtf8(deepest) + ShortenedEnd(too_deep),
      kept_x + ShortenedEnd(too_long),
      kept_x + ShortenedEnd(too_long_twin),
      Utf16ToUtf8(very_deep_kept) + ShortenedEnd(very_deep),
      "Fine"};
  ASSERT_NE(labels[3], labels[4]);
  std::map<std::string, std::vector<std::string>> items = StoredItems();
  for (size_t index = 0; index < labels.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(items[std::to_string(index + 1) + "/1"], (std::vector<std::string>{labels[index]}));
    FolderMigrationStatus* folder = FolderStatus(static_cast<int>(index));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->success_count(), 1);
    EXPECT_EQ(folder->failed_count(), 0);
  }
  // Each label was asked for once, ancestors first, and none beyond the
  // limits: the shortened ones after the ancestors they share.
  const std::vector<std::string> requests = LabelRequests();
  for (const std::string& request : requests) EXPECT_TRUE(IsLabelWithinLimits(Utf8ToUtf16(request))) << request;
  std::set<std::string> distinct(requests.begin(), requests.end());
  EXPECT_EQ(distinct.size(), requests.size());
  for (const std::string& label : labels) EXPECT_EQ(1u, distinct.count(label)) << label;
  EXPECT_EQ(0, ShownLine("Failure: Label could not be created on Letro for folder="));
}

TEST_F(MailUploadTest, SpecialFoldersGetSystemFlagsWithoutPrefix) {
  PrepareRun(Layout({Folder(u"Inbox", kSpecialFolderInbox), Folder(u"Archive"), Folder(u"Sent Items",
                                                                                          kSpecialFolderSentItems)}));
  ASSERT_EQ(Upload(), S_OK);
  EXPECT_EQ(LabelRequests(), (std::vector<std::string>{"Archive"}));
  std::map<std::string, std::vector<std::string>> items = StoredItems();
  EXPECT_EQ(items["1/1"], (std::vector<std::string>{"INBOX"}));
  EXPECT_EQ(items["2/1"], (std::vector<std::string>{"Archive"}));
  EXPECT_EQ(items["3/1"], (std::vector<std::string>{"SENT"}));
}

TEST_F(MailUploadTest, BlanksAreNormalised) {
  PrepareRun(Layout({Folder(u"  a   b / c ")}));
  ASSERT_EQ(Upload(), S_OK);
  EXPECT_EQ(LabelRequests(), (std::vector<std::string>{"a b", "a b/c"}));
  EXPECT_EQ(StoredItems()["1/1"], (std::vector<std::string>{"a b/c"}));
}

TEST_F(MailUploadTest, RefusedTopLabelAndItsChildrenCarryUnderscore) {
  PrepareRun(Layout({Folder(u"Top"), Folder(u"Top/Sub"), Folder(u"Other")}));
  cloud_.Script("POST", kLabelsPath, fake_cloud::Response::Status(400, "{\"error\":\"invalid\"}"));
  ASSERT_EQ(Upload(), S_OK);
  EXPECT_EQ(LabelRequests(), (std::vector<std::string>{"Top", "_Top", "_Top/Sub", "Other"}));
  std::map<std::string, std::vector<std::string>> items = StoredItems();
  EXPECT_EQ(items["1/1"], (std::vector<std::string>{"_Top"}));
  EXPECT_EQ(items["2/1"], (std::vector<std::string>{"_Top/Sub"}));
  EXPECT_EQ(items["3/1"], (std::vector<std::string>{"Other"}));
}

TEST_F(MailUploadTest, UnavailableServiceFailsTheLabelAndRecordsItsMessages) {
  // The next folder's label goes up at once after the last refusal.
  DisableOverloadRefusals();
  PrepareRun(Layout({Folder(u"Busy"), Folder(u"Fine")}, 2));
  cloud_.Script("POST", kLabelsPath, fake_cloud::Response::Status(503), 10);
  timing_.ticks = 15;
  ASSERT_EQ(Upload(), S_OK);
  // Nine waits, (ticks mod 21 + 10 << j) x 100 ms: 2.0-4.0 s up to 512-514 s.
  std::vector<uint32_t> expected;
  for (int j = 1; j <= 9; ++j) expected.push_back(static_cast<uint32_t>((15 + (10 << j)) * 100));
  EXPECT_EQ(timing_.waits, expected);
  EXPECT_EQ(ShownLine("Failure: Label could not be created on Letro for folder=Busy"), 1);
  const std::vector<std::string> busy = {"UploadStarting",
                                         "FolderUploadStarting(Busy,2)",
                                         "Started",
                                         "NotUploaded(0x80004005)",
                                         "Started",
                                         "NotUploaded(0x80004005)",
                                         "FolderUploadEnding(0x80004005)"};
  EXPECT_EQ(std::vector<std::string>(calls().begin(), calls().begin() + 7), busy);
  FolderMigrationStatus* folder = FolderStatus(0);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->state(), 3);
  EXPECT_EQ(folder->failed_count(), 2);
  EXPECT_EQ(FolderStatus(1)->success_count(), 2);
  const std::string xml = StatusXml();
  EXPECT_NE(xml.find("Label could not be created for folder Busy"), std::string::npos) << xml;
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3 AND ErrorCode = '0x80004005'"), 2);
  EXPECT_TRUE(stamps_->stamped.count("1/1") == 0 && stamps_->stamped.count("1/2") == 0);
  EXPECT_EQ(StoredItems().count("1/1"), 0u);
  // The next run offers them again and they go up.
  recorder_.Release();
  ASSERT_EQ(Upload(), S_OK);
  EXPECT_EQ(calls()[1], "FolderUploadStarting(Busy,2)");
  EXPECT_EQ(StoredItems()["1/2"], (std::vector<std::string>{"Busy"}));
}

// A refused label list (403, or 401 again after a new token) is no busy
// service: the user's mailbox ends at once, named, with no wait, and every
// message of every folder counts failed for the next run to offer again.
class RefusedLabelsTest : public MailUploadTest {
 protected:
  void ExpectRefusal(int status, const std::string& status_name, HRESULT result) {
    PrepareRun(Layout({Folder(u"Projects"), Folder(u"Archive")}, 2));
    cloud_.Script("GET", kLabelsPath, fake_cloud::Response::Status(status, "{\"error\":\"refused\"}"), 4);
    EXPECT_EQ(ErrorCodeText(Upload()), ErrorCodeText(result));
    EXPECT_TRUE(timing_.waits.empty());
    EXPECT_TRUE(LabelRequests().empty());
    const std::string line = "Failure: The service refused access to the labels of user u1@tessaly.test (status " +
                             status_name + ", Error: " + ErrorCodeText(result).substr(2) + ").";
    EXPECT_EQ(ShownLine(line), 1);
    EXPECT_EQ(Shown(83), 0);
    EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3"), 4);
    EXPECT_EQ(FolderStatus(0)->failed_count() + FolderStatus(1)->failed_count(), 4);
    EXPECT_TRUE(cloud_.Messages(Address(1)).empty());
  }
};

TEST_F(RefusedLabelsTest, ForbiddenEndsTheMailboxAtOnce) {
  ExpectRefusal(403, "VDSTATUS_FORBIDDEN", MakeHresult(0x80041069));
}

TEST_F(RefusedLabelsTest, DeniedAfterANewTokenEndsTheMailboxAtOnce) {
  ExpectRefusal(401, "VDSTATUS_DENIED", MakeHresult(0x80041065));
}

TEST_F(MailUploadTest, StopDuringLabelWaitEndsTheMailbox) {
  PrepareRun(Layout({Folder(u"Busy"), Folder(u"Fine")}));
  cloud_.Script("POST", kLabelsPath, fake_cloud::Response::Status(503), 10);
  timing_.stop_at_wait = 1;
  EXPECT_EQ(Upload(), HR_RUN_HALTED);
  EXPECT_EQ(timing_.waits.size(), 1u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"UploadStarting", "UploadEnding(0x80040113)"}));
  EXPECT_EQ(Shown(83), 0);
  EXPECT_TRUE(cloud_.Messages(Address(1)).empty());
}

TEST_F(MailUploadTest, MessageStateBecomesSystemFlags) {
  TestMailboxSpec spec = Layout({Folder(u"Mail")}, 5);
  auto script = [](int item, uint32_t flags, int32_t follow_up) {
    TestItemScript entry;
    entry.item = item;
    entry.message_flags = flags;
    entry.follow_up_status = follow_up;
    return entry;
  };
  spec.items = {script(1, 0, 0), script(2, kMessageFlagRead, 2), script(3, kMessageFlagRead | 0x8, 0),
                script(4, kMessageFlagRead | 0x2000, 0), script(5, kMessageFlagRead, 1)};
  PrepareRun(spec);
  ASSERT_EQ(Upload(), S_OK);
  std::map<std::string, std::vector<std::string>> items = StoredItems();
  auto has = [&](const std::string& key, const std::string& label) {
    const std::vector<std::string>& labels = items[key];
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  };
  EXPECT_TRUE(has("1/1", "UNREAD"));
  EXPECT_TRUE(has("1/2", "STARRED") && !has("1/2", "UNREAD"));
  EXPECT_TRUE(has("1/3", "DRAFT"));
  EXPECT_TRUE(has("1/4", "TRASH"));
  EXPECT_EQ(items["1/5"], (std::vector<std::string>{"Mail"}));
}

TEST_F(MailUploadTest, ArchiveDestinationCreatesNoLabel) {
  FLAGS_migrate_to_kestrum = true;
  PrepareRun(Layout({Folder(u"Projects")}));
  ASSERT_EQ(Upload(), S_OK);
  EXPECT_TRUE(LabelRequests().empty());
  EXPECT_EQ(cloud_.Messages(Address(1)).size(), 1u);
  EXPECT_EQ(calls()[3], "Success");
}

}  // namespace
