/*
 * Gathers the header's setting constants into one static table, which callers get whole as a span
 * or search by key path and value name. A found entry is a pointer into that table, so it lives as
 * long as the program and is not the caller's to free. The service URL settings are a second,
 * separate list.
 */
#include "utilities/core/known_settings.h"

#include "platform/wide_text.h"

namespace {

// A setting declared in the header but not added here is neither listed nor found by
// FindKnownSetting.
constexpr KnownSetting kKnownSettings[] = {
    kApiBaseUrlSetting,
    kOAuthTokenUrlSetting,
    kCalendarApiBaseUrlSetting,
    kPeopleApiBaseUrlSetting,
    kContactsFeedBaseUrlSetting,
    kHelpBaseUrlSetting,
    kCalendarUidDomainSetting,
    kProxyServerSetting,
    kProxyBypassSetting,
    kProxyAutoDetectSetting,
    kProxyAutoConfigUrlSetting,
    kResolveTimeoutSetting,
    kConnectTimeoutSetting,
    kSendTimeoutSetting,
    kSmallSendTimeoutSetting,
    kSmallSendSizeSetting,
    kReceiveTimeoutSetting,
    kReceiveHeadersTimeoutSetting,
    kHttpThrottlingEnabledSetting,
    kUnreachableWaitMinutesSetting,
    kUseLegacyContactsApiSetting,
    kLetroImapHostSetting,
    kLetroImapAdminScopeSetting,
    kLetroImapMailScopeSetting,
    kLetroConsumerDomainsSetting,
    kLogFolderSetting,
    kTraceEnabledSetting,
    kTraceLevelSetting,
    kTraceCategoriesSetting,
    kTraceDaysToKeepSetting,
    kTraceMaxFileSizeSetting,
    kTraceDebugBreakOnAssertSetting,
    kDisableOverloadProtectionSetting,
};

}  // namespace

std::span<const KnownSetting> KnownSettings() { return kKnownSettings; }

const KnownSetting* FindKnownSetting(std::u16string_view key_path, std::u16string_view value_name) {
  for (const KnownSetting& setting : kKnownSettings) {
    if (WideEqualNoCase(setting.key_path, key_path) && WideEqualNoCase(setting.value_name, value_name)) return &setting;
  }
  return nullptr;
}

bool IsServiceUrlSetting(const KnownSetting& setting) {
  for (const KnownSetting& url : {kApiBaseUrlSetting, kOAuthTokenUrlSetting, kCalendarApiBaseUrlSetting,
                                  kPeopleApiBaseUrlSetting, kContactsFeedBaseUrlSetting, kHelpBaseUrlSetting}) {
    // The table and this list each hold copies of the header's constants, so addresses would not
    // match; key path and value name identify a setting.
    if (WideEqualNoCase(setting.key_path, url.key_path) && WideEqualNoCase(setting.value_name, url.value_name)) {
      return true;
    }
  }
  return false;
}
