// A UID sink (IMAPMigrationDB::ProcessMessageIds) that appends to a
// libetpan list of UIDs, each allocated as libetpan's search results are, so
// the list is freed with mailimap_search_result_free.
#pragma once

#include <libetpan/clist.h>

#include <cstdint>

#include "imap_migration/imap_migration_db.h"

class LibetpanUids : public UidSink {
 public:
  // The list is not owned.
  explicit LibetpanUids(clist* uids) : uids_(uids) {}
  HRESULT AddUID(uint32_t uid) override;

 private:
  clist* uids_;
};
