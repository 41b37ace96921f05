/*
 * Walks the folder trees of a sample of source mailboxes and writes a line for each problem found.
 * For each user Validate opens the mailbox, has the helper build the tree, collects its mail
 * folders, removes extra folders the run does not move and compares the count with the recommended
 * limit. The outcome text doubles as the record of trouble: StartRun empties it, the append
 * methods fill it, and success at the end depends on its still being null.
 */
#include "mivex/exchange_user_folders_validator.h"

#include <algorithm>
#include <memory>
#include <new>

#include "mapi/objects/mapi_interfaces.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/user_validation_tally.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char16_t kDeletedMessagesFolder[] = u"Deleted Messages";
constexpr char16_t kTooManyFoldersText[] =
    u"has more than 5000 folders. We recommend that you reduce the number of folders before migration.";

// Junk e-mail and "Deleted Messages" folders count only when the run moves
// both extra mail folders.
void DropUnselectedExtraFolders(int32_t extra_mail_folders, std::vector<FolderNode*>* folders) {
  // Both bits must be set: with 2 and 4 the mask is 6, so a run with 4 alone gives 4 and loses the
  // folders, while one with 7 gives 6 and keeps them.
  const int32_t both = kExtraFoldersDeletedItems | kExtraFoldersJunkMail;
  if ((extra_mail_folders & both) == both) return;
  std::erase_if(*folders, [](const FolderNode* folder) {
    return folder->folder_type == kFolderTypeJunkEmail ||
           AreStringsEqualNoCase(folder->display_name.c_str(), kDeletedMessagesFolder);
  });
}

}  // namespace

HRESULT ExchangeUserFoldersValidator::CreateInstance(const std::vector<std::u16string>& excluded_folders,
                                                     int32_t data_types, int32_t extra_mail_folders,
                                                     ExchangeUserFoldersValidator** out) {
  FRAME_BEGIN("ExchangeUserFoldersValidator::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<ExchangeUserFoldersValidator> created(new (std::nothrow) ExchangeUserFoldersValidator());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->excluded_folders_.insert(excluded_folders.begin(), excluded_folders.end());
  created->data_types_ = data_types;
  created->extra_mail_folders_ = extra_mail_folders;
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT ExchangeUserFoldersValidator::AppendLine(const char16_t* user, const char16_t* separator,
                                                 const char16_t* text) {
  // The count passed to Concat has to match the length of this array.
  const char16_t* parts[] = {user, separator, text, u"\r\n"};
  return outcome_text().Concat(true, 4, parts);
}

HRESULT ExchangeUserFoldersValidator::AppendFailure(const char16_t* user, const char16_t* separator, HRESULT code) {
  CoTaskMemStringW message(MigrationDiagnosticsMessages::GetErrorMessage(code));
  return AppendLine(user, separator, message.get());
}

HRESULT ExchangeUserFoldersValidator::Validate(bool /*error_logging*/) {
  FRAME_BEGIN("ExchangeUserFoldersValidator::Validate", TRACE_CAT_MIGRATION);
  IMAPISession* session = nullptr;
  IMsgStore* admin_store = nullptr;
  const std::vector<std::u16string>* users = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(StartRun(&session, &admin_store, &users));
  const size_t count = std::min(users->size(), kUserValidationSample);
  for (size_t i = 0; i < count; ++i) {
    if (IsCancelled()) FRAME_FAIL_NO_ASSERT(FailWith(E_ABORT));
    const char16_t* user = (*users)[i].c_str();
    RefPtr<IMsgStore> store;
    HRESULT hr = OpenMailbox(user, session, admin_store, store.Receive());
    if (FAILED(hr)) {
      FRAME_CHECK_HR(AppendFailure(user, u"  ", hr));
      // One mailbox that stays closed does not stop the others, but its line already rules out
      // success for the run.
      continue;
    }
    // Special folders the store does not name are no reason to stop: the
    // tree is read all the same.
    folder_helper_.Init(store.get());
    std::unique_ptr<FolderNode> root;
    hr = folder_helper_.CreateIPMHierarchyInstance(store.get(), &root);
    // A success without a tree counts as a failure, as root is dereferenced below.
    if (SUCCEEDED(hr) && !root) hr = E_FAIL;
    if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The folder tree of %s was not read: 0x%08x", user, hr);
      FRAME_CHECK_HR(AppendFailure(user, u" ", hr));
      // The answer is E_FAIL whatever hr was; the cause itself is told by the message in the line
      // just written.
      FRAME_FAIL_NO_ASSERT(E_FAIL);
    }
    // These pointers borrow nodes of the tree that root owns, so they are good for this pass of
    // the loop only.
    std::vector<FolderNode*> folders;
    root->CollectMailFolders(excluded_folders_, &folders);
    // Emptiness is tested first because front() needs an element.
    if (folders.empty() || folders.front() != root.get()) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The mail folders of %s do not start at the root.", user);
      FRAME_CHECK_HR(AppendFailure(user, u" ", E_INVALIDARG));
      FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
    }
    DropUnselectedExtraFolders(extra_mail_folders_, &folders);
    TRACE_FRAME(TRACE_LEVEL_INFO, u"%s has %u mail folders.", user, static_cast<unsigned>(folders.size()));
    // The limit itself is allowed: 5000 folders pass and 5001 draw the line. Folders dropped just
    // above no longer count.
    if (folders.size() > kMaxRecommendedMailFolders) FRAME_CHECK_HR(AppendLine(user, u"  ", kTooManyFoldersText));
  }
  if (outcome_text().IsNull()) {
    SetOutcome(S_OK, nullptr);
    FRAME_RETURN();
  }
  FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_RETURN();
}
