-- User views of the master database: one row per run and user, with each
-- kind of item split into migrated, failed, failed permanently and not yet
-- processed. MigrationUsers keeps temporary plus permanent failures in the
-- Fail columns and the permanent ones alone in the FailPermanent columns.

-- Each user's items once, in the state of the latest run that touched them,
-- written with each roll-up of the user (the engine makes the same table on
-- every open of the database, for a database whose views stay as they are).
CREATE TABLE IF NOT EXISTS MigrationUserTotals (Username TEXT NOT NULL PRIMARY KEY, MigrationId INTEGER NOT NULL, EmailTotalCount INTEGER, EmailSuccessCount INTEGER, EmailFailCount INTEGER, EmailFailPermanent INTEGER, CalTotalCount INTEGER, CalSuccessCount INTEGER, CalFailCount INTEGER, CalFailPermanent INTEGER, ContactTotalCount INTEGER, ContactSuccessCount INTEGER, ContactFailCount INTEGER, ContactFailPermanent INTEGER);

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
-- and each item counted once, in the state of the latest run that touched
-- it (MigrationUserTotals, written with each roll-up of the user), so that
-- an item tried in several runs is not counted again and again. A user
-- without that row (rolled up by an earlier version) gets what comes
-- closest: the items migrated by all runs, and the failed and unprocessed
-- items of the latest run. The latest run's row is looked up once per
-- user, by its key, after the migrated items are added up.
CREATE VIEW ViewUserAggregateDetails AS
SELECT a.Username AS Username,
       a.MigrationId AS MigrationId,
       l.MigrationStatus AS MigrationStatus,
       l.ErrorCode AS ErrorCode,
       IFNULL(t.EmailSuccessCount, a.EmailMigrated) AS EmailMigrated,
       IFNULL(t.EmailFailCount - t.EmailFailPermanent, l.EmailFailed) AS EmailFailed,
       IFNULL(t.EmailFailPermanent, l.EmailFailedPermanently) AS EmailFailedPermanently,
       IFNULL(MAX(t.EmailTotalCount - t.EmailSuccessCount - t.EmailFailCount, 0), l.EmailNotProcessed)
         AS EmailNotProcessed,
       IFNULL(t.CalSuccessCount, a.CalMigrated) AS CalMigrated,
       IFNULL(t.CalFailCount - t.CalFailPermanent, l.CalFailed) AS CalFailed,
       IFNULL(t.CalFailPermanent, l.CalFailedPermanently) AS CalFailedPermanently,
       IFNULL(MAX(t.CalTotalCount - t.CalSuccessCount - t.CalFailCount, 0), l.CalNotProcessed) AS CalNotProcessed,
       IFNULL(t.ContactSuccessCount, a.ContactMigrated) AS ContactMigrated,
       IFNULL(t.ContactFailCount - t.ContactFailPermanent, l.ContactFailed) AS ContactFailed,
       IFNULL(t.ContactFailPermanent, l.ContactFailedPermanently) AS ContactFailedPermanently,
       IFNULL(MAX(t.ContactTotalCount - t.ContactSuccessCount - t.ContactFailCount, 0), l.ContactNotProcessed)
         AS ContactNotProcessed,
       a.Active AS Active
FROM (SELECT d.Username AS Username,
             MAX(d.MigrationId) AS MigrationId,
             SUM(d.EmailMigrated) AS EmailMigrated,
             SUM(d.CalMigrated) AS CalMigrated,
             SUM(d.ContactMigrated) AS ContactMigrated,
             MAX(d.Active) AS Active
      FROM ViewUserDetails d
      GROUP BY d.Username) a
CROSS JOIN ViewUserDetails l ON l.MigrationId = a.MigrationId AND l.Username = a.Username
LEFT JOIN MigrationUserTotals t ON t.Username = a.Username;
