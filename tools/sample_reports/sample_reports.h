// Sample report data: two runs of a handful of users written by the real
// database writer into the migration database folder, with names, folders
// and items that carry the characters and markup a report must escape.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

// The sample's users.
inline constexpr char16_t kSampleAlice[] = u"alice@example.com";
inline constexpr char16_t kSampleBob[] = u"bob@example.com";
inline constexpr char16_t kSampleObrien[] = u"o'brien@example.com";
inline constexpr char16_t kSampleQueryUser[] = u"50%off&show=all#x@example.com";
inline constexpr char16_t kSamplePathUser[] = u"dom/ann:x";
inline constexpr char16_t kSampleFailedUser[] = u"carol@example.com";
inline constexpr char16_t kSampleMarkupUser[] = u"<img src=x onerror=\"document.title='x'\">";
// Markup in folder names, subjects, titles and full names.
inline constexpr char16_t kSampleScriptFolder[] = u"\"><script>document.title='pwned'</script>";
inline constexpr char16_t kSampleItemPayload[] =
    u"<img src=x onerror=\"document.title='x'\"> \"><script>document.title='pwned'</script>";
// The error code of a contact that has no row in Errors.
inline constexpr char16_t kSampleUnknownError[] = u"0x8004dead";

struct SampleReportRuns {
  int32_t first_run = 0;   // alice: 100 mails in 8 seconds
  int32_t second_run = 0;  // everybody else; ended with 0x80070005
};

// Writes the sample into the migration database folder of the environment
// (which must hold no master database yet).
HRESULT WriteSampleReports(SampleReportRuns* runs);

// A user whose items are tried again over several runs, two of them killed.
inline constexpr char16_t kSampleRetriedUser[] = u"dana@example.com";
inline constexpr int kSampleRetriedMails = 10;
inline constexpr int kSampleRetriedEvents = 24;

struct SampleRetriedRuns {
  int32_t first = 0;    // 10 mails and 18 of 24 events uploaded, 6 events failed
  int32_t killed = 0;   // 5 of the 6 failed events uploaded, 1 failed again; interrupted
  int32_t killed_again = 0;  // nothing new; interrupted
  int32_t last = 0;     // the last event uploaded: every item migrated
};

// Adds the retried user's runs after the sample's (WriteSampleReports first).
HRESULT WriteSampleRetriedRuns(SampleRetriedRuns* runs);

// A run of many users, as a large organisation's user list shows it: only
// their rows of the master database, no items. The users are named
// SampleCrowdUser(1) to SampleCrowdUser(users); every tenth failed with
// 0x80041066, the others migrated.
std::u16string SampleCrowdUser(int number);
HRESULT WriteSampleCrowdRun(int users, int32_t* run);
