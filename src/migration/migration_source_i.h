// What the migration database layer reads of a migration source: the store
// being migrated, its folders and its items. Sources implement these.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/ref_counted.h"

// Item types as GetMessageType reports them.
constexpr int32_t kMigrationMessageTypeMail = 0;
constexpr int32_t kMigrationMessageTypeCalendar = 1;
constexpr int32_t kMigrationMessageTypeContact = 2;

// One folder of a source store; only passed through and tested for null here.
class IMigrationFolder : public RefCounted {};

// One source store (a mailbox).
class IMigrationStore : public RefCounted {
 public:
  // The folder's full path below the store's root, as a task-memory string the
  // caller frees. found is false when no path could be built.
  virtual HRESULT GetFullFolderPath(IMigrationFolder* folder, bool* found, char16_t** path) = 0;
};

// One source item (mail, calendar item or contact). Texts are task-memory
// strings the caller frees.
class IMigrationMessage : public RefCounted {
 public:
  virtual HRESULT GetMessageSubject(char16_t** subject) = 0;
  // UTC.
  virtual HRESULT GetMessageSentTime(FILETIME* sent_time) = 0;
  // The bytes that identify the item in its store.
  virtual HRESULT GetMessageId(BinaryValue* id) = 0;
  // kMigrationMessageTypeMail, ...Calendar or ...Contact.
  virtual HRESULT GetMessageType(int32_t* type) = 0;
  // The sender's address.
  virtual HRESULT GetSender(char16_t** sender) = 0;
  // The recipients' addresses.
  virtual HRESULT GetRecipientList(char16_t** recipients) = 0;
  virtual HRESULT GetDisplayName(char16_t** display_name) = 0;
};
