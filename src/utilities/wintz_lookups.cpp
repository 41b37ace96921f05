// The lookups between Windows zone descriptions and Olson ids.
#include <string_view>
#include <unordered_set>

#include "platform/machine_time_zone.h"
#include "platform/code_page.h"
#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"
#include "utilities/wintz_state.h"

namespace {

// A copy of text into an out string.
HRESULT HandOut(const char16_t* text, char16_t** out) { return CoTaskMemStrDup(text, out); }

using OlsonIdSet = std::unordered_set<std::u16string_view, WideNoCaseHash, WideNoCaseEqual>;

// The ids of the static Olson table and the current names of its renamed
// zones, hashed without regard to case; built on first use (a thread-safe
// static) and never changed.
const OlsonIdSet& StaticOlsonIds() {
  // The set holds views, not copies, so it relies on the strings of both static tables living as
  // long as the process.
  static const OlsonIdSet ids = [] {
    // Asking for 1204 buckets for 602 rows and at most three renamed zones keeps the set from
    // rehashing while it is filled.
    OlsonIdSet all(kOlsonZoneCount * 2);
    for (const WinTzNamePair& row : kOlsonToWindowsZone) all.emplace(row.key);
    for (const WinTzNamePair& renamed : kRenamedOlsonZones) {
      // A current name is accepted just when its former name came in from the Olson table, so a
      // renamed pair whose former name has no row adds nothing.
      if (all.contains(std::u16string_view(renamed.value))) all.emplace(renamed.key);
    }
    return all;
  }();
  return ids;
}

}  // namespace

// Tries the sources from the most to the least specific: the loaded display labels, the label read
// as an Olson id, the static Windows key names and aliases, and last a word with a slash inside
// the label. The first hit wins and is handed out as a copy that the caller owns. A label that no
// source knows gives S_FALSE with a null *olson_id, so callers must tell S_OK from S_FALSE and not
// test for success alone.
HRESULT WinTZ::TryGetOlsonIDFromLabel(const char16_t* label, char16_t** olson_id) {
  FRAME_BEGIN("WinTZ::TryGetOlsonIDFromLabel", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(label != nullptr && olson_id != nullptr);
  *olson_id = nullptr;
  FRAME_CHECK_HR(LoadTables());
  WinTzTables& tables = LoadedWinTzTables();
  const char16_t* found = nullptr;
  // A miss comes back as S_FALSE, which passes the check below; only a real failure leaves the
  // method there.
  HRESULT hr = tables.label.TryGetValue(label, &found);
  FRAME_CHECK_HR(hr);
  if (hr == S_OK) {
    FRAME_CHECK_HR(HandOut(found, olson_id));
    FRAME_RETURN();
  }
  // A label that is itself a known Olson id.
  if (FindLoadedOlsonZone(label) != nullptr) {
    FRAME_CHECK_HR(HandOut(label, olson_id));
    FRAME_RETURN();
  }
  // Key names are asked before aliases, so an alias equal to a key name would never be reached.
  for (WinTzNameMap* names : {&WindowsZoneNameMap(), &WindowsLabelAliasMap()}) {
    hr = names->TryGetValue(label, &found);
    FRAME_CHECK_HR(hr);
    if (hr == S_OK) {
      FRAME_CHECK_HR(HandOut(found, olson_id));
      FRAME_RETURN();
    }
  }
  CoTaskMemStringW candidate;
  hr = TryGetOlsonIdFromWindowsLabel(label, candidate.Receive());
  FRAME_CHECK_HR(hr);
  // The extracted word is only a guess, so it must name a loaded zone before it is handed out.
  // Otherwise the holder frees it and *olson_id stays null.
  if (hr == S_OK && FindLoadedOlsonZone(candidate.get()) != nullptr) {
    *olson_id = candidate.Detach();
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Can't find olson ID for Windows timezone label '%s'%s", label,
              kWinTzIgnoreSuffix);
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// Looks the rule up by its exact hex text first and by its normalised text only on a miss. The
// order matters because normalising drops the hour of the change and the years: two zones that
// switch on the same Sunday at 02:00 and 03:00 differ in the exact table but share one normalised
// key. A miss in both gives S_FALSE with a null *olson_id.
HRESULT WinTZ::TryGetOlsonIDFromTzi(const TZI* tzi, char16_t** olson_id) {
  FRAME_BEGIN("WinTZ::TryGetOlsonIDFromTzi", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzi != nullptr && olson_id != nullptr);
  *olson_id = nullptr;
  FRAME_CHECK_HR(LoadTables());
  WinTzTables& tables = LoadedWinTzTables();
  // Two hex digits for each of the 48 bytes of a TZI, and the terminator: 2 x 48 + 1 = 97.
  char16_t hex[97];
  const char16_t* found = nullptr;
  FRAME_CHECK_HR(TZIToHexString(tzi, false, hex));
  HRESULT hr = tables.exact_tzi.TryGetValue(hex, &found);
  FRAME_CHECK_HR(hr);
  if (hr == S_FALSE) {
    // The same buffer is overwritten with the normalised key; the exact one is no longer needed.
    FRAME_CHECK_HR(TZIToHexString(tzi, true, hex));
    hr = tables.normalised_tzi.TryGetValue(hex, &found);
    FRAME_CHECK_HR(hr);
  }
  if (hr == S_OK) {
    FRAME_CHECK_HR(HandOut(found, olson_id));
    FRAME_RETURN();
  }
  CoTaskMemStringW description;
  FRAME_CHECK_HR(GetTZIDescriptiveString(tzi, description.Receive()));
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Can't find olson ID for TZI %s%s", description.get(), kWinTzIgnoreSuffix);
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// Trusts the key name in the blob before its rules: a name found in the static map answers at
// once. Only an unknown name leads to the rules, each turned into a TZI and passed to
// TryGetOlsonIDFromTzi until one matches. The least size of 10 is the blob header with an empty
// key name.
HRESULT WinTZ::TryGetOlsonIDFromTzDef(const BYTE* tzdef, uint32_t size, char16_t** olson_id) {
  FRAME_BEGIN("WinTZ::TryGetOlsonIDFromTzDef", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(tzdef != nullptr && olson_id != nullptr && size >= 10);
  *olson_id = nullptr;
  FRAME_CHECK_HR(LoadTables());
  CoTaskMemStringW key_name;
  uint16_t rule_count = 0;
  const TZRULE* rules = nullptr;
  // The rules point into tzdef itself, so the blob must stay alive and unchanged through the loops
  // below; key_name is a separate copy.
  FRAME_CHECK_HR(ParseTzdefByteArray(tzdef, size, key_name.Receive(), &rule_count, &rules));
  const char16_t* found = nullptr;
  HRESULT hr = WindowsZoneNameMap().TryGetValue(key_name.get(), &found);
  FRAME_CHECK_HR(hr);
  if (hr == S_OK) {
    FRAME_CHECK_HR(HandOut(found, olson_id));
    FRAME_RETURN();
  }
  // The rules in effect first, then the others, each in blob order.
  for (const bool in_effect : {true, false}) {
    for (uint16_t i = 0; i < rule_count; ++i) {
      // Each pass skips the rules that belong to the other one, so no rule is tried twice. With
      // three rules and only the second flagged, the order is 1, 0, 2.
      if (((rules[i].Flags & kTzRuleFlagEffective) != 0) != in_effect) continue;
      TZI tzi{};
      FRAME_CHECK_HR(ConvertTZRuleToTzi(&rules[i], &tzi));
      // A miss sets *olson_id to null again and returns S_FALSE, so the loop can go on without any
      // cleaning up. Each miss also writes its own warning trace.
      hr = TryGetOlsonIDFromTzi(&tzi, olson_id);
      FRAME_CHECK_HR(hr);
      if (hr == S_OK) FRAME_RETURN();
    }
  }
  CoTaskMemStringW description;
  FRAME_CHECK_HR(GetTZDefinitionDescriptiveString(tzdef, size, description.Receive()));
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Can't find olson id for TZDef %s%s", description.get(), kWinTzIgnoreSuffix);
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// Needs only the static key name map, so unlike the lookups by label or rule it does not load the
// tables. An unknown key name gives S_FALSE and a null *olson_id.
HRESULT WinTZ::TryGetOlsonID(const char16_t* key_name, char16_t** olson_id) {
  FRAME_BEGIN("WinTZ::TryGetOlsonID", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(key_name != nullptr && olson_id != nullptr);
  *olson_id = nullptr;
  const char16_t* found = nullptr;
  const HRESULT hr = WindowsZoneNameMap().TryGetValue(key_name, &found);
  FRAME_CHECK_HR(hr);
  if (hr == S_FALSE) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't find olson ID for Windows timezone ID '%s'", key_name);
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(HandOut(found, olson_id));
  FRAME_RETURN();
}

// Accepts a null olson_id, in which case the result alone tells whether the machine's zone can be
// named: S_OK if so, S_FALSE if not.
HRESULT WinTZ::TryGetCurrentOlsonId(char16_t** olson_id) {
  FRAME_BEGIN("WinTZ::TryGetCurrentOlsonId", TRACE_CAT_PARSER);
  if (olson_id != nullptr) *olson_id = nullptr;
  MachineTimeZone machine;
  FRAME_CHECK_HR(GetMachineTimeZone(&machine));
  // The machine names its zone by Olson id: a known id is the answer itself.
  const std::u16string machine_id = Utf8ToUtf16(machine.olson_id);
  bool known = false;
  // The check uses the static id set, so a machine with a known id gets its answer without loading
  // the tables.
  FRAME_CHECK_HR(IsValidOlsonId(machine_id.c_str(), &known));
  CoTaskMemStringW found;
  if (known) {
    FRAME_CHECK_HR(found.Assign(machine_id.c_str()));
  } else {
    // Otherwise the zone whose rule matches the machine's rule this year.
    TZI tzi{};
    FRAME_CHECK_HR(ConvertSystemTziToTzi(&machine.rule, &tzi));
    // This lookup may return S_FALSE, which passes the check and leaves found null; the test below
    // turns that into this method's own S_FALSE.
    FRAME_CHECK_HR(TryGetOlsonIDFromTzi(&tzi, found.Receive()));
  }
  if (found.IsNull() || found.get()[0] == u'\0') {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  if (olson_id != nullptr) *olson_id = found.Detach();
  FRAME_RETURN();
}

// Copies the zone's decoded rule out of the shared tables. For an unknown id the result is S_FALSE
// and *tzi is all zero, which also reads as a rule with no bias and no daylight time, so the
// caller has to look at the result.
HRESULT WinTZ::TryGetOutlookTZI(const char16_t* olson_id, TZI* tzi) {
  FRAME_BEGIN("WinTZ::TryGetOutlookTZI", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr && tzi != nullptr);
  *tzi = TZI{};
  FRAME_CHECK_HR(LoadTables());
  const WinTzOlsonZone* zone = FindLoadedOlsonZone(olson_id);
  if (zone == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't find Outlook TZI for olson_id %s", olson_id);
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  *tzi = zone->tzi;
  FRAME_RETURN();
}

// Builds a fresh blob from the stored one instead of copying it, because the flag for the rule in
// effect depends on the current year and the recurring flag on the caller. On success the caller
// owns *tzdef, an array to be released with delete[].
HRESULT WinTZ::TryGetOutlookTZDefinition(bool recurrence, const char16_t* olson_id, BYTE** tzdef, uint32_t* size) {
  FRAME_BEGIN("WinTZ::TryGetOutlookTZDefinition", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr && tzdef != nullptr && size != nullptr);
  *tzdef = nullptr;
  *size = 0;
  FRAME_CHECK_HR(LoadTables());
  const WinTzOlsonZone* zone = FindLoadedOlsonZone(olson_id);
  if (zone == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't find tzdef for olson_id %s", olson_id);
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  CoTaskMemStringW key_name;
  uint16_t rule_count = 0;
  const TZRULE* rules = nullptr;
  // The rules point into the shared tables. That is fine here because the conversion below copies
  // each rule before it changes any flag.
  FRAME_CHECK_HR(ParseTzdefByteArray(zone->tzdef.data(), static_cast<uint32_t>(zone->tzdef.size()),
                                     key_name.Receive(), &rule_count, &rules));
  FRAME_CHECK_HR(ConvertTZRulesToTZDefinitionByteArray(recurrence, rule_count, rules, key_name.get(), tzdef, size));
  FRAME_RETURN();
}

// Goes from an Olson id to its display label and hands out a copy, so the caller never holds a
// pointer into the shared tables.
HRESULT WinTZ::TryGetWindowsLabel(const char16_t* olson_id, char16_t** label) {
  FRAME_BEGIN("WinTZ::TryGetWindowsLabel", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(olson_id != nullptr && label != nullptr);
  *label = nullptr;
  FRAME_CHECK_HR(LoadTables());
  const WinTzOlsonZone* zone = FindLoadedOlsonZone(olson_id);
  if (zone == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't find windows label for olson_id %s", olson_id);
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(HandOut(zone->label.c_str(), label));
  FRAME_RETURN();
}

HRESULT WinTZ::IsValidOlsonId(const char16_t* id, bool* valid) {
  FRAME_BEGIN("WinTZ::IsValidOlsonId", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(valid != nullptr);
  *valid = false;
  // Tested after *valid is cleared, so a null id fails the call and still leaves a definite false
  // behind.
  FRAME_CHECK_ARG(id != nullptr);
  *valid = StaticOlsonIds().contains(std::u16string_view(id));
  FRAME_RETURN();
}

// Cuts out the blank-delimited word around the first slash. In "(UTC+01:00) Europe/Paris time" the
// slash is at 18 and the blanks at 11 and 24, so start is 12, end is 24 and the word is
// "Europe/Paris". Without a slash the result is S_FALSE. The word is not checked against any
// table, and only blanks bound it: "(Europe/Paris)" keeps its brackets.
HRESULT WinTZ::TryGetOlsonIdFromWindowsLabel(const char16_t* label, char16_t** candidate) {
  FRAME_BEGIN("WinTZ::TryGetOlsonIdFromWindowsLabel", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(label != nullptr && candidate != nullptr);
  *candidate = nullptr;
  const std::u16string_view text(label);
  const size_t slash = text.find(u'/');
  if (slash == std::u16string_view::npos) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  const size_t blank_before = text.rfind(u' ', slash);
  const size_t start = blank_before == std::u16string_view::npos ? 0 : blank_before + 1;
  const size_t blank_after = text.find(u' ', slash);
  const size_t end = blank_after == std::u16string_view::npos ? text.size() : blank_after;
  CoTaskMemStringW word;
  // The word contains at least the slash, so its length is never zero.
  FRAME_CHECK_HR(word.AssignN(label + start, static_cast<unsigned>(end - start)));
  *candidate = word.Detach();
  FRAME_RETURN();
}
