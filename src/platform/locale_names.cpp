/*
 * Looks up the numeric Windows locale identifier for a locale name in a fixed table built into the
 * program. The search is linear and keeps no state, so it can be called at any time and from
 * several threads.
 */
#include "platform/locale_names.h"

#include "platform/wide_text.h"

namespace {

struct LocaleEntry {
  const char16_t* name;
  DWORD lcid;
};

// The user-interface languages office programs are offered in.
constexpr LocaleEntry kLocales[] = {
    {u"ar-SA", 0x0401}, {u"bg-BG", 0x0402}, {u"ca-ES", 0x0403}, {u"zh-TW", 0x0404}, {u"cs-CZ", 0x0405},
    {u"da-DK", 0x0406}, {u"de-DE", 0x0407}, {u"el-GR", 0x0408}, {u"en-US", 0x0409}, {u"fi-FI", 0x040B},
    {u"fr-FR", 0x040C}, {u"he-IL", 0x040D}, {u"hu-HU", 0x040E}, {u"it-IT", 0x0410}, {u"ja-JP", 0x0411},
    {u"ko-KR", 0x0412}, {u"nl-NL", 0x0413}, {u"nb-NO", 0x0414}, {u"pl-PL", 0x0415}, {u"pt-BR", 0x0416},
    {u"ro-RO", 0x0418}, {u"ru-RU", 0x0419}, {u"hr-HR", 0x041A}, {u"sk-SK", 0x041B}, {u"sv-SE", 0x041D},
    {u"th-TH", 0x041E}, {u"tr-TR", 0x041F}, {u"id-ID", 0x0421}, {u"uk-UA", 0x0422}, {u"sl-SI", 0x0424},
    {u"et-EE", 0x0425}, {u"lv-LV", 0x0426}, {u"lt-LT", 0x0427}, {u"vi-VN", 0x042A}, {u"hi-IN", 0x0439},
    {u"ms-MY", 0x043E}, {u"zh-CN", 0x0804}, {u"en-GB", 0x0809}, {u"es-MX", 0x080A}, {u"pt-PT", 0x0816},
    {u"sr-Latn-RS", 0x241A}, {u"en-AU", 0x0C09}, {u"es-ES", 0x0C0A}, {u"fr-CA", 0x0C0C}, {u"en-CA", 0x1009},
};

}  // namespace

// Returns 0 for a null name and for one not in the table; no entry has the value 0, so callers can
// tell a miss from a match. There is no fallback to another region of the same language: "de-DE"
// gives 0x0407, while "de-AT" has no entry and gives 0.
DWORD LocaleNameToLcid(const char16_t* name) {
  if (name == nullptr) return 0;
  for (const LocaleEntry& entry : kLocales) {
    if (WideCompareNoCase(name, entry.name) == 0) return entry.lcid;
  }
  return 0;
}
