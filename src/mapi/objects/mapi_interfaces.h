// The interfaces of the message-store layer: counted objects that answer
// QueryInterface with the interfaces they carry. Every out-parameter is
// cleared on entry; buffers handed out are freed with MAPIFreeBuffer.
#pragma once

#include "mapi/objects/mapi_types.h"
#include "platform/memory_stream.h"
#include "platform/ref_counted.h"

extern const IID IID_IUnknown;
extern const IID IID_IMAPIProp;
extern const IID IID_IMAPIContainer;
extern const IID IID_IMAPIFolder;
extern const IID IID_IMessage;
extern const IID IID_IAttachment;
extern const IID IID_IMsgStore;
extern const IID IID_IMAPITable;
extern const IID IID_IStream;
extern const IID IID_IMAPIPropData;
extern const IID IID_IMAPITableData;

class IMAPITable;

class IUnknown : public RefCounted {
 public:
  // MAPI_E_INTERFACE_NOT_SUPPORTED for an interface the object lacks; a
  // found interface comes back with a new reference.
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
};

class IMAPIProp : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) = 0;
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  virtual HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) = 0;
  virtual HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) = 0;
  // IID_IStream gives a MemoryStream (a property stream whose Commit writes
  // the bytes to the object), IID_IMessage on PR_ATTACH_DATA_OBJ an IMessage.
  virtual HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, void** out) = 0;
  virtual HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) = 0;
  virtual HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) = 0;
  // Copies every property but the excluded ones (and the computed ones) into
  // the destination, which must carry the named interface.
  virtual HRESULT CopyTo(ULONG excluded_iid_count, const IID* excluded_iids, const SPropTagArray* excluded,
                         ULONG ui_param, void* progress, const IID* interface_id, void* destination,
                         ULONG flags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT CopyProps(const SPropTagArray* tags, ULONG ui_param, void* progress, const IID* interface_id,
                            void* destination, ULONG flags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT GetNamesFromIDs(LPSPropTagArray* tags, const GUID* property_set, ULONG flags, ULONG* count,
                                  LPMAPINAMEID** names) = 0;
  virtual HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) = 0;
};

class IMAPIContainer : public IMAPIProp {
 public:
  virtual HRESULT GetContentsTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) = 0;
};

class IMessage;

class IMAPIFolder : public IMAPIContainer {
 public:
  virtual HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) = 0;
  virtual HRESULT CopyMessages(const ENTRYLIST* messages, const IID* iid, void* destination, ULONG ui_param,
                               void* progress, ULONG flags) = 0;
  virtual HRESULT DeleteMessages(const ENTRYLIST* messages, ULONG ui_param, void* progress, ULONG flags) = 0;
  virtual HRESULT CreateFolder(ULONG folder_type, const char16_t* name, const char16_t* comment, const IID* iid,
                               ULONG flags, IMAPIFolder** folder) = 0;
  virtual HRESULT CopyFolder(ULONG cb, const ENTRYID* entry_id, const IID* iid, void* destination,
                             const char16_t* new_name, ULONG ui_param, void* progress, ULONG flags) = 0;
  virtual HRESULT DeleteFolder(ULONG cb, const ENTRYID* entry_id, ULONG ui_param, void* progress, ULONG flags) = 0;
  virtual HRESULT SetReadFlags(const ENTRYLIST* messages, ULONG ui_param, void* progress, ULONG flags) = 0;
  virtual HRESULT GetMessageStatus(ULONG cb, const ENTRYID* entry_id, ULONG flags, ULONG* status) = 0;
  virtual HRESULT EmptyFolder(ULONG ui_param, void* progress, ULONG flags) = 0;
};

class IAttach : public IMAPIProp {};

class IMessage : public IMAPIProp {
 public:
  virtual HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenAttach(ULONG number, const IID* iid, ULONG flags, IAttach** attach) = 0;
  virtual HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* number, IAttach** attach) = 0;
  virtual HRESULT DeleteAttach(ULONG number, ULONG ui_param, void* progress, ULONG flags) = 0;
  virtual HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT ModifyRecipients(ULONG flags, const ADRLIST* recipients) = 0;
  virtual HRESULT SubmitMessage(ULONG flags) = 0;
  virtual HRESULT SetReadFlag(ULONG flags) = 0;
};

class IMsgStore : public IMAPIProp {
 public:
  virtual HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2, ULONG flags,
                                  ULONG* result) = 0;
  virtual HRESULT GetReceiveFolder(const char16_t* message_class, ULONG flags, ULONG* cb, LPENTRYID* entry_id,
                                   char16_t** explicit_class) = 0;
  virtual HRESULT SetReceiveFolder(const char16_t* message_class, ULONG flags, ULONG cb,
                                   const ENTRYID* entry_id) = 0;
  virtual HRESULT StoreLogoff(ULONG* flags) = 0;
};

class IMAPITable : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) = 0;
  virtual HRESULT SetColumns(const SPropTagArray* columns, ULONG flags) = 0;
  virtual HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  virtual HRESULT SeekRow(BOOKMARK origin, LONG row_count, LONG* rows_sought) = 0;
  virtual HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) = 0;
  virtual HRESULT FindRow(const SRestriction* restriction, BOOKMARK origin, ULONG flags) = 0;
  virtual HRESULT Restrict(const SRestriction* restriction, ULONG flags) = 0;
  virtual HRESULT SortTable(const SSortOrderSet* sort, ULONG flags) = 0;
  virtual HRESULT QueryRows(LONG row_count, ULONG flags, LPSRowSet* rows) = 0;
};

// Rows kept in memory (CreateTable), each known by the value of its index
// column, and seen through any number of table views.
class ITableData : public IUnknown {
 public:
  // A new view of the rows with its own columns, position, restriction and
  // sort order (sort may be null); callback and its data are not used.
  virtual HRESULT HrGetView(const SSortOrderSet* sort, void* callback, ULONG callback_data, IMAPITable** view) = 0;
  // Replaces the row with the same index value in place, or adds the row at
  // the end. MAPI_E_INVALID_PARAMETER for a row without the index column.
  virtual HRESULT HrModifyRow(const SRow* row) = 0;
  // MAPI_E_NOT_FOUND when no row has the index value.
  virtual HRESULT HrDeleteRow(const SPropValue* index_value) = 0;
  // The row (one buffer) and its position.
  virtual HRESULT HrQueryRow(const SPropValue* index_value, SRow** row, ULONG* position) = 0;
};
