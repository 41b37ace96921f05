// The folder filters of the calendar and contact uploads: a folder is
// included exactly when its kind (from its container class) is the filter's
// kind; and the walk over a store's IPM subtree with such a filter.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/folder_iterators.h"

// Folder kinds of GetFolderKind.
constexpr int kFolderKindAppointment = 1;  // "IPF.Appointment"
constexpr int kFolderKindContact = 2;      // "IPF.Contact"

class FolderKindFilter : public IFolderFilter {
 public:
  static HRESULT CreateInstance(int kind, FolderKindFilter** out);
  bool IncludeFolder(IMAPIFolder* folder) override;

 protected:
  explicit FolderKindFilter(int kind) : kind_(kind) {}

 private:
  int kind_;
};

class CalendarFolderFilter : public FolderKindFilter {
 public:
  static HRESULT CreateInstance(CalendarFolderFilter** out);

 private:
  CalendarFolderFilter() : FolderKindFilter(kFolderKindAppointment) {}
};

class ContactFolderFilter : public FolderKindFilter {
 public:
  static HRESULT CreateInstance(ContactFolderFilter** out);

 private:
  ContactFolderFilter() : FolderKindFilter(kFolderKindContact) {}
};

// Every folder of the store's IPM subtree (parent first) the filter includes;
// the subfolders of excluded folders are still walked.
HRESULT CreateFilteredSubtreeIterator(IMsgStore* store, IFolderFilter* filter, IFolderIterator** out);
