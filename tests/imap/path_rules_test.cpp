// The folder path rules: which folders lie under the path prefix and their
// paths relative to it, and the excluded top-level folders.
#include <gtest/gtest.h>

#include "imap_migration/imap_migration.h"
#include "platform/code_page.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/hash_table.h"

namespace {

// Runs the two folder rules over tables of names and compares the answers. The first rule takes a
// folder name, a path prefix and whether an administrator is logged in, and gives an include
// decision and, where the name has to change, a path. The second looks up the first part of a
// folder name in a set of excluded names. Both answers start out wrong on purpose, so a rule that
// fails to write its result is caught.
struct FullPathCase {
  const char16_t* name;
  const char16_t* prefix;
  bool administrator;
  bool include;
  const char16_t* path;  // null: none
};

TEST(ImapPathRulesTest, FullPathEdgeCases) {
  // A folder lies under the prefix when a separator follows it: "Mail/Work" gives "Work", but
  // "Mailbox" does not match. The separators "/", "\" and "." stand for one another. The prefix
  // folder itself is included for an administrator alone, as "INBOX". A plain INBOX is included in
  // any letter case without a path, while an INBOX below the prefix is left out.
  const FullPathCase cases[] = {
      {u"Mail/Work", u"Mail", false, true, u"Work"},
      {u"Mail/Work/2019", u"Mail/", false, true, u"Work/2019"},
      {u"Mailbox", u"Mail", false, false, nullptr},
      {u"Other", u"Mail", false, false, nullptr},
      {u"Mail", u"Mail", false, false, nullptr},
      {u"Mail", u"Mail", true, true, u"INBOX"},
      {u"Mail/INBOX", u"Mail", false, false, nullptr},
      {u"Mail/inbox", u"Mail", true, false, nullptr},
      {u"INBOX", u"Mail", false, true, nullptr},
      {u"inbox", u"Mail", false, true, nullptr},
      {u"INBOX.Sent", u"INBOX", false, true, u"Sent"},
      {u"INBOX.INBOX", u"INBOX", false, false, nullptr},
      {u"mail/Work", u"Mail", false, false, nullptr},
      {u"Mail\\Work", u"Mail.", false, true, u"Work"},
      {u"Anything/at/all", u"", false, true, nullptr},
      {u"Anything", nullptr, true, true, nullptr},
  };
  for (const FullPathCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name) + " under " + (c.prefix ? Utf16ToUtf8(c.prefix) : "null"));
    bool include = !c.include;
    CoTaskMemStringW path;
    ASSERT_EQ(IMAPMigration::GetIMAPFullPath(c.name, c.prefix, c.administrator, &include, path.Receive()), S_OK);
    EXPECT_EQ(include, c.include);
    if (c.path == nullptr) {
      EXPECT_TRUE(path.IsNull());
    } else {
      ASSERT_FALSE(path.IsNull());
      EXPECT_EQ(std::u16string(path.get()), c.path);
    }
  }
  bool include = true;
  CoTaskMemStringW path;
  EXPECT_EQ(IMAPMigration::GetIMAPFullPath(u"", u"Mail", false, &include, path.Receive()), E_INVALIDARG);
  // Even on a bad argument the output is written, and it says not to include.
  EXPECT_FALSE(include);
  EXPECT_EQ(IMAPMigration::GetIMAPFullPath(u"Mail/x", u"Mail", false, nullptr, path.Receive()), E_INVALIDARG);
}

struct ExcludeCase {
  const char16_t* name;
  bool exact;
  bool excluded;
};

TEST(ImapPathRulesTest, ExcludedTopLevelFolders) {
  RefPtr<HashTable> set;
  ASSERT_EQ(HashTable::CreateInstance(false, set.Receive()), S_OK);
  // Keys with their terminating zero, as the connection stores them.
  ASSERT_EQ(set->AddKey(u"Archive", 8), S_OK);
  ASSERT_EQ(set->AddKey(u"", 1), S_OK);
  // The whole first part has to match: "Archives/x" stays, and so does "Work/Archive", whose match
  // is at the second level. A leading separator is skipped, so "/Archive" is excluded.
  const ExcludeCase cases[] = {
      {u"Archive/2019", true, true},   {u"Archive/2019", false, true}, {u"archive/2019", true, false},
      {u"archive/2019", false, true},  {u"/Archive", true, true},      {u"/Archive", false, true},
      {u"Archive", true, true},        {u"Archives/x", false, false},  {u"Work/Archive", false, false},
      {u"///", false, false},          {u"/", true, false},
  };
  for (const ExcludeCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name) + (c.exact ? " exact" : " any case"));
    bool excluded = !c.excluded;
    ASSERT_EQ(IMAPMigration::IsExcludeFolder(c.name, set.get(), c.exact, &excluded), S_OK);
    EXPECT_EQ(excluded, c.excluded);
  }
  bool excluded = true;
  EXPECT_EQ(IMAPMigration::IsExcludeFolder(u"", set.get(), true, &excluded), E_INVALIDARG);
  EXPECT_FALSE(excluded);
}

}  // namespace
