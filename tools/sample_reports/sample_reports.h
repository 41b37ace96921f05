// Sample report data: two runs of a handful of users written by the real
// database writer into the migration database folder, with names, folders
// and items that carry the characters and markup a report must escape.
#pragma once

#include <cstdint>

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
