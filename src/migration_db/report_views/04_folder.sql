-- Folder views of a user's database. MigrationStatus of an item: 0 listed,
-- 1 processing, 2 uploaded, 3 failed (may succeed later), 4 failed for good.
-- The aggregate views show every item in the state of its latest run.

CREATE VIEW ViewLatestMessages AS
SELECT m.*
FROM Messages m
JOIN (SELECT MAX(MessageRunId) AS LatestRunId FROM Messages GROUP BY FolderId, MessageKey) l
  ON l.LatestRunId = m.MessageRunId;

CREATE VIEW ViewFolderDetails AS
SELECT m.MigrationId AS MigrationId,
       f.FolderId AS FolderId,
       f.FolderName AS FolderName,
       f.FolderType AS FolderType,
       COUNT(*) AS TotalMessages,
       SUM(CASE WHEN m.MigrationStatus = 2 THEN 1 ELSE 0 END) AS MigratedMessages,
       SUM(CASE WHEN m.MigrationStatus = 3 THEN 1 ELSE 0 END) AS FailedMessages,
       SUM(CASE WHEN m.MigrationStatus = 4 THEN 1 ELSE 0 END) AS FailedPermanently,
       SUM(CASE WHEN m.MigrationStatus IN (0, 1) THEN 1 ELSE 0 END) AS NotProcessed
FROM Messages m
JOIN Folders f ON f.FolderId = m.FolderId
GROUP BY m.MigrationId, f.FolderId;

CREATE VIEW ViewFolderAggregateDetails AS
SELECT MAX(m.MigrationId) AS MigrationId,
       f.FolderId AS FolderId,
       f.FolderName AS FolderName,
       f.FolderType AS FolderType,
       COUNT(*) AS TotalMessages,
       SUM(CASE WHEN m.MigrationStatus = 2 THEN 1 ELSE 0 END) AS MigratedMessages,
       SUM(CASE WHEN m.MigrationStatus = 3 THEN 1 ELSE 0 END) AS FailedMessages,
       SUM(CASE WHEN m.MigrationStatus = 4 THEN 1 ELSE 0 END) AS FailedPermanently,
       SUM(CASE WHEN m.MigrationStatus IN (0, 1) THEN 1 ELSE 0 END) AS NotProcessed
FROM ViewLatestMessages m
JOIN Folders f ON f.FolderId = m.FolderId
GROUP BY f.FolderId;
