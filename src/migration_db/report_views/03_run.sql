-- Run views of the master database. A user counts as failed when the
-- status says so (3 estimation failed, 6 migration failed) or when any item
-- of the user failed. The mail
-- migration time of a run is the span from the first user's mail start to
-- the last user's mail end.

CREATE VIEW ViewRunDetails AS
SELECT m.MigrationId AS MigrationId,
       m.MigrationDisplayName AS Description,
       IFNULL(m.ErrorCode, '') AS ErrorCode,
       COUNT(u.Username) AS TotalUsers,
       IFNULL(SUM(CASE WHEN u.MigrationStatus IN (3, 6)
                        OR IFNULL(u.EmailFailCount, 0) + IFNULL(u.CalFailCount, 0) + IFNULL(u.ContactFailCount, 0) > 0
                       THEN 1 ELSE 0 END), 0) AS FailedUsers,
       IFNULL(SUM(u.EmailTotalCount), 0) AS TotalMails,
       IFNULL(SUM(u.EmailFailCount), 0) AS FailedMails,
       IFNULL(SUM(u.EmailSuccessCount), 0) AS MigratedMails,
       IFNULL(SUM(u.CalTotalCount), 0) AS TotalCalendarEvents,
       IFNULL(SUM(u.CalFailCount), 0) AS FailedCalendarEvents,
       IFNULL(SUM(u.CalSuccessCount), 0) AS MigratedCalendarEvents,
       IFNULL(SUM(u.ContactTotalCount), 0) AS TotalContacts,
       IFNULL(SUM(u.ContactFailCount), 0) AS FailedContacts,
       IFNULL(SUM(u.ContactSuccessCount), 0) AS MigratedContacts,
       MAX(IFNULL(MAX(u.EmailMigEndTime) - MIN(u.EmailMigStartTime), 0), 0) AS MailMigrationSeconds
FROM Migrations m
LEFT JOIN MigrationUsers u ON u.MigrationId = m.MigrationId
GROUP BY m.MigrationId;

-- All runs together: the sums of the aggregate user list, so that every
-- figure equals the one its users show: users counted once, each item in
-- the state of its latest run. A user is failed as the user list's filter
-- of failed users has it: the latest run failed the user (MigrationStatus 3
-- or 6), or an item is left failed. The mail time of each run needs only the
-- run's first start and last end.
CREATE VIEW ViewRunAggregate AS
SELECT 0 AS MigrationId,
       'Aggregate' AS Description,
       '' AS ErrorCode,
       COUNT(*) AS TotalUsers,
       IFNULL(SUM(CASE WHEN u.MigrationStatus IN (3, 6)
                        OR u.EmailFailed + u.EmailFailedPermanently + u.CalFailed + u.CalFailedPermanently
                           + u.ContactFailed + u.ContactFailedPermanently > 0
                       THEN 1 ELSE 0 END), 0) AS FailedUsers,
       IFNULL(SUM(u.EmailMigrated + u.EmailFailed + u.EmailFailedPermanently + u.EmailNotProcessed), 0) AS TotalMails,
       IFNULL(SUM(u.EmailFailed + u.EmailFailedPermanently), 0) AS FailedMails,
       IFNULL(SUM(u.EmailMigrated), 0) AS MigratedMails,
       IFNULL(SUM(u.CalMigrated + u.CalFailed + u.CalFailedPermanently + u.CalNotProcessed), 0) AS TotalCalendarEvents,
       IFNULL(SUM(u.CalFailed + u.CalFailedPermanently), 0) AS FailedCalendarEvents,
       IFNULL(SUM(u.CalMigrated), 0) AS MigratedCalendarEvents,
       IFNULL(SUM(u.ContactMigrated + u.ContactFailed + u.ContactFailedPermanently + u.ContactNotProcessed), 0)
         AS TotalContacts,
       IFNULL(SUM(u.ContactFailed + u.ContactFailedPermanently), 0) AS FailedContacts,
       IFNULL(SUM(u.ContactMigrated), 0) AS MigratedContacts,
       (SELECT IFNULL(SUM(r.MailMigrationSeconds), 0)
        FROM (SELECT MAX(IFNULL(MAX(t.EmailMigEndTime) - MIN(t.EmailMigStartTime), 0), 0) AS MailMigrationSeconds
              FROM Migrations m
              LEFT JOIN MigrationUsers t ON t.MigrationId = m.MigrationId
              GROUP BY m.MigrationId) r) AS MailMigrationSeconds
FROM ViewUserAggregateDetails u;
