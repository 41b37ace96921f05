-- Error texts of the reports and of the diagnostics, and the error views of
-- the master database.
--
-- Line rules of the report view files: a statement starts on a line that
-- begins with CREATE or INSERT and ends on the first line holding a
-- semicolon, so semicolons appear only at the end of statements. Every
-- statement must run again on a database that has it already.
--
-- ErrorType (shown as the severity):
--   1  stops the run or the migration of a user
--   2  fails one item
--   3  temporary: a later attempt may succeed
-- ErrorDesc is the short summary, ErrorDetails the text shown to the
-- administrator.

CREATE TABLE IF NOT EXISTS Errors (ErrorCode TEXT NOT NULL, ErrorType INTEGER NOT NULL, ErrorDesc TEXT NOT NULL, ErrorDetails TEXT NOT NULL, PRIMARY KEY(ErrorCode) ON CONFLICT REPLACE);

CREATE TABLE IF NOT EXISTS MigrationUserErrors (MigrationId INTEGER NOT NULL, ErrorCode TEXT NOT NULL, Username TEXT NOT NULL, NumOccurances INTEGER);

CREATE INDEX IF NOT EXISTS MigrationUserErrorsIndex ON MigrationUserErrors(MigrationId, ErrorCode, Username);

-- A failure code has its top bit set: after "0x", its first digit is 8 to f
-- in either case. The views test a code with one expression:
--   (lower(substr(ErrorCode, 3, 1)) BETWEEN '8' AND '9'
--    OR lower(substr(ErrorCode, 3, 1)) BETWEEN 'a' AND 'f')
-- which also names the rows of the index below (the planner uses a partial
-- index only for the same expression). Ranges rather than a list of the
-- digits: a list makes each statement that tests it build a table of the
-- list first, the writer's updates too.
--
-- The users whose task ended with a failure code, by run and code: a small
-- part of a large run, so counting and grouping them reads this index alone
-- instead of every user's row. Only the writer's updates that set a user's
-- code look at it, and a test of the expression is all they add.
CREATE INDEX IF NOT EXISTS MigrationUsersFailedIndex ON MigrationUsers(MigrationId, ErrorCode)
WHERE (lower(substr(ErrorCode, 3, 1)) BETWEEN '8' AND '9' OR lower(substr(ErrorCode, 3, 1)) BETWEEN 'a' AND 'f');

-- General failures.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80004001', 2, 'Not implemented', 'The operation is not supported by this source.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80004004', 1, 'Cancelled', 'The operation was cancelled.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80004005', 2, 'Unspecified failure', 'The operation failed for an unspecified reason. The trace file has the details.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8000ffff', 2, 'Unexpected failure', 'An unexpected failure occurred. The trace file has the details.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80070002', 1, 'File not found', 'A file that the migration needs was not found.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80070003', 1, 'Path not found', 'A folder that the migration needs was not found.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80070005', 1, 'Access denied', 'Access was denied. Check the permissions of the account that runs the migration.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8007000e', 1, 'Out of memory', 'The computer ran out of memory.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80070018', 2, 'Value too long', 'A value of the item is longer than the destination accepts.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80070020', 1, 'File in use', 'A file is in use by another process and cannot be changed.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80070036', 3, 'Request refused', 'The request was held back by the overload protection or the request throttling and will be tried again.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80070057', 2, 'Invalid argument', 'An invalid value was passed to an operation.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8007007a', 2, 'Value does not fit', 'A result did not fit into its destination.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x800700c1', 1, 'Wrong library format', 'The mail client library has the wrong format for this program.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x800704c7', 1, 'Cancelled', 'The operation was cancelled by the user.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80070714', 1, 'Version not found', 'The version of an installed component could not be read.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8007139f', 2, 'Invalid state', 'An operation was called in a state that does not allow it.');

-- Failures of the migration engine.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040113', 1, 'Migration stopped', 'The migration was stopped by request.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040115', 3, 'Source connection lost', 'The connection to the source server was lost. The step can be tried again.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040120', 1, 'Items failed', 'Every step of the user ended, but items of a selected data type failed. The page of the user lists them.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040121', 1, 'PST file protected by a password', 'The PST file is protected by a password. Remove the password in the mail client that made it and run the user again.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040122', 1, 'PST file damaged', 'The PST file is damaged. Repair it with the repair tool of the mail client that made it, or export the mailbox again, and run the user again.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040123', 1, 'Run interrupted', 'The run ended without recording its result, and the cause is unknown: the process was stopped or killed, or the disk of the migration databases could not take the result. What it migrated is counted; run the users again to finish them.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004011b', 2, 'Unexpected column type', 'A database column holds a value of an unexpected type.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042087', 1, 'Report file missing', 'A report view file beside the program could not be read.');

-- Failures of the message store.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040102', 2, 'Not supported', 'The message store does not support the operation.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004010f', 2, 'Not found', 'The requested object was not found in the message store.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040110', 1, 'Wrong mail client version', 'The installed mail client version is not supported.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040111', 1, 'Logon failed', 'The logon to the message store failed. Check the profile and the credentials.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040119', 2, 'Message store error', 'The message store reported an error. The trace file has its text.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004011d', 1, 'Provider failed', 'A provider of the message store could not be opened. Check that the administrator has full access to the mailbox.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040301', 2, 'Bad value', 'The message store found a bad value.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040304', 2, 'Unexpected property type', 'A property of the item has an unexpected type.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80040604', 2, 'Name collision', 'An object of that name exists already.');

-- Login and service account.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041001', 1, 'Login failed', 'The login to the cloud service failed. Check the service account and the user name.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041005', 1, '64-bit mail client', 'A 64-bit mail client is installed beside this 32-bit program.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041007', 1, 'Account not found', 'The destination account does not exist or was deleted.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041008', 1, 'Invalid credentials', 'The credentials were refused by the cloud service.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004100a', 3, 'Service unavailable', 'The cloud service is not available at the moment. Try again later.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004100e', 1, 'Login cancelled', 'The login was cancelled.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004100f', 1, 'Clock skew', 'The clock of this computer differs too much from the time of the cloud service. Correct the date and time.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041010', 1, 'Forbidden', 'The cloud service refused access to the account.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041011', 1, 'Service account not authorised', 'The service account is not authorised for the domain. Grant it access in the domain console.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041012', 1, 'Scope not granted', 'A scope that the migration needs was not granted to the service account.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041013', 1, 'Key file unreadable', 'The JSON key file of the service account could not be read.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041014', 1, 'Key password refused', 'The PKCS#12 key file of the service account could not be opened with the password given.');

-- Mail upload and translation.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041065', 1, 'Invalid user or server error', 'The user is invalid or unknown, or the server reported an unknown error.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041066', 2, 'Message too large', 'The message is larger than the mail service accepts.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041068', 1, 'Terms not accepted', 'The user has not accepted the terms of the mail service.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041069', 1, 'API access not enabled', 'API access is not enabled for the domain or for the user.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004106a', 3, 'Server errors', 'The server kept failing after all retries. A later run may succeed.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004106b', 2, 'Permanent failure', 'The service refused the item for good.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004106c', 2, 'Conversion failed', 'The message could not be converted to MIME.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004106d', 1, 'User not unique', 'More than one entry of the global address list matches the user name.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004106e', 1, 'User not found', 'The user is not found in the global address list: check that the name is the primary address or account of a mailbox that is not hidden.');

-- Calendar and contacts translation.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x800410c8', 2, 'Location length mismatch', 'The location of the appointment is stored with inconsistent lengths.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x800410c9', 2, 'Subject length mismatch', 'The subject of the appointment is stored with inconsistent lengths.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x800410cc', 3, 'Translation warning', 'The event was translated with warnings and uploaded.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041384', 2, 'Date before 1601', 'A date of the contact lies before the year 1601, which is not supported.');

-- Answers of the cloud services.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041190', 2, 'Service status', 'The service answered with a status the program does not know.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041191', 2, 'Conflict', 'The service reported a conflict with an existing item.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041192', 2, 'Not found', 'The service did not find the item or the account.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041193', 1, 'Access denied', 'The service denied access. Check the authorisation of the service account.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041194', 3, 'Forbidden', 'The service refused the request. It may succeed later.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041195', 3, 'Request timeout', 'The service did not answer in time.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041196', 3, 'Server error', 'The service reported a server error.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041197', 2, 'Bad request', 'The service refused the request as malformed.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041198', 2, 'Resynchronisation needed', 'The service asked for a full resynchronisation.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80041199', 2, 'Item too large', 'The item is larger than the service accepts.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004119a', 3, 'Internal server error', 'The service reported an internal server error.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004119b', 2, 'Not supported', 'The service does not support the request.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004119c', 3, 'Service unavailable', 'The service is not available at the moment.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004119d', 3, 'Upload incomplete', 'The upload was not completed and must be resumed.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004119e', 1, 'Access denied for resource', 'Access to the resource calendar was denied.');

-- Network.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072ee0', 3, 'No network configuration', 'No network configuration could carry the request. Check the network and the proxy settings.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072ee2', 3, 'Timeout', 'The request timed out.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072ee7', 3, 'Name not resolved', 'The server name could not be resolved.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072eec', 3, 'Shut down', 'The connection was shut down.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072ef1', 3, 'Request cancelled', 'The request was cancelled.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072ef3', 3, 'Handle closed', 'The request was closed while it was waiting.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072efd', 3, 'Cannot connect', 'A connection to the server could not be made.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072efe', 3, 'Connection error', 'The connection to the server was broken.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80072f78', 3, 'Invalid server response', 'The server sent an invalid response.');

-- Application virtualisation.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x803703eb', 1, 'Virtualised launch failed', 'The virtualised launch of the mail client did not succeed.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x803710d5', 1, 'Virtualisation disabled', 'The mail converter is unreachable and virtualisation is disabled.');

-- IMAP source.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042081', 1, 'No destination administrator', 'A resource calendar is checked but no destination administrator is configured.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042082', 1, 'Not authorised for IMAP', 'The service account is not authorised for the IMAP scopes.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042083', 1, 'Token failure', 'The access token for the IMAP login could not be obtained.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042084', 1, 'Invalid user-list line', 'A line of the user-list file is invalid.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042085', 1, 'Empty user list', 'The user-list file gave no users.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042086', 1, 'Invalid user names', 'The list of migration user names is invalid.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042003', 2, 'IMAP: not implemented', 'The IMAP server does not implement the operation.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042004', 2, 'IMAP: unknown error', 'The IMAP server reported an unknown error.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042005', 3, 'IMAP: connection failed', 'The connection to the IMAP server failed.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042006', 2, 'IMAP: bad state', 'The IMAP session was in a wrong state.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042007', 2, 'IMAP: file error', 'A local file error occurred while reading from the IMAP server.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042008', 3, 'IMAP: stream broken', 'The connection to the IMAP server was broken.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042009', 1, 'IMAP: login failed', 'The login to the IMAP server failed. Check the user name and the password.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042011', 2, 'IMAP: select failed', 'The IMAP folder could not be selected.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042012', 1, 'IMAP: out of memory', 'The IMAP library ran out of memory.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042016', 2, 'IMAP: list failed', 'The IMAP folders could not be listed.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004201a', 2, 'IMAP: fetch failed', 'The message could not be fetched from the IMAP server.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004201c', 2, 'IMAP: search failed', 'The IMAP folder could not be searched.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004201e', 2, 'IMAP: message not found', 'The message was not found on the IMAP server.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004201f', 2, 'IMAP: parse error', 'The answer of the IMAP server could not be parsed.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042023', 2, 'IMAP: folder not found', 'The IMAP folder was not found.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042025', 1, 'IMAP: STARTTLS failed', 'The encrypted connection to the IMAP server could not be started.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004202a', 2, 'IMAP: protocol error', 'The IMAP server broke the protocol.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x8004202d', 1, 'IMAP: fatal error', 'The IMAP server reported a fatal error.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80042031', 1, 'IMAP: no permission', 'The IMAP server refused the operation for lack of permission.');

-- SQLite databases of the migration.
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0001', 2, 'Database error', 'The migration database reported an error.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0005', 3, 'Database busy', 'The migration database stayed busy. Another program or thread holds it.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0006', 3, 'Database locked', 'A table of the migration database is locked.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0007', 1, 'Database out of memory', 'The migration database ran out of memory.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0008', 1, 'Database read-only', 'The migration database cannot be written.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be000a', 1, 'Database disk error', 'The migration database could not be read or written on disk.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be000b', 1, 'Database corrupt', 'The migration database file is damaged.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be000d', 1, 'Disk full', 'The disk of the migration database is full.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be000e', 1, 'Database cannot be opened', 'The migration database file cannot be opened.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0013', 2, 'Database constraint', 'A change would break a rule of the migration database.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be001a', 1, 'Not a database', 'The migration database file is not a database.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0513', 2, 'Missing value', 'A required value was missing when writing the migration database.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0613', 2, 'Duplicate entry', 'The entry exists already in the migration database.');
INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES ('0x80be0813', 2, 'Duplicate entry', 'The entry exists already in the migration database.');

-- Message-level errors of a run: the codes that the users' items failed with.
CREATE VIEW ViewErrorDetails AS
SELECT ue.MigrationId AS MigrationId,
       ue.ErrorCode AS ErrorCode,
       IFNULL(e.ErrorDetails, '') AS ErrorDescription,
       IFNULL(e.ErrorDesc, 'Unknown Error') AS ErrorSummary,
       IFNULL(e.ErrorType, 0) AS ErrorType,
       COUNT(DISTINCT ue.Username) AS UsersAffected,
       IFNULL(SUM(ue.NumOccurances), 0) AS MessagesAffected
FROM MigrationUserErrors ue
LEFT JOIN Errors e ON e.ErrorCode = ue.ErrorCode
GROUP BY ue.MigrationId, ue.ErrorCode;

-- All runs together, one row per code: the errors that still hold. An
-- error of a run is history once its user succeeded in a later run (the
-- later run tried its items again and left none failed), and the history has
-- its own list, ViewErrorHistoryDetails. The test of a later success reads
-- the index of the users by name.
CREATE VIEW ViewErrorAggregateDetails AS
SELECT MAX(ue.MigrationId) AS MigrationId,
       ue.ErrorCode AS ErrorCode,
       IFNULL(e.ErrorDetails, '') AS ErrorDescription,
       IFNULL(e.ErrorDesc, 'Unknown Error') AS ErrorSummary,
       IFNULL(e.ErrorType, 0) AS ErrorType,
       COUNT(DISTINCT ue.Username) AS UsersAffected,
       IFNULL(SUM(ue.NumOccurances), 0) AS MessagesAffected
FROM MigrationUserErrors ue
LEFT JOIN Errors e ON e.ErrorCode = ue.ErrorCode
WHERE NOT EXISTS (SELECT 1 FROM MigrationUsers n
                  WHERE n.Username = ue.Username AND n.MigrationId > ue.MigrationId AND n.MigrationStatus = 5)
GROUP BY ue.ErrorCode;

-- User-level errors: users whose task ended with a failure code.
CREATE VIEW ViewErrorUserDetails AS
SELECT u.MigrationId AS MigrationId,
       u.ErrorCode AS ErrorCode,
       IFNULL(e.ErrorDetails, '') AS ErrorDescription,
       IFNULL(e.ErrorDesc, 'Unknown Error') AS ErrorSummary,
       IFNULL(e.ErrorType, 0) AS ErrorType,
       COUNT(*) AS UsersAffected,
       0 AS MessagesAffected
FROM MigrationUsers u
LEFT JOIN Errors e ON e.ErrorCode = u.ErrorCode
WHERE (lower(substr(u.ErrorCode, 3, 1)) BETWEEN '8' AND '9' OR lower(substr(u.ErrorCode, 3, 1)) BETWEEN 'a' AND 'f')
GROUP BY u.MigrationId, u.ErrorCode;

-- Run-level errors: runs that ended with a failure code.
CREATE VIEW ViewErrorRunDetails AS
SELECT m.MigrationId AS MigrationId,
       m.ErrorCode AS ErrorCode,
       IFNULL(e.ErrorDetails, '') AS ErrorDescription,
       IFNULL(e.ErrorDesc, 'Unknown Error') AS ErrorSummary,
       IFNULL(e.ErrorType, 0) AS ErrorType,
       (SELECT COUNT(*) FROM MigrationUsers u WHERE u.MigrationId = m.MigrationId) AS UsersAffected,
       0 AS MessagesAffected
FROM Migrations m
LEFT JOIN Errors e ON e.ErrorCode = m.ErrorCode
WHERE (lower(substr(m.ErrorCode, 3, 1)) BETWEEN '8' AND '9' OR lower(substr(m.ErrorCode, 3, 1)) BETWEEN 'a' AND 'f');

-- All runs together, one row per code: the users whose latest run ended
-- with a failure code (a user interrupted once and finished later has none
-- left), so that many runs with the same failure make one row.
CREATE VIEW ViewErrorUserAggregateDetails AS
SELECT *
FROM (SELECT MAX(d.MigrationId) AS MigrationId,
             d.ErrorCode AS ErrorCode,
             d.ErrorDescription AS ErrorDescription,
             d.ErrorSummary AS ErrorSummary,
             d.ErrorType AS ErrorType,
             (SELECT COUNT(*) FROM MigrationUsers u
              WHERE u.ErrorCode = d.ErrorCode
                AND u.MigrationId = (SELECT MAX(n.MigrationId) FROM MigrationUsers n WHERE n.Username = u.Username))
               AS UsersAffected,
             0 AS MessagesAffected
      FROM ViewErrorUserDetails d
      GROUP BY d.ErrorCode)
WHERE UsersAffected > 0;

-- The failed runs whose error still holds: a run with a user that has not
-- succeeded in a later run, or a run without users. A run all of whose
-- users succeeded later (a killed run finished by the next) is history.
CREATE VIEW ViewErrorRunCurrentDetails AS
SELECT r.*
FROM ViewErrorRunDetails r
WHERE NOT EXISTS (SELECT 1 FROM MigrationUsers u WHERE u.MigrationId = r.MigrationId)
   OR EXISTS (SELECT 1 FROM MigrationUsers u
              WHERE u.MigrationId = r.MigrationId
                AND NOT EXISTS (SELECT 1 FROM MigrationUsers n
                                WHERE n.Username = u.Username AND n.MigrationId > u.MigrationId
                                  AND n.MigrationStatus = 5));

-- All runs together, one row per code: the runs whose error still holds
-- that ended with it (eight killed runs are one "Run interrupted" row),
-- with each of their users that has not succeeded since once.
CREATE VIEW ViewErrorRunAggregateDetails AS
SELECT MAX(r.MigrationId) AS MigrationId,
       r.ErrorCode AS ErrorCode,
       r.ErrorDescription AS ErrorDescription,
       r.ErrorSummary AS ErrorSummary,
       r.ErrorType AS ErrorType,
       (SELECT COUNT(DISTINCT u.Username) FROM MigrationUsers u JOIN Migrations m ON m.MigrationId = u.MigrationId
        WHERE m.ErrorCode = r.ErrorCode
          AND NOT EXISTS (SELECT 1 FROM MigrationUsers n
                          WHERE n.Username = u.Username AND n.MigrationId > u.MigrationId
                            AND n.MigrationStatus = 5)) AS UsersAffected,
       0 AS MessagesAffected
FROM ViewErrorRunCurrentDetails r
GROUP BY r.ErrorCode;

-- All runs together, one row per code: the history, errors of runs whose
-- users succeeded in a later run. Its users are those later successes, its
-- messages the items those runs failed (tried again later).
CREATE VIEW ViewErrorHistoryDetails AS
SELECT MAX(h.MigrationId) AS MigrationId,
       h.ErrorCode AS ErrorCode,
       IFNULL(e.ErrorDetails, '') AS ErrorDescription,
       IFNULL(e.ErrorDesc, 'Unknown Error') AS ErrorSummary,
       IFNULL(e.ErrorType, 0) AS ErrorType,
       COUNT(DISTINCT h.Username) AS UsersAffected,
       IFNULL(SUM(h.Occurrences), 0) AS MessagesAffected
FROM (SELECT u.MigrationId AS MigrationId, m.ErrorCode AS ErrorCode, u.Username AS Username, 0 AS Occurrences
      FROM Migrations m
      JOIN MigrationUsers u ON u.MigrationId = m.MigrationId
      WHERE (lower(substr(m.ErrorCode, 3, 1)) BETWEEN '8' AND '9' OR lower(substr(m.ErrorCode, 3, 1)) BETWEEN 'a' AND 'f')
        AND m.MigrationId NOT IN (SELECT MigrationId FROM ViewErrorRunCurrentDetails)
      UNION ALL
      SELECT u.MigrationId, u.ErrorCode, u.Username, 0
      FROM MigrationUsers u
      WHERE (lower(substr(u.ErrorCode, 3, 1)) BETWEEN '8' AND '9' OR lower(substr(u.ErrorCode, 3, 1)) BETWEEN 'a' AND 'f')
        AND EXISTS (SELECT 1 FROM MigrationUsers n
                    WHERE n.Username = u.Username AND n.MigrationId > u.MigrationId AND n.MigrationStatus = 5)
      UNION ALL
      SELECT ue.MigrationId, ue.ErrorCode, ue.Username, IFNULL(ue.NumOccurances, 0)
      FROM MigrationUserErrors ue
      WHERE EXISTS (SELECT 1 FROM MigrationUsers n
                    WHERE n.Username = ue.Username AND n.MigrationId > ue.MigrationId AND n.MigrationStatus = 5)) h
LEFT JOIN Errors e ON e.ErrorCode = h.ErrorCode
GROUP BY h.ErrorCode;

-- Number of errors of a run: failed items, failed users and a failed run.
CREATE VIEW ViewErrorCount AS
SELECT MigrationId, IFNULL(SUM(Occurrences), 0) AS ErrorCount
FROM (SELECT MigrationId, IFNULL(NumOccurances, 0) AS Occurrences FROM MigrationUserErrors
      UNION ALL
      SELECT MigrationId, 1 FROM MigrationUsers
      WHERE (lower(substr(ErrorCode, 3, 1)) BETWEEN '8' AND '9' OR lower(substr(ErrorCode, 3, 1)) BETWEEN 'a' AND 'f')
      UNION ALL
      SELECT MigrationId, 1 FROM Migrations
      WHERE (lower(substr(ErrorCode, 3, 1)) BETWEEN '8' AND '9' OR lower(substr(ErrorCode, 3, 1)) BETWEEN 'a' AND 'f'))
GROUP BY MigrationId;

-- All runs together: the errors that still hold, as the aggregate error
-- lists show them: the failed items, the users whose latest run failed them
-- and the failed runs, and not the history.
CREATE VIEW ViewErrorCountAggregate AS
SELECT 0 AS MigrationId,
       (SELECT IFNULL(SUM(MessagesAffected), 0) FROM ViewErrorAggregateDetails)
       + (SELECT IFNULL(SUM(UsersAffected), 0) FROM ViewErrorUserAggregateDetails)
       + (SELECT COUNT(*) FROM ViewErrorRunCurrentDetails) AS ErrorCount;
