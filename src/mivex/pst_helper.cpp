/*
 * Turns a user name into a folder path, collects the PST files below that folder, and builds a
 * MAPI profile with one PST message service per file. The user name is checked before it is joined
 * to a path, and the walk and the profile builder both use full paths, as UTF-16 strings. For each
 * file the builder marks the services already present, adds one, recognises it by its missing mark
 * and then configures it, so those steps depend on their order. The methods are static and keep no
 * state between calls; disk, MAPI functions and user messages are reached through global
 * accessors.
 */
#include "mivex/pst_helper.h"

#include <algorithm>
#include <cstring>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi/pst/pst_provider.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/profile_helper.h"
#include "migration_db/error_code_text.h"
#include "migration/engine/migration_output_writer.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/guid.h"
#include "platform/known_folders.h"
#include "platform/win_format.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

using AdminProfilesFn = HRESULT (*)(ULONG, void**);

// Sent both for a folder that does not exist and for a refused user name; the argument is the user
// name in both cases.
constexpr unsigned kMessageFolderMissing = 60;
// Carries a complete, ready-made line as its argument.
constexpr unsigned kMessageText = 47;
constexpr char16_t kPstSuffix[] = u".pst";
constexpr char16_t kOstSuffix[] = u".ost";
// Holds for both suffixes above. EndsWithSuffix compares exactly this many characters, so a suffix
// of another length would not work with it.
constexpr size_t kPstSuffixLength = 4;
// The text is only written; FindNewServiceUid tests whether the property exists, not what it says.
constexpr char kOldServiceMark[] = "Old Service";

// Whether the name ends with the suffix (".pst", ".ost"), in any case.
bool EndsWithSuffix(const std::u16string& name, const char16_t* suffix) {
  // Keeps the subtraction below from wrapping around for names shorter than the suffix.
  if (name.size() < kPstSuffixLength) return false;
  for (size_t i = 0; i < kPstSuffixLength; ++i) {
    // Only the name is lowered, so the suffix has to be given in lower case. For "Mail.PST" (8
    // characters) the comparison starts at index 4.
    if (LowerAscii(name[name.size() - kPstSuffixLength + i]) != suffix[i]) return false;
  }
  return true;
}

// Name order without regard to case (then by bytes, so the order is total).
bool NameLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = LowerAscii(a[i]);
    const char y = LowerAscii(b[i]);
    // The unsigned comparison puts UTF-8 bytes above 0x7F after ASCII, even where char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  // One name is the beginning of the other, and the shorter goes first: "a" before "a.pst".
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached for names that differ at most in case: "A.pst" goes before "a.pst" because 0x41 is
  // less than 0x61. Without this, std::sort could leave such a pair in either order.
  return a < b;
}

HRESULT OpenPstProfileAdmin(RefPtr<IProfAdmin>* admin) {
  // The function table may be read only once the subsystem is bound, and an entry in it can still
  // be null.
  if (!MAPISubsystem::IsBound() || MAPISubsystem::Functions().MAPIAdminProfiles == nullptr) {
    return HR_INVALID_STATE;
  }
  const auto admin_profiles = reinterpret_cast<AdminProfilesFn>(MAPISubsystem::Functions().MAPIAdminProfiles);
  void* raw = nullptr;
  const HRESULT hr = admin_profiles(0, &raw);
  if (SUCCEEDED(hr)) admin->Attach(static_cast<IProfAdmin*>(raw));
  return hr;
}

// The file name of a path (after its last "/").
std::u16string FileNameOf(const std::u16string& path) {
  // "/pst/ann/a.pst" gives "a.pst"; a path without a slash comes back whole, and one ending in a
  // slash gives an empty name.
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A null name fails the argument check without a message; other refused names are traced and
// reported to the output writer.
HRESULT PstHelper::CheckSourceUser(const char16_t* source_user) {
  FRAME_BEGIN("PstHelper::CheckSourceUser", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(source_user != nullptr);
  const std::u16string_view user(source_user);
  // Joined to the base folder, these names would lead to the base folder itself or its parent.
  // Only the whole name counts, so "a..b" passes.
  bool plain = !user.empty() && user != u"." && user != u"..";
  for (const char16_t c : user) {
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) plain = false;
  }
  if (!plain) {
    TRACE_FRAME(TRACE_LEVEL_FATAL, u"The user name %s is not a folder name below the PST base folder.", source_user);
    NotifyGlobalOutputWriter(kMessageFolderMissing, source_user);
    FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  FRAME_RETURN();
}

HRESULT PstHelper::GetUserFolder(const char16_t* base_folder, const char16_t* source_user, std::u16string* folder) {
  FRAME_BEGIN("PstHelper::GetUserFolder", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(base_folder) && folder != nullptr);
  // Cleared before the name is checked, so a refused name leaves an empty path and not an earlier
  // user's folder.
  folder->clear();
  FRAME_CHECK_HR_NO_ASSERT(CheckSourceUser(source_user));
  *folder = JoinPath(base_folder, source_user);
  FRAME_RETURN();
}

// The path is what gets examined on disk; the name serves only for the hidden test.
HRESULT PstHelper::GetEntryAttributes(const std::string& path, const std::string& name, uint32_t* attributes) {
  FRAME_BEGIN("PstHelper::GetEntryAttributes", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(attributes != nullptr);
  *attributes = 0;
  FileInfo info;
  // Asks about the entry itself without following a link, as a followed link would show only its
  // target's kind.
  const int error = GetFileSystem()->Stat(path, false, &info);
  if (error != 0) FRAME_FAIL_NO_ASSERT(HresultFromErrno(error));
  uint32_t word = 0;
  if (info.kind == FileKind::kLink) {
    word |= kPstEntryLink;
    FileInfo target;
    // A link to a directory gets 0x410. A link whose target cannot be reached is no error and
    // keeps 0x400 alone.
    if (GetFileSystem()->Stat(path, true, &target) == 0 && target.kind == FileKind::kDirectory) {
      word |= kPstEntryDirectory;
    }
  } else if (info.kind == FileKind::kDirectory) {
    word |= kPstEntryDirectory;
  }
  // Added to the other bits, so a directory named ".old" ends up as 0x12.
  if (!name.empty() && name[0] == '.') word |= kPstEntryHidden;
  *attributes = word;
  FRAME_RETURN();
}

// Calls itself for each plain subfolder and adds to the same list, which is never cleared here. A
// failure at any depth ends the whole walk, and paths found up to then stay in the list, so the
// result is complete only on success.
HRESULT PstHelper::GetPstFilenamesRecursively(const char16_t* source_user, const char16_t* folder,
                                              std::vector<std::u16string>* files) {
  FRAME_BEGIN("PstHelper::GetPstFilenamesRecursively", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(folder) && files != nullptr);
  const std::string path = Utf16ToUtf8(folder);
  std::vector<std::string> names;
  const int error = GetFileSystem()->ListDirectory(path, &names);
  // A path that exists but is not a directory is treated like a missing one.
  if (error == ENOENT || error == ENOTDIR) {
    TRACE_FRAME(TRACE_LEVEL_FATAL, u"Folder=%s does not exist in base location for user=%s.", folder,
                source_user != nullptr ? source_user : u"");
    NotifyGlobalOutputWriter(kMessageFolderMissing, source_user != nullptr ? source_user : u"");
    FRAME_FAIL_NO_ASSERT(HR_PATH_NOT_FOUND);
  }
  if (error != 0) {
    // An unreadable folder is a failure of the user, never "no PST files".
    const HRESULT hr = HresultFromErrno(error);
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Cannot read folder=%s for user=%s (Error:%08x).", folder,
                source_user != nullptr ? source_user : u"", static_cast<uint32_t>(hr));
    // The administrator is told which folder and what access is missing,
    // beside the user's error code.
    const std::u16string line = FailureCauseLine(u"the PST folder " + std::u16string(folder) + u" cannot be read (listed)", hr);
    if (!line.empty()) NotifyGlobalOutputWriter(kMessageText, line.c_str());
    FRAME_FAIL_NO_ASSERT(hr);
  }
  // Sorting fixes the order of the files found, and with it the order in which services are added
  // to the profile if the list is passed on as it is.
  std::sort(names.begin(), names.end(), NameLess);
  for (const std::string& name : names) {
    const std::string entry = JoinPath(path, name);
    uint32_t attributes = 0;
    // An entry that can no longer be examined after the listing fails the walk; it is not skipped.
    FRAME_CHECK_HR_NO_ASSERT(GetEntryAttributes(entry, name, &attributes));
    const std::u16string wide = Utf8ToUtf16(entry);
    // The test is for equality, not for the directory bit: 0x12 (hidden) and 0x410 (link to a
    // directory) do not match. Because links are not descended, a link back to a parent folder
    // cannot make the recursion endless.
    if (attributes == kPstEntryDirectory) {
      FRAME_CHECK_HR_NO_ASSERT(GetPstFilenamesRecursively(source_user, wide.c_str(), files));
    } else if (EndsWithSuffix(wide, kPstSuffix)) {
      files->push_back(wide);
    } else if (EndsWithSuffix(wide, kOstSuffix)) {
      // An offline store beside the user's PST files is never read: said,
      // so that its items are not taken for migrated.
      const std::u16string line = u"Warning: " + MakePrintable(wide, kPrintableNoLimit) +
                                  u": the file is an offline store file (OST), which this tool does not read; it is "
                                  u"left out.";
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"%s", line.c_str());
      NotifyGlobalOutputWriter(kMessageText, line.c_str());
    }
  }
  FRAME_RETURN();
}

// Finds the cause by trying to open the file for reading. If that works, reading was not the
// obstacle and the overlay path is named instead.
std::u16string PstHelper::DeniedAccessSubject(const std::u16string& pst_path) {
  int fd = -1;
  // The descriptor serves only as a test and is closed at once.
  const int error = GetFileSystem()->Open(Utf16ToUtf8(pst_path), kOpenRead | kOpenNoFollow, 0, &fd);
  if (error != 0) return pst_path + u" cannot be read";
  (void)GetFileSystem()->Close(fd);
  return pst_path + Utf8ToUtf16(kPstOverlaySuffix) +
         u" cannot be written beside the PST file (its folder must be writable)";
}

HRESULT PstHelper::MakeTemporaryProfileName(const char16_t* source_user, std::u16string* name) {
  FRAME_BEGIN("PstHelper::MakeTemporaryProfileName", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(source_user != nullptr && name != nullptr);
  name->clear();
  std::u16string user(source_user);
  // The length is counted in UTF-16 units, so a character outside the basic plane takes two of the
  // 50.
  if (user.size() > kPstProfileUserCharacters) {
    // If the unit at index 49 is a high surrogate, the cut moves back to 49 and the name keeps 49
    // units.
    size_t cut = kPstProfileUserCharacters;
    // A high surrogate whose low half would be cut off goes too.
    if (user[cut - 1] >= 0xD800 && user[cut - 1] <= 0xDBFF) --cut;
    user.resize(cut);
  }
  GUID random{};
  FRAME_CHECK_HR(CoCreateGuid(&random));
  std::u16string suffix;
  // Data1 has 32 bits and is padded to eight digits: 0x1A2B becomes "-00001a2b". The full name is
  // thus at most 59 units long. Uniqueness is not checked here; the caller retries on a clash.
  FormatWide(&suffix, u"-%08x", static_cast<unsigned>(random.Data1));
  *name = user + suffix;
  FRAME_RETURN();
}

// Writes a marker property into the profile section of each listed service, so that a service
// added afterwards stands out by lacking it.
HRESULT PstHelper::MarkOldMsgServices(IMsgServiceAdmin* services) {
  FRAME_BEGIN("PstHelper::MarkOldMsgServices", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(services != nullptr);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(services->GetMsgServiceTable(0, table.Receive()));
  SPropTagArray columns{1, {PR_SERVICE_UID}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(
      MAPISubsystem::Functions().HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SPropValue& uid = rows.get()->aRow[i].lpProps[0];
    // A row in which MAPI could not supply the UID carries another property tag; the size check
    // ensures the bytes can be read as a GUID.
    if (uid.ulPropTag != PR_SERVICE_UID || uid.Value.bin.cb != sizeof(GUID)) continue;
    RefPtr<IProfSect> section;
    FRAME_CHECK_HR(services->OpenProfileSection(reinterpret_cast<const GUID*>(uid.Value.bin.lpb), nullptr,
                                                MAPI_MODIFY | MAPI_FORCE_ACCESS, section.Receive()));
    SPropValue mark{};
    mark.ulPropTag = PR_SERVICE_OLD_W;
    const std::u16string text = Utf8ToUtf16(kOldServiceMark);
    // The MAPI structure wants a non-const pointer. The string has to live until HrSetOneProp
    // returns.
    mark.Value.lpszW = const_cast<char16_t*>(text.c_str());
    FRAME_CHECK_HR(MAPISubsystem::Functions().HrSetOneProp(section.get(), &mark));
  }
  FRAME_RETURN();
}

// Gives a meaningful answer only if MarkOldMsgServices ran before the new service was added. The
// first unmarked PST service in table order is taken.
HRESULT PstHelper::FindNewServiceUid(IMsgServiceAdmin* services, GUID* service_uid) {
  FRAME_BEGIN("PstHelper::FindNewServiceUid", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(services != nullptr && service_uid != nullptr);
  std::memset(service_uid, 0, sizeof(*service_uid));
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(services->GetMsgServiceTable(0, table.Receive()));
  SizedSPropTagArray<2> columns{2, {PR_SERVICE_UID, PR_SERVICE_NAME_W}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(
      MAPISubsystem::Functions().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  const std::u16string pst_name = Utf8ToUtf16(kPstMessageServiceName);
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    // The tags are checked before the values because the union member to read depends on them.
    // Services of other kinds are passed over by name.
    if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_SERVICE_UID ||
        row.lpProps[0].Value.bin.cb != sizeof(GUID) || row.lpProps[1].ulPropTag != PR_SERVICE_NAME_W ||
        pst_name != row.lpProps[1].Value.lpszW) {
      continue;
    }
    const GUID* uid = reinterpret_cast<const GUID*>(row.lpProps[0].Value.bin.lpb);
    RefPtr<IProfSect> section;
    FRAME_CHECK_HR(services->OpenProfileSection(uid, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section.Receive()));
    LPSPropValue old = nullptr;
    // The property's presence alone makes the service an old one. The returned value is a MAPI
    // allocation, handed to the holder to be freed.
    if (SUCCEEDED(MAPISubsystem::Functions().HrGetOneProp(section.get(), PR_SERVICE_OLD_W, &old))) {
      MAPIBufferPtr held(old);
      continue;
    }
    SPropTagArray remove{1, {PR_SERVICE_OLD_W}};
    // A failure here is only traced, since the service has already been identified.
    const HRESULT deleted = section->DeleteProps(&remove, nullptr);
    if (FAILED(deleted)) {
      TRACE_LINE("PstHelper::FindNewServiceUid", TRACE_LEVEL_ERROR, TRACE_CAT_INSTALL,
                 u"Failed to delete PR_SERVICE_OLD (0x%08x)", static_cast<uint32_t>(deleted));
    }
    // Copied out because the pointer refers to memory owned by the row set, which goes away on
    // return.
    std::memcpy(service_uid, uid, sizeof(*service_uid));
    FRAME_RETURN();
  }
  FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
}

HRESULT PstHelper::CreateMsgService(IMsgServiceAdmin* services, const SPropValue values[2], GUID* service_uid) {
  FRAME_BEGIN("PstHelper::CreateMsgService", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(services != nullptr && values != nullptr && service_uid != nullptr);
  std::memset(service_uid, 0, sizeof(*service_uid));
  // Has to come before the add; otherwise the new service would be marked as well and could not be
  // found.
  FRAME_CHECK_HR(MarkOldMsgServices(services));
  // This call hands back no UID, hence the search that follows.
  FRAME_CHECK_HR_NO_ASSERT(services->CreateMsgService(kPstMessageServiceName, kPstMessageServiceName, 0, 0));
  // Held locally, so the caller's UID stays zero unless configuration succeeds too.
  GUID uid{};
  FRAME_CHECK_HR(FindNewServiceUid(services, &uid));
  // The count 2 matches the values array: display name and PST path.
  const HRESULT configured = services->ConfigureMsgService(&uid, 0, SERVICE_UI_ALLOWED, 2, values);
  // The half-made service is removed, and the configuration error is returned whatever the removal
  // yields.
  if (FAILED(configured)) {
    (void)services->DeleteMsgService(&uid);
    FRAME_FAIL_NO_ASSERT(configured);
  }
  *service_uid = uid;
  FRAME_RETURN();
}

HRESULT PstHelper::CreateTemporaryPSTProfile(const char16_t* source_user, const std::vector<std::u16string>& files,
                                             std::u16string* profile_name) {
  FRAME_BEGIN("PstHelper::CreateTemporaryPSTProfile", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(source_user != nullptr && profile_name != nullptr);
  profile_name->clear();
  RefPtr<IProfAdmin> profiles;
  FRAME_CHECK_HR_NO_ASSERT(OpenPstProfileAdmin(&profiles));
  std::u16string name;
  CoTaskMemStringA ansi_name;
  // The starting value lets the loop run once; afterwards the same code means that the name is
  // taken. Any other result, good or bad, ends the loop.
  HRESULT created = MAPI_E_NO_ACCESS;
  for (int attempt = 0; attempt < kPstProfileNameAttempts && created == MAPI_E_NO_ACCESS; ++attempt) {
    FRAME_CHECK_HR(MakeTemporaryProfileName(source_user, &name));
    ansi_name.Free();
    // The profile calls take an 8-bit name, so the converted form is used for them while the
    // caller gets the wide one.
    FRAME_CHECK_HR(WideToMultiByte(CP_ACP, name.c_str(), ansi_name.Receive()));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Creating temporary profile=%s", name.c_str());
    created = profiles->CreateProfile(ansi_name.get(), nullptr, 0, 0);
  }
  // No profile exists yet at this point, so there is nothing to undo.
  FRAME_CHECK_HR_NO_ASSERT(created);

  // From here on errors are gathered in hr instead of returned at once, so that the profile is
  // deleted in one place below.
  HRESULT hr = S_OK;
  RefPtr<IMsgServiceAdmin> services;
  hr = profiles->AdminServices(ansi_name.get(), nullptr, 0, 0, services.Receive());
  // Stops at the first file that fails. An empty list yields a profile without services.
  for (size_t i = 0; SUCCEEDED(hr) && i < files.size(); ++i) {
    // The path goes in its wide form, so a name outside the ANSI code page
    // still names its file.
    const std::u16string display = FileNameOf(files[i]);
    SPropValue values[2]{};
    values[0].ulPropTag = PR_DISPLAY_NAME_W;
    values[0].Value.lpszW = const_cast<char16_t*>(display.c_str());
    values[1].ulPropTag = PR_PST_PATH_W;
    values[1].Value.lpszW = const_cast<char16_t*>(files[i].c_str());
    GUID uid{};
    hr = CreateMsgService(services.get(), values, &uid);
    if (hr == E_ACCESSDENIED) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Insufficient access permissions: The PST file %s is readonly.",
                  files[i].c_str());
    }
  }
  if (FAILED(hr)) {
    // Lets go of the service administration object before its profile is deleted.
    services.Release();
    (void)profiles->DeleteProfile(ansi_name.get(), 0);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  *profile_name = name;
  FRAME_RETURN();
}
