// The product's settings keys under the user root.
#pragma once

inline constexpr char16_t kProductRegistryKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration";
inline constexpr char16_t kOtherSettingsRegistryKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\Other";
inline constexpr char16_t kContactsSyncRegistryKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\ContactsSync";
