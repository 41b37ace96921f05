// A table over rows that a source lists and reads. Membership and order are
// fixed at the first read after SetColumns, Restrict or SortTable; each row's
// values are read when it is returned, and rows deleted since are skipped, so
// changing items during a walk never skips or repeats one. A row that cannot
// be read fails alone: it stays in the table (whatever the restriction) with
// the values its source gives without reading it and its error in every
// other column, so that a reader can open it, name it and count it.
#pragma once

#include <functional>
#include <vector>

#include "mapi/local_store/local_objects.h"
#include "mapi/objects/restriction.h"

class RowSource {
 public:
  virtual ~RowSource() = default;
  // Row keys in creation order.
  virtual HRESULT ListRows(std::vector<int64_t>* keys) = 0;
  // S_FALSE when the row is gone.
  virtual HRESULT ReadRow(int64_t key, PropMap* props) = 0;
  // At least the values with these ids, as ReadRow gives them (a source
  // whose rows are costly to read in full reads only those).
  virtual HRESULT ReadRowValues(int64_t key, const std::vector<ULONG>& ids, PropMap* props) {
    (void)ids;
    return ReadRow(key, props);
  }
  // S_OK when the row is there, S_FALSE when it is gone; a table with no
  // restriction or sort order asks only this when it fixes its rows.
  virtual HRESULT HasRow(int64_t key) {
    PropMap props;
    return ReadRow(key, &props);
  }
  // The values a row that cannot be read still has (those made from its
  // key alone, such as its entry id); none unless the source says.
  virtual void UnreadRowValues(int64_t key, PropMap* props) {
    (void)key;
    props->clear();
  }
};

// store may be null for a table over rows that live in memory: the table
// then locks itself and counts nothing, and the source guards its own rows.
HRESULT CreateLocalTable(LocalStore* store, std::unique_ptr<RowSource> source, const std::vector<ULONG>& columns,
                         IMAPITable** out);
// A table over rows fixed when it is made (key and values of each).
HRESULT CreateSnapshotTable(LocalStore* store, std::vector<std::pair<int64_t, PropMap>> rows,
                            const std::vector<ULONG>& columns, IMAPITable** out);
