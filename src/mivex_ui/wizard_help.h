// The addresses of the wizard's help articles: paths on the help site
// ("HelpBaseUrl" of the service hosts).
#pragma once

#include <string>

#include "platform/hresult.h"

inline constexpr char16_t kHelpStep1Path[] = u"/migration/step-1-server-details";
inline constexpr char16_t kHelpStep2Path[] = u"/migration/step-2-authentication";
inline constexpr char16_t kHelpStep3Path[] = u"/migration/step-3-migration-settings";
inline constexpr char16_t kHelpOutlookProfilePath[] = u"/migration/outlook-profiles";
inline constexpr char16_t kHelpServiceAccountPath[] = u"/migration/service-account";
inline constexpr char16_t kHelpUserListPath[] = u"/migration/user-list-file";
inline constexpr char16_t kHelpMappingFilePath[] = u"/migration/mapping-file";
inline constexpr char16_t kHelpUsersAtATimePath[] = u"/migration/users-at-a-time";

// The help site's base followed by the path.
HRESULT GetHelpArticleUrl(const char16_t* path, std::u16string* url);
