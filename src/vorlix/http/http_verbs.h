// The HTTP verbs the clients send, defined once for the system. Code that
// treats verbs differently compares their text (HttpVerbIs), so a verb built
// at run time is recognised as well as one of these constants.
#pragma once

inline constexpr char16_t kHttpVerbGet[] = u"GET";
inline constexpr char16_t kHttpVerbPut[] = u"PUT";
inline constexpr char16_t kHttpVerbPost[] = u"POST";
inline constexpr char16_t kHttpVerbDelete[] = u"DELETE";
inline constexpr char16_t kHttpVerbPatch[] = u"PATCH";

// Whether verb (may be null) is exactly the text of known.
bool HttpVerbIs(const char16_t* verb, const char16_t* known);
