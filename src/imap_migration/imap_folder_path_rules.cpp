// The folder rules of the IMAP source: which folders lie under the path
// prefix (and their paths relative to it), and which top-level folders the
// run excludes. Names arrive with "/" as the hierarchy separator.
#include <string_view>

#include "imap_migration/imap_migration.h"
#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/hash_table.h"
#include "utilities/hash_table_enumerator.h"

namespace {

bool IsPathSeparator(char16_t c) { return c == u'.' || c == u'/' || c == u'\\'; }

bool IsInbox(std::u16string_view name) { return WideEqualNoCase(name, u"INBOX"); }

}  // namespace

// Answers through include and relative_path, both cleared first. An included folder can come back
// with relative_path still null: that is so without a prefix and for the inbox, where nothing is
// cut off.
HRESULT IMAPMigration::GetIMAPFullPath(const char16_t* folder_name, const char16_t* prefix, bool administrator,
                                       bool* include, char16_t** relative_path) {
  FRAME_BEGIN("IMAPMigration::GetIMAPFullPath", TRACE_CAT_MIGRATION);
  if (include != nullptr) *include = false;
  if (relative_path != nullptr) *relative_path = nullptr;
  FRAME_CHECK_ARG(folder_name != nullptr && folder_name[0] != u'\0' && include != nullptr &&
                  relative_path != nullptr);
  if (prefix == nullptr || prefix[0] == u'\0') {
    *include = true;
    FRAME_RETURN();
  }
  std::u16string_view text = prefix;
  // The prefix may end in one separator or none: "Users/anna/" and "Users/anna" give the same
  // result. The separator is looked for in the folder name below.
  if (IsPathSeparator(text.back())) text.remove_suffix(1);
  const std::u16string_view name = folder_name;
  if (IsInbox(name)) {
    *include = true;
    FRAME_RETURN();
  }
  if (name == text) {
    // The prefix folder itself is the user's inbox when an administrator
    // reads the users' folders under the prefix.
    if (administrator) {
      FRAME_CHECK_HR(CoTaskMemStrDup(u"INBOX", relative_path));
      *include = true;
    }
    FRAME_RETURN();
  }
  // With the prefix "Users/anna", "Users/anna/Sent" passes and "Users/annabel" does not, because
  // the character after the prefix is "b". The length test comes first and keeps name[text.size()]
  // inside the name.
  if (name.size() <= text.size() || name.substr(0, text.size()) != text || !IsPathSeparator(name[text.size()])) {
    FRAME_RETURN();
  }
  const std::u16string rest(name.substr(text.size() + 1));
  // An INBOX below the prefix is left out: its relative path would be the same name as the inbox
  // already accepted above.
  if (IsInbox(rest)) FRAME_RETURN();
  FRAME_CHECK_HR(CoTaskMemStrDup(rest.c_str(), relative_path));
  *include = true;
  FRAME_RETURN();
}

HRESULT IMAPMigration::IsExcludeFolder(const char16_t* folder_name, HashTable* excluded, bool exact,
                                       bool* excluded_out) {
  FRAME_BEGIN("IMAPMigration::IsExcludeFolder", TRACE_CAT_MIGRATION);
  if (excluded_out != nullptr) *excluded_out = false;
  FRAME_CHECK_ARG(folder_name != nullptr && folder_name[0] != u'\0' && excluded_out != nullptr);
  if (excluded == nullptr) FRAME_RETURN();
  // The top-level part alone decides, so subfolders share its fate: "/Work/2023" is looked up as
  // "Work".
  std::u16string_view name = folder_name;
  while (!name.empty() && name.front() == u'/') name.remove_prefix(1);
  const std::u16string top(name.substr(0, name.find(u'/')));
  // A name made of slashes alone has no top-level part and is not excluded.
  if (top.empty()) FRAME_RETURN();
  if (exact) {
    // The keys are stored with their terminating zero.
    const HRESULT hr = excluded->Contains(top.c_str(), static_cast<uint32_t>(top.size() + 1));
    if (FAILED(hr)) FRAME_FAIL(hr);
    *excluded_out = hr == S_OK;
    FRAME_RETURN();
  }
  // This way ignores letter case, so it compares the keys one by one until one matches.
  RefPtr<HashTableEnumerator> keys;
  FRAME_CHECK_HR(HashTableEnumerator::CreateInstance(excluded, keys.Receive()));
  bool has = false;
  while (true) {
    FRAME_CHECK_HR(keys->MoveNext(&has));
    if (!has) break;
    const char16_t* key = nullptr;
    uint32_t key_chars = 0;
    FRAME_CHECK_HR(keys->GetCurrent(&key, &key_chars));
    std::u16string_view key_text(key, key_chars);
    // The key's length can count its terminating zero, which would make it differ from top, whose
    // length does not.
    if (!key_text.empty() && key_text.back() == u'\0') key_text.remove_suffix(1);
    if (!key_text.empty() && WideEqualNoCase(key_text, top)) {
      *excluded_out = true;
      break;
    }
  }
  FRAME_RETURN();
}
