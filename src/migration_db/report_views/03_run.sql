-- Run views of the master database. A user counts as failed when the
-- migration status says so (6) or when any item of the user failed. The mail
-- migration time of a run is the span from the first user's mail start to
-- the last user's mail end.

CREATE VIEW ViewRunDetails AS
SELECT m.MigrationId AS MigrationId,
       m.MigrationDisplayName AS Description,
       IFNULL(m.ErrorCode, '') AS ErrorCode,
       COUNT(u.Username) AS TotalUsers,
       IFNULL(SUM(CASE WHEN u.MigrationStatus = 6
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

-- All runs together: users counted once, items of all runs added up. The
-- users are counted in name order from the name index, and a user is failed as
-- the user's latest run left it (as the aggregate user list shows it), so a
-- user who failed once and then succeeded is not. The mail time of each run
-- needs only the run's first start and last end.
CREATE VIEW ViewRunAggregate AS
SELECT 0 AS MigrationId,
       'Aggregate' AS Description,
       '' AS ErrorCode,
       (SELECT COUNT(*) FROM (SELECT DISTINCT Username FROM MigrationUsers)) AS TotalUsers,
       (SELECT COUNT(*)
        FROM MigrationUsers l
        WHERE l.MigrationId = (SELECT MAX(n.MigrationId) FROM MigrationUsers n WHERE n.Username = l.Username)
          AND (l.MigrationStatus = 6
               OR IFNULL(l.EmailFailCount, 0) + IFNULL(l.CalFailCount, 0) + IFNULL(l.ContactFailCount, 0) > 0))
         AS FailedUsers,
       IFNULL(SUM(u.EmailTotalCount), 0) AS TotalMails,
       IFNULL(SUM(u.EmailFailCount), 0) AS FailedMails,
       IFNULL(SUM(u.EmailSuccessCount), 0) AS MigratedMails,
       IFNULL(SUM(u.CalTotalCount), 0) AS TotalCalendarEvents,
       IFNULL(SUM(u.CalFailCount), 0) AS FailedCalendarEvents,
       IFNULL(SUM(u.CalSuccessCount), 0) AS MigratedCalendarEvents,
       IFNULL(SUM(u.ContactTotalCount), 0) AS TotalContacts,
       IFNULL(SUM(u.ContactFailCount), 0) AS FailedContacts,
       IFNULL(SUM(u.ContactSuccessCount), 0) AS MigratedContacts,
       (SELECT IFNULL(SUM(r.MailMigrationSeconds), 0)
        FROM (SELECT MAX(IFNULL(MAX(t.EmailMigEndTime) - MIN(t.EmailMigStartTime), 0), 0) AS MailMigrationSeconds
              FROM Migrations m
              LEFT JOIN MigrationUsers t ON t.MigrationId = m.MigrationId
              GROUP BY m.MigrationId) r) AS MailMigrationSeconds
FROM MigrationUsers u;
