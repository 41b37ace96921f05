// The texts the wizard shows in its boxes and questions.
#pragma once

#include "migration/engine/migration_params.h"

// CreateInstance in WizardHost gives this title to the sheet. The texts are char16_t literals
// because WizardPrompts takes std::u16string, and inline lets several source files include them
// without duplicate definitions.
inline constexpr char16_t kWizardTitle[] = u"Mivex Application";
// The registered sign is written as an escape, so the literal does not depend on the encoding of
// the source file.
inline constexpr char16_t kProductCaption[] = u"Vorlix Tessaly Migration for Microsoft\u00ae Exchange";
inline constexpr char16_t kInvalidParameterCaption[] = u"Invalid parameter";
inline constexpr char16_t kErrorCaption[] = u"Error";

// Adjacent literals join with nothing between them. Here the \n at the end of the first one
// separates "so" from "will"; without it the words would run together.
inline constexpr char16_t kCancelSetupQuestion[] =
    u"Are you sure you want to cancel the migration setup? Doing so\n"
    u"will erase all of the migration settings you have already specified.";
inline constexpr char16_t kCancelSetupCaption[] = u"Cancel Migration Setup";
inline constexpr char16_t kCancelRunQuestion[] =
    u"Are you sure you want to cancel the migration? One or more\naccounts are still migrating.";
inline constexpr char16_t kCancelRunCaption[] = u"Cancel Migration";
inline constexpr char16_t kCloseWindowQuestion[] = u"Are you sure you want to close this window?";

inline constexpr char16_t kInvalidSourceServer[] = u"Please specify a valid source server.";
inline constexpr char16_t kInvalidAdminUser[] = u"Please specify a valid admin user name.";
inline constexpr char16_t kInvalidPstFolder[] = u"Please specify a valid folder path for PST files.";
inline constexpr char16_t kInvalidImapType[] = u"Please specify a valid IMAP server type.";
inline constexpr char16_t kMissingImapAdminPassword[] = u"Please enter the IMAP administrator's password.";
// The limits are spelled out in the text, so a change to the accepted port range has to be
// repeated here. The same holds for the 1 to 200 in kUsersAtATimeRange.
inline constexpr char16_t kInvalidPort[] = u"Please enter a port number between 1 and 65535.";
inline constexpr char16_t kNotAnInteger[] = u"Please enter an integer.";
inline constexpr char16_t kFailedSavedSettings[] = u"Failed to access saved settings.";

inline constexpr char16_t kInvalidKeyFile[] = u"Please specify a valid path to the key file.";
// The space after "full" at the end of the first literal is the only gap before "email" in the
// joined text.
inline constexpr char16_t kInvalidSuperAdmin[] =
    u"Please specify a valid Vorlix Tessaly super administrator email address. Make sure you specify the full "
    u"email address (for example, admin@yourdomain.example).";
inline constexpr char16_t kInvalidDomain[] = u"Please specify a valid Vorlix domain.";

// This is a pointer to the text from migration_params.h, not an array like its neighbours: sizeof
// gives the size of a pointer, not the length of the text. Rewording it means editing that header.
inline constexpr const char16_t* kInvalidDateRange = kInvalidDateRangeText;
inline constexpr char16_t kNothingToMigrate[] = u"You have to migrate something!";
inline constexpr char16_t kOnlyEmailToKestrum[] = u"Only email can be migrated to Vorlix Kestrum.";
inline constexpr char16_t kInvalidUserList[] = u"Please specify a valid migration users file name.";
inline constexpr char16_t kUsersAtATimeRange[] = u"Please enter an integer between 1 and 200.";
// The quoted names refer the user to fields and choices of the wizard, so renaming one of those
// means editing this question and the two after it. The double \r\n leaves an empty line between
// the question and the advice.
inline constexpr char16_t kIdenticalAddressesQuestion[] =
    u"'File of all users and resources' not specified. Are your users' and resources' email addresses on Exchange "
    u"and Vorlix Tessaly identical?\r\n\r\nIf not, please select 'I am migrating a subset of users' and specify a "
    u"file containing all users and resources to ensure correct calendar event attendee migration.";
inline constexpr char16_t kAllUsersFileQuestion[] =
    u"Does the 'File of all users and resources' include every user and calendar resource in your "
    u"organization?\r\n\r\nPlease confirm that they're correctly mapped from Exchange to Vorlix Tessaly in the same "
    u"format as 'File of users to migrate' on previous page.";
// Unlike kAllUsersFileQuestion, this one asks whether the file of users to migrate already covers
// the whole organization, and points to the subset choice if it does not.
inline constexpr char16_t kUsersFileQuestion[] =
    u"Does the 'File of users to migrate' on the previous page include every user and calendar resource in your "
    u"organization?\r\n\r\nIf it doesn't, please select 'I am migrating a subset of users' and specify a file "
    u"containing all users and resources to ensure correct calendar event attendee migration.";
