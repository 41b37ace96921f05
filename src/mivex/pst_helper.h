// The PST files of one user and the temporary profile that mounts them.
//
// A PST user's folder is the run's base folder joined with the user's name
// from the user list, so the name must be one plain folder name: an empty
// name, ".", "..", or one holding "/", "\" or a control character is refused
// (message 60, E_INVALIDARG) before anything on disk is touched.
//
// Discovery walks the folder with the file-system seam, entries in name
// order without regard to case. Each entry gets the attribute word of the
// Windows rule it follows: 0x10 for a directory, plus 0x2 for a name that
// starts with "." (hidden) and 0x400 for a symbolic link. Only an entry whose
// word is exactly 0x10 is descended, so hidden folders and links are not; any
// other entry whose name ends in ".pst" (without regard to case) is a PST.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"

class IMsgServiceAdmin;

// Attribute bits of a discovered entry.
constexpr uint32_t kPstEntryDirectory = 0x10;
constexpr uint32_t kPstEntryHidden = 0x2;
constexpr uint32_t kPstEntryLink = 0x400;

// The message-service name of a PST file (also its display name).
constexpr char kPstMessageServiceName[] = "MSPST MS";
// Characters of the user's name kept in a temporary profile's name.
constexpr size_t kPstProfileUserCharacters = 50;
// Attempts at a free temporary profile name.
constexpr int kPstProfileNameAttempts = 3;

class PstHelper {
 public:
  // S_OK for a name that is one plain folder name; otherwise message 60
  // with the name and E_INVALIDARG.
  static HRESULT CheckSourceUser(const char16_t* source_user);
  // The user's folder: the base folder + "/" + the checked user name.
  static HRESULT GetUserFolder(const char16_t* base_folder, const char16_t* source_user, std::u16string* folder);
  // The attribute word of an entry (see above).
  static HRESULT GetEntryAttributes(const std::string& path, const std::string& name, uint32_t* attributes);
  // Appends the PST files below the folder. A missing folder: message 60
  // and 0x80070003; any other failure to read a folder is that error's code
  // (0x80070005 for no permission), traced with the folder.
  static HRESULT GetPstFilenamesRecursively(const char16_t* source_user, const char16_t* folder,
                                            std::vector<std::u16string>* files);
  // "<first 50 characters of the user>-<8 random hex digits>", cut at a
  // character boundary (never inside a surrogate pair).
  // What a PST file that could not be opened for want of access names: the
  // file itself when it cannot be read, else the overlay file beside it
  // ("<file>.vxoverlay"), which the PST's folder must let be written.
  static std::u16string DeniedAccessSubject(const std::u16string& pst_path);

  static HRESULT MakeTemporaryProfileName(const char16_t* source_user, std::u16string* name);
  // A new profile with one PST service per file, in list order. A name that
  // is taken is tried again with a new suffix, three attempts in all. A
  // failing file deletes the profile again.
  static HRESULT CreateTemporaryPSTProfile(const char16_t* source_user, const std::vector<std::u16string>& files,
                                           std::u16string* profile_name);
  // Marks the older services, adds a PST service, finds it and configures
  // it with the values (removed again when the configuration fails).
  static HRESULT CreateMsgService(IMsgServiceAdmin* services, const SPropValue values[2], GUID* service_uid);
  static HRESULT MarkOldMsgServices(IMsgServiceAdmin* services);
  // The PST service without the "Old Service" mark; MAPI_E_NOT_FOUND when
  // there is none.
  static HRESULT FindNewServiceUid(IMsgServiceAdmin* services, GUID* service_uid);
};
