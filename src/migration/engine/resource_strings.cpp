/*
 * Resolves a language id from one registry key by trying its values in turn and stopping at the
 * first usable one. The result is written only then, so a failed call leaves the 0 set on entry.
 */
#include "migration/engine/resource_strings.h"

#include <string>

#include "platform/locale_names.h"
#include "platform/registry.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT ResourceStrings::GetOutlookLanguage(const char16_t* office_base, DWORD* language) {
  FRAME_BEGIN("ResourceStrings::GetOutlookLanguage", TRACE_CAT_GENERIC);
  if (language != nullptr) *language = 0;
  FRAME_CHECK_ARG(office_base != nullptr && office_base[0] != u'\0');
  FRAME_CHECK_ARG(language != nullptr);
  RegistryKey key;
  // The parts are joined as they are: a base without its trailing backslash would name another
  // key.
  const std::u16string path = std::u16string(office_base) + u"Common\\LanguageResources";
  if (RegistryKey::Open(RegistryRoot::kCurrentUser, path, &key) != ERROR_SUCCESS) FRAME_FAIL_NO_ASSERT(E_FAIL);
  for (const char16_t* name : {u"UILanguage", u"InstallLanguage"}) {
    DWORD value = 0;
    // A stored 0 counts as missing, so UILanguage 0 with InstallLanguage 1033 gives 1033.
    if (key.QueryDword(name, &value) == ERROR_SUCCESS && value != 0) {
      *language = value;
      FRAME_RETURN();
    }
  }
  std::u16string tag;
  if (key.QueryString(u"UILanguageTag", &tag) != ERROR_SUCCESS) FRAME_FAIL_NO_ASSERT(E_FAIL);
  const DWORD lcid = LocaleNameToLcid(tag.c_str());
  if (lcid == 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed to convert locale %s to LCID, LastError=%d", tag.c_str(),
                static_cast<int>(ERROR_INVALID_PARAMETER));
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  *language = lcid;
  FRAME_RETURN();
}
