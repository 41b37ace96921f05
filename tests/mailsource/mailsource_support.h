// Tests of the MAPI mail source through the bound message-store library: a
// copy of the shared PST fixture or a local mailbox built here (default
// folders, a junk folder, the sync-issue folders), the upload controller
// over it, and readers of what the walks hand out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/local_store/store_file.h"
#include "mapiprops/mapiprops_support.h"
#include "mivex/mapi_migration/email/migration_email_upload_controller.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/holders.h"

namespace mailsource {

inline constexpr GUID kRunGuid{0x5A17C0DE, 0x1234, 0x4321, {9, 8, 7, 6, 5, 4, 3, 2}};
inline constexpr GUID kOtherStamp{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
inline constexpr char16_t kUserAddress[] = u"saqib.razzaq@xp.local";
inline constexpr char16_t kUserDomain[] = u"xp.local";

struct ControllerOptions {
  int32_t extra_mail_folders = 0;
  std::vector<std::u16string> excluded;
  bool hidden_folders = false;
  const DateTime* start_date = nullptr;
  const DateTime* end_date = nullptr;
  // 0: a day after now.
  uint64_t run_start_ticks = 0;
};

// A FILETIME tick count from a UTC date and time.
uint64_t Ticks(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
uint64_t NowTicks();

class MailSourceTest : public mapiprops::BoundTest {
 protected:
  void TearDown() override;

  // A local store with the default folders, Junk E-mail and the sync-issue
  // folders (Sync Issues with Conflicts, Local Failures, Server Failures)
  // below the IPM subtree, registered in the Inbox's
  // PR_ADDITIONAL_REN_ENTRYIDS.
  RefPtr<IMsgStore> NewMailbox(const std::string& name);
  RefPtr<IMAPIFolder> Subtree(IMsgStore* store);
  // A direct subfolder by display name (null when there is none).
  RefPtr<IMAPIFolder> Child(IMAPIFolder* parent, const std::u16string& name);
  // The folder at the path of names below the IPM subtree.
  RefPtr<IMAPIFolder> FolderAt(IMsgStore* store, const std::vector<std::u16string>& path);

  // Opens a local store of the test's folder again through the bound
  // library (after the test changed its file directly).
  RefPtr<IMsgStore> Reopen(const std::string& name);
  // The object id of an entry id of a local store file.
  static int64_t ObjectId(StoreFile* file, const std::string& entry_id);

  RefPtr<MigrationEmailUploadController> Controller(IMsgStore* store, const ControllerOptions& options = {});
  // The display names in upload order; a folder that cannot be handed out
  // appears as "!<code>".
  std::vector<std::string> UploadOrder(IEmailUploadController* controller);

  // A message saved in the folder with the properties; its entry id.
  std::string SaveMessage(IMAPIFolder* folder, std::vector<SPropValue> props);
  // Opens a message of the store by entry id (for changes).
  RefPtr<IMessage> OpenMessage(IMsgStore* store, const std::string& entry_id);
  // The messages' subjects that the controller offers from the folder.
  std::vector<std::string> Offered(IEmailUploadController* controller, IMAPIFolder* folder);

  RefPtr<NamedPropCache> cache_;
};

SPropValue TextProp(ULONG tag, const char16_t* text);
SPropValue LongProp(ULONG tag, LONG value);
SPropValue TimeProp(ULONG tag, uint64_t ticks);
std::string Utf8(const char16_t* text);
// The text of a property of a MAPI object ("" when missing).
std::string TextOf(IMAPIProp* prop, ULONG tag);

}  // namespace mailsource
