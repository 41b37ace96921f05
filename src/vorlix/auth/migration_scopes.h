// The OAuth scopes a migration asks the service-account login for, in the
// order they are requested: the older contacts feed on the web host, then
// the directory, groups archive, calendar and mail scopes on the API host.
// The hosts are the service's reserved default names; the token endpoint
// only compares the texts.
#pragma once

#include <cstddef>

inline constexpr char16_t kScopeContactsFeed[] = u"https://www.tessaly.vorlix.example/feeds/";
inline constexpr char16_t kScopeDirectoryGroupRead[] =
    u"https://api.tessaly.vorlix.example/auth/admin.directory.group.readonly";
inline constexpr char16_t kScopeDirectoryUser[] = u"https://api.tessaly.vorlix.example/auth/admin.directory.user";
inline constexpr char16_t kScopeGroupsMigration[] = u"https://api.tessaly.vorlix.example/auth/groups.migration";
inline constexpr char16_t kScopeCalendar[] = u"https://api.tessaly.vorlix.example/auth/calendar";
inline constexpr char16_t kScopeLetroInsert[] = u"https://api.tessaly.vorlix.example/auth/letro.insert";
inline constexpr char16_t kScopeLetroLabels[] = u"https://api.tessaly.vorlix.example/auth/letro.labels";

inline constexpr const char16_t* kMigrationScopes[] = {
    kScopeContactsFeed, kScopeDirectoryGroupRead, kScopeDirectoryUser, kScopeGroupsMigration,
    kScopeCalendar,     kScopeLetroInsert,        kScopeLetroLabels,
};
inline constexpr size_t kMigrationScopeCount = sizeof(kMigrationScopes) / sizeof(kMigrationScopes[0]);
