// The OAuth scopes the cloud service's APIs demand of a bearer token, as the
// service names them. Each route of the fake checks the one of its service:
// a token granted without it gets 403, as from the service itself.
#pragma once

namespace fake_cloud {

// The mail import and archive insert.
inline constexpr char kScopeMailInsert[] = "https://api.tessaly.vorlix.example/auth/letro.insert";
// The mail labels (list and create).
inline constexpr char kScopeMailLabels[] = "https://api.tessaly.vorlix.example/auth/letro.labels";
// The groups of a domain (read).
inline constexpr char kScopeGroupsRead[] = "https://api.tessaly.vorlix.example/auth/admin.directory.group.readonly";
// A group's archive.
inline constexpr char kScopeGroupsArchive[] = "https://api.tessaly.vorlix.example/auth/groups.migration";
// The directory's users.
inline constexpr char kScopeDirectoryUser[] = "https://api.tessaly.vorlix.example/auth/admin.directory.user";
// The calendar API.
inline constexpr char kScopeCalendar[] = "https://api.tessaly.vorlix.example/auth/calendar";
// The contacts: the older feed and the people API both accept it.
inline constexpr char kScopeContacts[] = "https://www.tessaly.vorlix.example/feeds/";

}  // namespace fake_cloud
