/*
 * Collects the users' estimations into a tree and writes it as XML through tables that tell the
 * XML code which member becomes which element. The report is created with its file path, gets
 * users added and is then dumped: a pass down the tree comes first, then the XML is built in
 * memory, then it goes to the file. A UserEstimation owns its stores, but the report only points
 * to its users, so they must still exist whenever XML is built.
 */
#include "migration/engine/migration_estimation_report.h"

#include <new>

#include "migration/engine/migration_common.h"
#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/xml_utils.h"

namespace {

// The report's borrowed list as the writing walk reads repeated children.
// Reading a report back into it is refused: the list owns nothing.
struct BorrowedUserList {
  // The XML code passes the member's address without its type, so this cast is right only for a
  // DynamicArray<UserEstimation*>, as users_ is.
  static const DynamicArray<UserEstimation*>* Of(const void* member) {
    return static_cast<const DynamicArray<UserEstimation*>*>(member);
  }
  // Does nothing, which leaves the list and the estimations it points to untouched.
  static void ResetPointer(void*, void*) {}
  static void* GetPointer(const void*) { return nullptr; }
  static HRESULT Append(void*, void*) { return E_FAIL; }
  static uint32_t Count(const void* member) { return Of(member)->GetCount(); }
  static void* ElementAt(const void* member, uint32_t index) { return (*Of(member))[index]; }

  static constexpr OwnedMemberAccess kAccess = {&ResetPointer, &GetPointer, &Append, &Count, &ElementAt};
};

}  // namespace

// ---- UserEstimation ----------------------------------------------------------

UserEstimation::UserEstimation() = default;
UserEstimation::~UserEstimation() = default;

HRESULT UserEstimation::CreateInstance(const char16_t* user_name, UserEstimation** out) {
  FRAME_BEGIN("UserEstimation::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(user_name != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<UserEstimation> user(new (std::nothrow) UserEstimation());
  if (!user) FRAME_FAIL(E_OUTOFMEMORY);
  // The user is still held by the local owner here, so a failed copy of the name frees it and the
  // caller's pointer stays null.
  FRAME_CHECK_HR(user->user_name.Assign(user_name));
  *out = user.Detach();
  FRAME_RETURN();
}

HRESULT UserEstimation::AddStoreEstimation(StoreEstimation** store) {
  FRAME_BEGIN("UserEstimation::AddStoreEstimation", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr && *store != nullptr);
  // Held only for the append. The caller's pointer is cleared after the append has succeeded, so
  // the store has one owner whichever way this ends.
  OwnedPtr<StoreEstimation> held(*store);
  const HRESULT hr = stores.Append(held);
  if (FAILED(hr)) {
    held.Detach();  // the caller keeps it
    FRAME_FAIL(hr);
  }
  *store = nullptr;
  FRAME_RETURN();
}

HRESULT UserEstimation::BuildXml() {
  for (StoreEstimation* store : stores) store->BuildXml();
  return S_OK;
}

// The name becomes a text element and each store its own StoreEstimationList element, so two
// stores give two such elements side by side.
const XmlParsingTable* UserEstimation::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"EntityName", u"", u"", MAPPED_MEMBER(UserEstimation, user_name)),
      XmlRepeatedChildElementNode(u"StoreEstimationList", u"", u"", MAPPED_MEMBER(UserEstimation, stores)),
  };
  // Static, because the returned pointer must outlive the call.
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- MigrationEstimationReport -----------------------------------------------

MigrationEstimationReport::MigrationEstimationReport() = default;
MigrationEstimationReport::~MigrationEstimationReport() = default;

HRESULT MigrationEstimationReport::CreateInstance(MigrationEstimationReport** out) {
  FRAME_BEGIN("MigrationEstimationReport::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<MigrationEstimationReport> report(new (std::nothrow) MigrationEstimationReport());
  if (!report) FRAME_FAIL(E_OUTOFMEMORY);
  CoTaskMemStringW folder;
  // The folder is made now, so one that cannot be created fails here, before any user is added,
  // and not at the final write.
  FRAME_CHECK_HR(MigrationCommon::CreateMigrationLogSubfolder(kStatusFolderName, folder.Receive()));
  FRAME_CHECK_HR(MigrationCommon::ConstructFileName(folder.get(), u"EstimationReport", report->path_.Receive()));
  *out = report.Detach();
  FRAME_RETURN();
}

HRESULT MigrationEstimationReport::AddUserEstimation(UserEstimation* user) {
  FRAME_BEGIN("MigrationEstimationReport::AddUserEstimation", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(user != nullptr);
  // Duplicates are not looked for: a user added twice is written twice.
  FRAME_CHECK_HR(users_.Append(user));
  FRAME_RETURN();
}

HRESULT MigrationEstimationReport::BuildXml() {
  for (UserEstimation* user : users_) user->BuildXml();
  return S_OK;
}

HRESULT MigrationEstimationReport::GetXmlStream(MemoryStream** stream) {
  FRAME_BEGIN("MigrationEstimationReport::GetXmlStream", TRACE_CAT_MIGRATION);
  if (stream != nullptr) *stream = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  // This pass must come first, because the next call writes the tree as it then stands.
  BuildXml();
  FRAME_CHECK_HR(XmlParser::BuildXmlFromObject(this, stream));
  FRAME_RETURN();
}

HRESULT MigrationEstimationReport::DumpEstimationReport() {
  FRAME_BEGIN("MigrationEstimationReport::DumpEstimationReport", TRACE_CAT_MIGRATION);
  // The constructor is public, and a report not made by CreateInstance has no path.
  if (path_.IsNull()) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<MemoryStream> stream;
  // The whole document is built in memory before the file is touched, so a failure here leaves an
  // earlier report as it was.
  FRAME_CHECK_HR(GetXmlStream(stream.Receive()));
  FRAME_CHECK_HR(XmlUtils::WriterMemoryStreamToFile(stream.get(), path_.get()));
  FRAME_RETURN();
}

HRESULT MigrationEstimationReport::GetEstimationReportFileName(char16_t** path) const {
  FRAME_BEGIN("MigrationEstimationReport::GetEstimationReportFileName", TRACE_CAT_MIGRATION);
  if (path != nullptr) *path = nullptr;
  FRAME_CHECK_ARG(path != nullptr);
  if (path_.IsNull()) FRAME_FAIL(HR_INVALID_STATE);
  // The caller gets its own copy; the report keeps path_ for later writes.
  FRAME_CHECK_HR(CoTaskMemStrDup(path_.get(), path));
  FRAME_RETURN();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The node is spelled out, unlike the one for a user's stores, because users_ is borrowed and
// needs the accessors of BorrowedUserList. They receive the member through its offset as an
// untyped pointer, so a change to the type of users_ would still compile here and break the cast
// in Of.
const XmlParsingTable* MigrationEstimationReport::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      {XmlNodeKind::RepeatedChildElement, u"UserEstimationList", u"", u"", &UserEstimation::XmlMemberTable,
       &MappedObject<UserEstimation>::Create, &MappedObject<UserEstimation>::Delete,
       static_cast<int32_t>(offsetof(MigrationEstimationReport, users_)), &BorrowedUserList::kAccess},
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
#pragma GCC diagnostic pop

// Names the document's outermost element; the elements inside it are described by XmlMemberTable.
const XmlParsingTable* MigrationEstimationReport::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlRootNode<MigrationEstimationReport>(u"MigrationEstimationReport", u"", u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
