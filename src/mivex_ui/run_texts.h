// The texts of the run pages (review, diagnostics, estimation, output).
#pragma once

// The review page's general failure text: it replaces a missing engine text and follows a present
// one in ShowPreparationFailure.
inline constexpr char16_t kInitFailedText[] =
    u"Unable to initialize migration with the provided inputs. Check the logs for details.";
// Shown when both boxes are off, even if diagnostics are checked.
inline constexpr char16_t kCheckEstimateOrMigrate[] = u"Please check Estimate and/or Migrate.";
inline constexpr char16_t kInternalError[] = u"Internal Error.";
inline constexpr char16_t kNoItemsToMigrate[] = u"No items to migrate.";
inline constexpr char16_t kEstimationFailedForAll[] =
    u"Estimation failed for all the users. Please check if source server name (and authentication if applicable) "
    u"and the list of specified users are valid.";
// The estimated count comes first, then the total: 3 and 5 give "Estimated 3 user(s) out of 5."
// Both arguments must be 64 bits wide to match %I64u.
inline constexpr char16_t kEstimatedUsersFormat[] = u"Estimated %I64u user(s) out of %I64u.";
inline constexpr char16_t kMigrationFailed[] =
    u"Failure: An error has occurred.\nPlease see above, or check the log file for more details!";
inline constexpr char16_t kMigrationCompleted[] = u"Migration Completed. Check logs for more info.";
// Takes one wide string, the path, which SaveSettings passes on as the page's char16_t text.
inline constexpr char16_t kFailedToWriteFile[] = u"Failed to write to file %s.";
// By the time this is shown the settings file has already been written; only the password is
// missing.
inline constexpr char16_t kFailedToSavePassword[] = u"Failed to save the IMAP admin's password";

inline constexpr char16_t kDiagnosticsRunning[] = u"Performing diagnostic checks. Please wait...";
inline constexpr char16_t kDiagnosticsAborting[] = u"Abort has been initiated. Please wait...";
inline constexpr char16_t kDiagnosticsDone[] = u"Diagnostic checks completed.";
inline constexpr char16_t kDiagnosticsSucceeded[] = u"Diagnostics successful. Please proceed to the next step.";
inline constexpr char16_t kDiagnosticsFailed[] =
    u"Some tests failed! Please click the 'Help' link next to the failures to get more information and try to fix "
    u"the problem.";
inline constexpr char16_t kDiagnosticsContinueQuestion[] =
    u"Some tests failed or were aborted. Do you still want to continue? This may cause unexpected failures during "
    u"migration.";
inline constexpr char16_t kNotStarted[] = u"Not Started";
inline constexpr char16_t kFailed[] = u"Failed";

// The help site's articles of the run pages.
inline constexpr char16_t kHelpStep4Path[] = u"/migration/step-4-review";
// A path within the help site, not a full address; the review page turns its own such path into
// one through GetHelpArticleUrl.
inline constexpr char16_t kHelpMigrationPath[] = u"/migration/migration-in-progress";

// The shell's targets of the links.
inline constexpr char16_t kNotepadTarget[] = u"notepad.exe";
inline constexpr char16_t kReportsServerTarget[] = u"server.bat";
