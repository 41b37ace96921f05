-- User views of the master database: one row per run and user, with each
-- kind of item split into migrated, failed, failed permanently and not yet
-- processed. MigrationUsers keeps temporary plus permanent failures in the
-- Fail columns and the permanent ones alone in the FailPermanent columns.

-- The aggregate view looks up each user's latest run by name: without this
-- index every user would scan the whole table.
CREATE INDEX IF NOT EXISTS MigrationUsersNameIndex ON MigrationUsers(Username, MigrationId);

CREATE VIEW ViewUserDetails AS
SELECT Username,
       MigrationId,
       MigrationStatus,
       IFNULL(ErrorCode, '') AS ErrorCode,
       IFNULL(EmailSuccessCount, 0) AS EmailMigrated,
       IFNULL(EmailFailCount, 0) - IFNULL(EmailFailPermanent, 0) AS EmailFailed,
       IFNULL(EmailFailPermanent, 0) AS EmailFailedPermanently,
       MAX(IFNULL(EmailTotalCount, 0) - IFNULL(EmailSuccessCount, 0) - IFNULL(EmailFailCount, 0), 0) AS EmailNotProcessed,
       IFNULL(CalSuccessCount, 0) AS CalMigrated,
       IFNULL(CalFailCount, 0) - IFNULL(CalFailPermanent, 0) AS CalFailed,
       IFNULL(CalFailPermanent, 0) AS CalFailedPermanently,
       MAX(IFNULL(CalTotalCount, 0) - IFNULL(CalSuccessCount, 0) - IFNULL(CalFailCount, 0), 0) AS CalNotProcessed,
       IFNULL(ContactSuccessCount, 0) AS ContactMigrated,
       IFNULL(ContactFailCount, 0) - IFNULL(ContactFailPermanent, 0) AS ContactFailed,
       IFNULL(ContactFailPermanent, 0) AS ContactFailedPermanently,
       MAX(IFNULL(ContactTotalCount, 0) - IFNULL(ContactSuccessCount, 0) - IFNULL(ContactFailCount, 0), 0) AS ContactNotProcessed,
       IFNULL(Active, 1) AS Active
FROM MigrationUsers;

-- Every user over all runs: the status and result of the user's latest run,
-- and the counts of all runs added up. The latest run's row is looked up
-- once per user, by its key, after the counts are added up.
CREATE VIEW ViewUserAggregateDetails AS
SELECT a.Username AS Username,
       a.MigrationId AS MigrationId,
       l.MigrationStatus AS MigrationStatus,
       IFNULL(l.ErrorCode, '') AS ErrorCode,
       a.EmailMigrated AS EmailMigrated,
       a.EmailFailed AS EmailFailed,
       a.EmailFailedPermanently AS EmailFailedPermanently,
       a.EmailNotProcessed AS EmailNotProcessed,
       a.CalMigrated AS CalMigrated,
       a.CalFailed AS CalFailed,
       a.CalFailedPermanently AS CalFailedPermanently,
       a.CalNotProcessed AS CalNotProcessed,
       a.ContactMigrated AS ContactMigrated,
       a.ContactFailed AS ContactFailed,
       a.ContactFailedPermanently AS ContactFailedPermanently,
       a.ContactNotProcessed AS ContactNotProcessed,
       a.Active AS Active
FROM (SELECT d.Username AS Username,
             MAX(d.MigrationId) AS MigrationId,
             SUM(d.EmailMigrated) AS EmailMigrated,
             SUM(d.EmailFailed) AS EmailFailed,
             SUM(d.EmailFailedPermanently) AS EmailFailedPermanently,
             SUM(d.EmailNotProcessed) AS EmailNotProcessed,
             SUM(d.CalMigrated) AS CalMigrated,
             SUM(d.CalFailed) AS CalFailed,
             SUM(d.CalFailedPermanently) AS CalFailedPermanently,
             SUM(d.CalNotProcessed) AS CalNotProcessed,
             SUM(d.ContactMigrated) AS ContactMigrated,
             SUM(d.ContactFailed) AS ContactFailed,
             SUM(d.ContactFailedPermanently) AS ContactFailedPermanently,
             SUM(d.ContactNotProcessed) AS ContactNotProcessed,
             MAX(d.Active) AS Active
      FROM ViewUserDetails d
      GROUP BY d.Username) a
CROSS JOIN MigrationUsers l ON l.MigrationId = a.MigrationId AND l.Username = a.Username;
