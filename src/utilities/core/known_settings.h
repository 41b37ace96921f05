// The settings the system reads from the settings store: one table of their
// keys, names, types, defaults and meaning. The readers take the key path,
// the value name and the default from their entry here, and the settings
// command lists the same table, so what an administrator is told and what
// the system reads cannot part.
#pragma once

#include <span>
#include <string_view>

#include "platform/registry.h"

// The product's keys under the user root.
inline constexpr char16_t kProductRegistryKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration";
inline constexpr char16_t kOtherSettingsRegistryKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\Other";
inline constexpr char16_t kContactsSyncRegistryKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\ContactsSync";
inline constexpr char16_t kProxyRegistryKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\Proxy";
inline constexpr char16_t kTracingRegistryKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing";

struct KnownSetting {
  const char16_t* key_path;
  const char16_t* value_name;
  RegistryValueType type;
  // A string setting's default as the reader uses it; nullptr when the
  // default is worked out when read (default_note says how).
  const char16_t* default_text;
  // A DWORD setting's default.
  DWORD default_dword;
  // The default in words where default_text cannot give it.
  const char* default_note;
  // What the setting does, one sentence for the administrator.
  const char* description;
};

// The hosts of the cloud services (read by ServiceUrl).
inline constexpr KnownSetting kApiBaseUrlSetting{
    kOtherSettingsRegistryKey, u"ApiBaseUrl", RegistryValueType::kString, u"https://api.tessaly.vorlix.example", 0,
    nullptr, "Base URL (scheme and host) of the cloud API: mail upload, groups, users and the connectivity probe."};
inline constexpr KnownSetting kOAuthTokenUrlSetting{
    kOtherSettingsRegistryKey, u"OAuthTokenUrl", RegistryValueType::kString,
    u"https://oauth.tessaly.vorlix.example/token", 0, nullptr,
    "The OAuth 2.0 token endpoint the service account logs in at (also the audience of its signed request)."};
inline constexpr KnownSetting kCalendarApiBaseUrlSetting{
    kOtherSettingsRegistryKey, u"CalendarApiBaseUrl", RegistryValueType::kString, nullptr, 0,
    "the ApiBaseUrl value", "Base URL of the calendar API."};
inline constexpr KnownSetting kPeopleApiBaseUrlSetting{
    kOtherSettingsRegistryKey, u"PeopleApiBaseUrl", RegistryValueType::kString,
    u"https://people.tessaly.vorlix.example", 0, nullptr, "Base URL of the people (contacts) API."};
inline constexpr KnownSetting kContactsFeedBaseUrlSetting{
    kOtherSettingsRegistryKey, u"ContactsFeedBaseUrl", RegistryValueType::kString,
    u"https://contacts.tessaly.vorlix.example", 0, nullptr,
    "Base URL (scheme and host) of the older contacts feed; the feed's paths follow it."};
inline constexpr KnownSetting kHelpBaseUrlSetting{
    kOtherSettingsRegistryKey, u"HelpBaseUrl", RegistryValueType::kString, u"https://support.tessaly.vorlix.example",
    0, nullptr, "Base URL of the help site named in the usage text and the wizard's help links."};
inline constexpr KnownSetting kCalendarUidDomainSetting{
    kOtherSettingsRegistryKey, u"CalendarUidDomain", RegistryValueType::kString, u"vorlix.example", 0, nullptr,
    "Domain of the UIDs made for events that have none (\"<event id>@<domain>\")."};

// The proxy (read by the proxy detectors): the user's values, and the
// machine's ProxyServer and ProxyBypass under the same key of the machine
// root when the user names none.
inline constexpr KnownSetting kProxyServerSetting{
    kProxyRegistryKey, u"ProxyServer", RegistryValueType::kString, u"", 0, nullptr,
    "The proxy requests go through (\"host:port\", or \"http=host:port;https=host:port\" per scheme); empty: none."};
inline constexpr KnownSetting kProxyBypassSetting{
    kProxyRegistryKey, u"ProxyBypass", RegistryValueType::kString, u"", 0, nullptr,
    "Hosts reached without the proxy, separated by \";\" or blanks, \"*\" matching any run (\"<local>\": names without a dot)."};
inline constexpr KnownSetting kProxyAutoDetectSetting{
    kProxyRegistryKey, u"AutoDetect", RegistryValueType::kDword, nullptr, 0, nullptr,
    "Automatic proxy discovery is not available: when non-zero, ProxyServer is used if set, else this proxy "
    "configuration is skipped."};
inline constexpr KnownSetting kProxyAutoConfigUrlSetting{
    kProxyRegistryKey, u"AutoConfigURL", RegistryValueType::kString, u"", 0, nullptr,
    "Proxy configuration scripts are not run: with a URL here, ProxyServer is used if set, else this proxy "
    "configuration is skipped."};

// The HTTP transport's limits (read by MorvaConfig), in seconds unless named otherwise.
inline constexpr KnownSetting kResolveTimeoutSetting{kOtherSettingsRegistryKey, u"ResolveTimeoutSeconds",
                                                     RegistryValueType::kDword, nullptr, 60, nullptr,
                                                     "Seconds a host name may take to resolve."};
inline constexpr KnownSetting kConnectTimeoutSetting{kOtherSettingsRegistryKey, u"ConnectTimeoutSeconds",
                                                     RegistryValueType::kDword, nullptr, 90, nullptr,
                                                     "Seconds a connection may take to open."};
inline constexpr KnownSetting kSendTimeoutSetting{kOtherSettingsRegistryKey, u"SendTimeoutSeconds",
                                                  RegistryValueType::kDword, nullptr, 900, nullptr,
                                                  "Seconds a request's body may take to send."};
inline constexpr KnownSetting kSmallSendTimeoutSetting{
    kOtherSettingsRegistryKey, u"SmallSendTimeoutSeconds", RegistryValueType::kDword, nullptr, 70, nullptr,
    "Seconds a request no larger than SmallSendSizeBytes may take to send."};
inline constexpr KnownSetting kSmallSendSizeSetting{kOtherSettingsRegistryKey, u"SmallSendSizeBytes",
                                                    RegistryValueType::kDword, nullptr, 16384, nullptr,
                                                    "Largest request, in bytes, that counts as small."};
inline constexpr KnownSetting kReceiveTimeoutSetting{kOtherSettingsRegistryKey, u"ReceiveTimeoutSeconds",
                                                     RegistryValueType::kDword, nullptr, 900, nullptr,
                                                     "Seconds an answer's body may take to arrive."};
inline constexpr KnownSetting kReceiveHeadersTimeoutSetting{kOtherSettingsRegistryKey, u"ReceiveHeadersTimeoutSeconds",
                                                            RegistryValueType::kDword, nullptr, 70, nullptr,
                                                            "Seconds an answer's headers may take to arrive."};
inline constexpr KnownSetting kHttpThrottlingEnabledSetting{
    kOtherSettingsRegistryKey, u"HttpThrottlingEnabled", RegistryValueType::kDword, nullptr, 1, nullptr,
    "0 stops slowing down when the service asks the client to."};
inline constexpr KnownSetting kUnreachableWaitMinutesSetting{
    kOtherSettingsRegistryKey, u"UnreachableWaitMinutes", RegistryValueType::kDword, nullptr, 15, nullptr,
    "Minutes a user waits in all for a cloud service that cannot be reached before the user fails (0 counts as "
    "the default)."};
inline constexpr KnownSetting kUseLegacyContactsApiSetting{
    kContactsSyncRegistryKey, u"UseLegacyContactsAPI", RegistryValueType::kDword, nullptr, 0, nullptr,
    "Non-zero migrates contacts through the older contacts feed instead of the people API."};

// The mail service's own IMAP server (read by ImapSettings).
inline constexpr KnownSetting kLetroImapHostSetting{
    kOtherSettingsRegistryKey, u"LetroImapHost", RegistryValueType::kString, u"imap.letro.vorlix.example", 0, nullptr,
    "Host name of the mail service's own IMAP server (also the server the wizard writes for such a source)."};
inline constexpr KnownSetting kLetroImapAdminScopeSetting{
    kOtherSettingsRegistryKey, u"LetroImapAdminScope", RegistryValueType::kString,
    u"https://mail.letro.vorlix.example/auth/imap.admin", 0, nullptr,
    "OAuth scope the service account asks for to administer that IMAP server."};
inline constexpr KnownSetting kLetroImapMailScopeSetting{
    kOtherSettingsRegistryKey, u"LetroImapMailScope", RegistryValueType::kString,
    u"https://mail.letro.vorlix.example/auth/mail", 0, nullptr,
    "OAuth scope the service account asks for to read a user's mail over that IMAP server."};
inline constexpr KnownSetting kLetroConsumerDomainsSetting{
    kOtherSettingsRegistryKey, u"LetroConsumerDomains", RegistryValueType::kString,
    u"letro.vorlix.example,letromail.vorlix.example", 0, nullptr,
    "The mail service's consumer domains, comma-separated."};

// The logs (read by the tracer).
inline constexpr KnownSetting kLogFolderSetting{
    kProductRegistryKey, u"LogFolder", RegistryValueType::kString, nullptr, 0,
    "<local application data>/Vorlix/Vorlix Calvane Migration/Tracing",
    "Folder under which every log file (traces, output logs, status files) is written."};
inline constexpr KnownSetting kTraceEnabledSetting{kTracingRegistryKey, u"Enabled", RegistryValueType::kDword,
                                                   nullptr, 1, nullptr, "0 turns the trace files off."};
inline constexpr KnownSetting kTraceLevelSetting{
    kTracingRegistryKey, u"Level", RegistryValueType::kDword, nullptr, 7, nullptr,
    "Mask of the trace levels written; a DWORD named after a trace category sets the mask of that category."};
inline constexpr KnownSetting kTraceCategoriesSetting{kTracingRegistryKey, u"Categories", RegistryValueType::kDword,
                                                      nullptr, 0x7FFFFFFF, nullptr,
                                                      "Mask of the trace categories written (0 counts as all)."};
inline constexpr KnownSetting kTraceDaysToKeepSetting{kTracingRegistryKey, u"LogFilesToKeepDays",
                                                      RegistryValueType::kDword, nullptr, 31, nullptr,
                                                      "Days a trace file is kept (0 counts as 1)."};
inline constexpr KnownSetting kTraceMaxFileSizeSetting{
    kTracingRegistryKey, u"MaxLogFileSize", RegistryValueType::kDword, nullptr, 0x2000000, nullptr,
    "Size in bytes at which a trace file is closed and a new one begun (0 counts as the default)."};
inline constexpr KnownSetting kTraceDebugBreakOnAssertSetting{
    kTracingRegistryKey, u"DebugBreakOnAssert", RegistryValueType::kDword, nullptr, 0, nullptr,
    "Non-zero stops in the debugger when an internal check fails (developers only)."};

// The transport (read by NetworkThrottling).
inline constexpr KnownSetting kDisableOverloadProtectionSetting{
    kProductRegistryKey, u"DisableOverloadProtection", RegistryValueType::kDword, nullptr, 0, nullptr,
    "Non-zero turns off the back-off after repeated network failures (troubleshooting only)."};

// Whether the setting holds the base URL of a service (an absolute http or
// https URL).
bool IsServiceUrlSetting(const KnownSetting& setting);

// Every entry above, in the order the settings command lists them.
std::span<const KnownSetting> KnownSettings();

// The entry for a key path and value name (compared without regard to case,
// levels separated by "\\"), or nullptr.
const KnownSetting* FindKnownSetting(std::u16string_view key_path, std::u16string_view value_name);
