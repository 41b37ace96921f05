-- Item views of a user's database: the failed items of each kind with what
-- the reports show of them, and the two roll-ups that the end of a user's
-- task copies into the master database. The failure's description, request
-- and response travel in the columns after the item id and the error code.

CREATE VIEW ViewMessageDetails AS
SELECT m.MigrationId AS MigrationId,
       m.FolderId AS FolderId,
       m.MessageRunId AS MessageRunId,
       fm.ErrorDesc AS ErrorDesc,
       IFNULL(m.ErrorCode, '') AS ErrorCode,
       CAST(fm.Request AS TEXT) AS Request,
       CAST(fm.Response AS TEXT) AS Response,
       fe.SenderEmailAddress AS Sender,
       fe.ReceiverEmailAddress AS Recipients,
       fe.Subject AS Subject,
       fe.SentTime AS SentTime
FROM Messages m
JOIN Folders f ON f.FolderId = m.FolderId AND f.FolderType = 0
LEFT JOIN FailedMessages fm ON fm.MessageRunId = m.MessageRunId
LEFT JOIN FailedEmailMessages fe ON fe.MessageRunId = m.MessageRunId
WHERE m.MigrationStatus IN (3, 4);

CREATE VIEW ViewMessageAggregateDetails AS
SELECT d.*
FROM ViewMessageDetails d
JOIN ViewLatestMessages l ON l.MessageRunId = d.MessageRunId;

CREATE VIEW ViewCalendarDetails AS
SELECT m.MigrationId AS MigrationId,
       m.FolderId AS FolderId,
       m.MessageRunId AS MessageRunId,
       fm.ErrorDesc AS ErrorDesc,
       IFNULL(m.ErrorCode, '') AS ErrorCode,
       CAST(fm.Request AS TEXT) AS Request,
       CAST(fm.Response AS TEXT) AS Response,
       fc.Organizer AS Organizer,
       fc.Attendees AS Attendees,
       fc.Title AS Title,
       fc.StartTime AS StartTime,
       fc.EndTime AS EndTime
FROM Messages m
JOIN Folders f ON f.FolderId = m.FolderId AND f.FolderType = 1
LEFT JOIN FailedMessages fm ON fm.MessageRunId = m.MessageRunId
LEFT JOIN FailedCalendarMessages fc ON fc.MessageRunId = m.MessageRunId
WHERE m.MigrationStatus IN (3, 4);

CREATE VIEW ViewCalendarAggregateDetails AS
SELECT d.*
FROM ViewCalendarDetails d
JOIN ViewLatestMessages l ON l.MessageRunId = d.MessageRunId;

CREATE VIEW ViewContactDetails AS
SELECT m.MigrationId AS MigrationId,
       m.FolderId AS FolderId,
       m.MessageRunId AS MessageRunId,
       fm.ErrorDesc AS ErrorDesc,
       IFNULL(m.ErrorCode, '') AS ErrorCode,
       CAST(fm.Request AS TEXT) AS Request,
       CAST(fm.Response AS TEXT) AS Response,
       fp.FullName AS FullName,
       fp.EmailAddress AS EmailAddress
FROM Messages m
JOIN Folders f ON f.FolderId = m.FolderId AND f.FolderType = 2
LEFT JOIN FailedMessages fm ON fm.MessageRunId = m.MessageRunId
LEFT JOIN FailedContactMessages fp ON fp.MessageRunId = m.MessageRunId
WHERE m.MigrationStatus IN (3, 4);

CREATE VIEW ViewContactAggregateDetails AS
SELECT d.*
FROM ViewContactDetails d
JOIN ViewLatestMessages l ON l.MessageRunId = d.MessageRunId;

-- One row per run: items of each kind by outcome (total, uploaded,
-- temporary failures, permanent failures) for mail, calendar and contacts.
CREATE VIEW ViewMessageUserRollUp AS
SELECT m.MigrationId AS MigrationId,
       SUM(CASE WHEN f.FolderType = 0 THEN 1 ELSE 0 END) AS EmailTotal,
       SUM(CASE WHEN f.FolderType = 0 AND m.MigrationStatus = 2 THEN 1 ELSE 0 END) AS EmailSuccess,
       SUM(CASE WHEN f.FolderType = 0 AND m.MigrationStatus = 3 THEN 1 ELSE 0 END) AS EmailTempFail,
       SUM(CASE WHEN f.FolderType = 0 AND m.MigrationStatus = 4 THEN 1 ELSE 0 END) AS EmailPermFail,
       SUM(CASE WHEN f.FolderType = 1 THEN 1 ELSE 0 END) AS CalTotal,
       SUM(CASE WHEN f.FolderType = 1 AND m.MigrationStatus = 2 THEN 1 ELSE 0 END) AS CalSuccess,
       SUM(CASE WHEN f.FolderType = 1 AND m.MigrationStatus = 3 THEN 1 ELSE 0 END) AS CalTempFail,
       SUM(CASE WHEN f.FolderType = 1 AND m.MigrationStatus = 4 THEN 1 ELSE 0 END) AS CalPermFail,
       SUM(CASE WHEN f.FolderType = 2 THEN 1 ELSE 0 END) AS ContactTotal,
       SUM(CASE WHEN f.FolderType = 2 AND m.MigrationStatus = 2 THEN 1 ELSE 0 END) AS ContactSuccess,
       SUM(CASE WHEN f.FolderType = 2 AND m.MigrationStatus = 3 THEN 1 ELSE 0 END) AS ContactTempFail,
       SUM(CASE WHEN f.FolderType = 2 AND m.MigrationStatus = 4 THEN 1 ELSE 0 END) AS ContactPermFail
FROM Messages m
JOIN Folders f ON f.FolderId = m.FolderId
GROUP BY m.MigrationId;

-- One row for the whole database: every item once, in the state of its
-- latest run (as the aggregate folder view shows it), with the same columns
-- as the run roll-up. The run id is the latest run that touched an item.
CREATE VIEW ViewMessageUserLatestRollUp AS
SELECT IFNULL(MAX(m.MigrationId), 0) AS MigrationId,
       IFNULL(SUM(CASE WHEN f.FolderType = 0 THEN 1 ELSE 0 END), 0) AS EmailTotal,
       IFNULL(SUM(CASE WHEN f.FolderType = 0 AND m.MigrationStatus = 2 THEN 1 ELSE 0 END), 0) AS EmailSuccess,
       IFNULL(SUM(CASE WHEN f.FolderType = 0 AND m.MigrationStatus = 3 THEN 1 ELSE 0 END), 0) AS EmailTempFail,
       IFNULL(SUM(CASE WHEN f.FolderType = 0 AND m.MigrationStatus = 4 THEN 1 ELSE 0 END), 0) AS EmailPermFail,
       IFNULL(SUM(CASE WHEN f.FolderType = 1 THEN 1 ELSE 0 END), 0) AS CalTotal,
       IFNULL(SUM(CASE WHEN f.FolderType = 1 AND m.MigrationStatus = 2 THEN 1 ELSE 0 END), 0) AS CalSuccess,
       IFNULL(SUM(CASE WHEN f.FolderType = 1 AND m.MigrationStatus = 3 THEN 1 ELSE 0 END), 0) AS CalTempFail,
       IFNULL(SUM(CASE WHEN f.FolderType = 1 AND m.MigrationStatus = 4 THEN 1 ELSE 0 END), 0) AS CalPermFail,
       IFNULL(SUM(CASE WHEN f.FolderType = 2 THEN 1 ELSE 0 END), 0) AS ContactTotal,
       IFNULL(SUM(CASE WHEN f.FolderType = 2 AND m.MigrationStatus = 2 THEN 1 ELSE 0 END), 0) AS ContactSuccess,
       IFNULL(SUM(CASE WHEN f.FolderType = 2 AND m.MigrationStatus = 3 THEN 1 ELSE 0 END), 0) AS ContactTempFail,
       IFNULL(SUM(CASE WHEN f.FolderType = 2 AND m.MigrationStatus = 4 THEN 1 ELSE 0 END), 0) AS ContactPermFail
FROM ViewLatestMessages m
JOIN Folders f ON f.FolderId = m.FolderId;

-- One row per run and error code: how many items failed with it.
CREATE VIEW ViewMessageErrorRollUp AS
SELECT MigrationId, ErrorCode, COUNT(*) AS NumOccurances
FROM Messages
WHERE MigrationStatus IN (3, 4) AND IFNULL(ErrorCode, '') <> ''
GROUP BY MigrationId, ErrorCode;
