// Proves that the folder trees of the first 10 users can be read, and warns
// about users with more mail folders than a migration handles well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mivex/exchange_validator_base.h"
#include "mivex/mapi_folder_helper.h"

// More mail folders than this in one mailbox draws the warning.
constexpr size_t kMaxRecommendedMailFolders = 5000;

class ExchangeUserFoldersValidator : public ExchangeValidatorBase {
 public:
  // The run's excluded top-level folder names, data-type bits and extra
  // mail-folder bits (2 deleted items, 4 junk e-mail).
  static HRESULT CreateInstance(const std::vector<std::u16string>& excluded_folders, int32_t data_types,
                                int32_t extra_mail_folders, ExchangeUserFoldersValidator** out);

  const char16_t* GetTitle() override { return u"Validating Exchange user folder information"; }
  // Opens the mailboxes of the first 10 users, whatever the flag, and counts
  // each one's mail folders (the folders a mail migration visits). A
  // mailbox that does not open is listed and the next user follows; a tree
  // that cannot be read is listed and ends the validation with E_FAIL; a
  // collection that does not start at the root ends it with E_INVALIDARG.
  // Any line written (a warning too) gives E_FAIL; none gives "Success".
  HRESULT Validate(bool error_logging) override;

 private:
  ExchangeUserFoldersValidator() = default;
  ~ExchangeUserFoldersValidator() override = default;

  // Appends "<user><separator><text>\r\n" to the outcome text.
  HRESULT AppendLine(const char16_t* user, const char16_t* separator, const char16_t* text);
  // Appends the line with the code's message.
  HRESULT AppendFailure(const char16_t* user, const char16_t* separator, HRESULT code);

  // One helper for every user: it keeps the special folders of all stores.
  MapiFolderHelper folder_helper_;
  FolderNameSet excluded_folders_;
  int32_t data_types_ = 0;
  int32_t extra_mail_folders_ = 0;
};
