#include "mapi/local_store/local_table.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "mapi/objects/mapi_memory.h"
#include "mapi/objects/mapi_tags.h"

namespace {

class LocalTable : public IMAPITable {
 public:
  LocalTable(LocalStore* store, std::unique_ptr<RowSource> source, std::vector<ULONG> columns)
      : source_(std::move(source)), columns_(std::move(columns)) {
    if (store != nullptr) store_.Assign(store);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid == IID_IMAPITable || iid == IID_IUnknown) {
      AddRef();
      *out = static_cast<IMAPITable*>(this);
      return S_OK;
    }
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    if (error != nullptr) *error = nullptr;
    return S_OK;
  }
  HRESULT SetColumns(const SPropTagArray* columns, ULONG) override {
    if (columns == nullptr) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
    Invalidate();
    return S_OK;
  }
  HRESULT QueryColumns(ULONG, LPSPropTagArray* columns) override {
    if (columns == nullptr) return MAPI_E_INVALID_PARAMETER;
    *columns = nullptr;
    void* block = nullptr;
    const SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(columns_.size()))), &block);
    if (FAILED(sc)) return sc;
    auto* array = static_cast<SPropTagArray*>(block);
    array->cValues = static_cast<ULONG>(columns_.size());
    std::copy(columns_.begin(), columns_.end(), array->aulPropTag);
    *columns = array;
    return S_OK;
  }
  HRESULT GetRowCount(ULONG, ULONG* count) override {
    if (count == nullptr) return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    const HRESULT hr = Fill();
    if (FAILED(hr)) return hr;
    *count = static_cast<ULONG>(rows_.size());
    return S_OK;
  }
  HRESULT SeekRow(BOOKMARK origin, LONG row_count, LONG* rows_sought) override {
    if (rows_sought != nullptr) *rows_sought = 0;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    const HRESULT hr = Fill();
    if (FAILED(hr)) return hr;
    int64_t start = 0;
    if (origin == BOOKMARK_CURRENT) start = static_cast<int64_t>(position_);
    else if (origin == BOOKMARK_END) start = static_cast<int64_t>(rows_.size());
    else if (origin != BOOKMARK_BEGINNING) return MAPI_E_INVALID_BOOKMARK;
    const int64_t target = std::clamp<int64_t>(start + row_count, 0, static_cast<int64_t>(rows_.size()));
    position_ = static_cast<size_t>(target);
    if (rows_sought != nullptr) *rows_sought = static_cast<LONG>(target - start);
    return S_OK;
  }
  HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    const HRESULT hr = Fill();
    if (FAILED(hr)) return hr;
    if (row != nullptr) *row = static_cast<ULONG>(position_);
    if (numerator != nullptr) *numerator = static_cast<ULONG>(position_);
    if (denominator != nullptr) *denominator = static_cast<ULONG>(rows_.size());
    return S_OK;
  }
  HRESULT FindRow(const SRestriction* restriction, BOOKMARK origin, ULONG flags) override {
    if (restriction == nullptr) return MAPI_E_INVALID_PARAMETER;
    Restriction test;
    HRESULT hr = CopyRestriction(*restriction, &test);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (FAILED(hr = Fill())) return hr;
    int64_t at = origin == BOOKMARK_CURRENT ? static_cast<int64_t>(position_)
                 : origin == BOOKMARK_END   ? static_cast<int64_t>(rows_.size())
                                            : 0;
    const bool backward = (flags & DIR_BACKWARD) != 0;
    if (backward) --at;
    std::vector<ULONG> ids;
    AddRestrictionIds(test, &ids);
    for (; at >= 0 && at < static_cast<int64_t>(rows_.size()); at += backward ? -1 : 1) {
      PropMap props;
      hr = source_->ReadRowValues(rows_[static_cast<size_t>(at)], ids, &props);
      if (IsTableError(hr)) return hr;
      // A row that cannot be read matches nothing.
      if (hr == S_OK && EvaluateRestriction(test, props)) {
        position_ = static_cast<size_t>(at);
        return S_OK;
      }
    }
    return MAPI_E_NOT_FOUND;
  }
  HRESULT Restrict(const SRestriction* restriction, ULONG) override {
    Restriction copy;
    if (restriction != nullptr) {
      const HRESULT hr = CopyRestriction(*restriction, &copy);
      if (FAILED(hr)) return hr;
    }
    std::lock_guard<std::recursive_mutex> guard(Lock());
    has_restriction_ = restriction != nullptr;
    restriction_ = std::move(copy);
    Invalidate();
    return S_OK;
  }
  HRESULT SortTable(const SSortOrderSet* sort, ULONG) override {
    if (sort == nullptr) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    sort_.assign(sort->aSort, sort->aSort + sort->cSorts);
    Invalidate();
    return S_OK;
  }
  HRESULT QueryRows(LONG row_count, ULONG flags, LPSRowSet* rows) override {
    if (rows == nullptr) return MAPI_E_INVALID_PARAMETER;
    *rows = nullptr;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    StoreCounters* counters = store_ ? &store_->file()->counters() : nullptr;
    if (counters != nullptr) counters->query_rows_calls++;
    HRESULT hr = store_ ? store_->file()->CheckFault("QueryRows", 0, 0) : S_OK;
    if (FAILED(hr)) return hr;
    std::optional<StoreFile::ReadSnapshot> snapshot;
    if (store_) snapshot.emplace(store_->file());
    if (FAILED(hr = Fill())) return hr;
    const bool backward = row_count < 0;
    const size_t wanted = static_cast<size_t>(backward ? -static_cast<int64_t>(row_count) : row_count);
    // Each row found with its error: S_OK, or why it could not be read.
    std::vector<std::pair<PropMap, HRESULT>> found;
    size_t at = position_;
    while (found.size() < wanted && (backward ? at > 0 : at < rows_.size())) {
      const int64_t key = backward ? rows_[at - 1] : rows_[at];
      at = backward ? at - 1 : at + 1;
      PropMap props;
      hr = FilledValues(key, &props) ? S_OK : source_->ReadRowValues(key, Wanted(), &props);
      if (IsTableError(hr)) return hr;
      if (FAILED(hr)) {
        source_->UnreadRowValues(key, &props);
        found.emplace_back(std::move(props), hr);
      } else if (hr == S_OK) {
        found.emplace_back(std::move(props), S_OK);  // deleted rows are skipped
      }
    }
    if ((flags & TBL_NOADVANCE) == 0) position_ = at;
    void* block = nullptr;
    if (FAILED(hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(static_cast<ULONG>(found.size()))), &block))) {
      return hr;
    }
    auto* set = static_cast<SRowSet*>(block);
    set->cRows = 0;
    for (const auto& [props, row_error] : found) {
      void* values_block = nullptr;
      if (FAILED(hr = MAPIAllocateBuffer(static_cast<ULONG>((columns_.empty() ? 1 : columns_.size()) * sizeof(SPropValue)),
                                         &values_block))) {
        break;
      }
      auto* values = static_cast<SPropValue*>(values_block);
      for (size_t c = 0; c < columns_.size(); ++c) {
        const auto it = props.find(PROP_ID(columns_[c]));
        HRESULT cell = it == props.end() ? (FAILED(row_error) ? row_error : MAPI_E_NOT_FOUND)
                                         : PropValToSPropValue(it->second, columns_[c], 255 * 2, values_block, &values[c]);
        if (FAILED(cell) && it != props.end() && cell == MAPI_E_NOT_ENOUGH_MEMORY) {
          // Long strings and binaries are cut in table rows, as the store's
          // tables give the first 255 characters.
          PropVal cut = it->second;
          for (std::string& blob : cut.blobs) blob.resize(std::min<size_t>(blob.size(), 255));
          cell = PropValToSPropValue(cut, columns_[c], SIZE_MAX, values_block, &values[c]);
        }
        if (FAILED(cell)) {
          values[c].ulPropTag = CHANGE_PROP_TYPE(columns_[c], PT_ERROR);
          values[c].Value.err = cell;
        }
      }
      SRow& row = set->aRow[set->cRows++];
      row.ulAdrEntryPad = 0;
      row.cValues = static_cast<ULONG>(columns_.size());
      row.lpProps = values;
    }
    if (FAILED(hr)) {
      for (ULONG i = 0; i < set->cRows; ++i) MAPIFreeBuffer(set->aRow[i].lpProps);
      MAPIFreeBuffer(set);
      return hr;
    }
    if (counters != nullptr) counters->query_rows_rows += set->cRows;
    *rows = set;
    return S_OK;
  }

 private:
  // A store's tables share its lock; a table of memory rows has its own.
  std::recursive_mutex& Lock() { return store_ ? store_->lock() : own_lock_; }

  void Invalidate() {
    filled_ = false;
    filled_values_.clear();
    position_ = 0;
    wanted_.clear();
  }

  // A failure of the table rather than of one row: anything but a row
  // whose stored data is damaged (or loops), which fails that row alone.
  static bool IsTableError(HRESULT hr) {
    return FAILED(hr) && hr != MAPI_E_CORRUPT_DATA && hr != MAPI_E_TOO_COMPLEX;
  }

  static void AddRestrictionIds(const Restriction& restriction, std::vector<ULONG>* ids) {
    if (restriction.tag != 0) ids->push_back(PROP_ID(restriction.tag));
    for (const Restriction& child : restriction.children) AddRestrictionIds(child, ids);
  }

  // The ids of the values a read of rows needs: the columns, the sort
  // order's and the restriction's.
  const std::vector<ULONG>& Wanted() {
    if (!wanted_.empty()) return wanted_;
    for (ULONG column : columns_) wanted_.push_back(PROP_ID(column));
    for (const SSortOrder& order : sort_) wanted_.push_back(PROP_ID(order.ulPropTag));
    if (has_restriction_) AddRestrictionIds(restriction_, &wanted_);
    std::sort(wanted_.begin(), wanted_.end());
    wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
    // Never empty once made (id 0 is no value's).
    if (wanted_.empty()) wanted_.push_back(0);
    return wanted_;
  }

  // Fixes membership and order at the first read.
  HRESULT Fill() {
    if (filled_) return S_OK;
    std::optional<StoreFile::ReadSnapshot> snapshot;
    if (store_) snapshot.emplace(store_->file());
    // Taken before the first read: a write made while the rows are read
    // moves it on, and what was read is not used.
    const uint64_t stamp = store_ ? store_->file()->ChangeStamp() : 0;
    std::vector<int64_t> keys;
    HRESULT hr = source_->ListRows(&keys);
    if (FAILED(hr)) return hr;
    std::vector<std::pair<int64_t, PropMap>> members;
    std::unordered_map<int64_t, PropMap> values;
    const bool values_wanted = has_restriction_ || !sort_.empty();
    for (int64_t key : keys) {
      PropMap props;
      hr = values_wanted ? source_->ReadRowValues(key, Wanted(), &props) : source_->HasRow(key);
      if (IsTableError(hr)) return hr;
      if (hr == S_FALSE) continue;
      // A row that cannot be read is kept whatever the restriction, and
      // sorts as a row without values.
      if (FAILED(hr)) props.clear();
      else if (has_restriction_ && !EvaluateRestriction(restriction_, props)) continue;
      const bool keep = values_wanted && hr == S_OK && store_ && keys.size() <= kMostRowsKeptRead;
      // A row's values go to the sort or to what is kept; copied only when
      // both need them.
      if (sort_.empty()) {
        if (keep) values.emplace(key, std::move(props));
        members.emplace_back(key, PropMap());
      } else {
        if (keep) values.emplace(key, props);
        members.emplace_back(key, std::move(props));
      }
    }
    if (!sort_.empty()) {
      std::stable_sort(members.begin(), members.end(), [this](const auto& a, const auto& b) {
        for (const SSortOrder& order : sort_) {
          const auto ia = a.second.find(PROP_ID(order.ulPropTag));
          const auto ib = b.second.find(PROP_ID(order.ulPropTag));
          int result = 0;
          if (ia == a.second.end() || ib == b.second.end()) {
            result = (ia == a.second.end() ? 0 : 1) - (ib == b.second.end() ? 0 : 1);
          } else {
            bool comparable = false;
            result = ComparePropVals(ia->second, ib->second, &comparable);
          }
          if (order.ulOrder == TABLE_SORT_DESCEND) result = -result;
          if (result != 0) return result < 0;
        }
        return false;
      });
    }
    rows_.clear();
    for (const auto& member : members) rows_.push_back(member.first);
    filled_ = true;
    position_ = 0;
    filled_values_ = std::move(values);
    filled_stamp_ = stamp;
    return S_OK;
  }

  // The values Fill read for the row, when nothing was written to the
  // store since: a walk reads each row once, not once to fix the rows and
  // again to give them (nor again when it starts over).
  bool FilledValues(int64_t key, PropMap* props) {
    if (filled_values_.empty()) return false;
    // Only a store's table keeps values (Fill).
    if (store_->file()->ChangeStamp() != filled_stamp_) {
      filled_values_.clear();
      return false;
    }
    const auto it = filled_values_.find(key);
    if (it == filled_values_.end()) return false;
    *props = it->second;
    return true;
  }

  RefPtr<LocalStore> store_;
  std::recursive_mutex own_lock_;
  std::unique_ptr<RowSource> source_;
  std::vector<ULONG> columns_;
  bool has_restriction_ = false;
  Restriction restriction_;
  std::vector<SSortOrder> sort_;
  std::vector<ULONG> wanted_;  // made by Wanted
  bool filled_ = false;
  // What Fill read of each row it kept, and the store's change stamp then;
  // kept only for tables of up to kMostRowsKeptRead rows, so that a large
  // folder's walk holds its keys alone, as before.
  static constexpr size_t kMostRowsKeptRead = 2048;
  std::unordered_map<int64_t, PropMap> filled_values_;
  uint64_t filled_stamp_ = 0;
  std::vector<int64_t> rows_;
  size_t position_ = 0;
};

}  // namespace

namespace {
// Rows of a snapshot of a message's recipients or attachments.
class SnapshotRows : public RowSource {
 public:
  explicit SnapshotRows(std::vector<std::pair<int64_t, PropMap>> rows) : rows_(std::move(rows)) {}
  HRESULT ListRows(std::vector<int64_t>* keys) override {
    keys->clear();
    for (const auto& row : rows_) keys->push_back(row.first);
    return S_OK;
  }
  HRESULT ReadRow(int64_t key, PropMap* props) override {
    const PropMap* row = Find(key);
    if (row == nullptr) return S_FALSE;
    *props = *row;
    return S_OK;
  }
  // Only the values asked for: a row of attachments holds their data.
  HRESULT ReadRowValues(int64_t key, const std::vector<ULONG>& ids, PropMap* props) override {
    props->clear();
    const PropMap* row = Find(key);
    if (row == nullptr) return S_FALSE;
    for (ULONG id : ids) {
      const auto found = row->find(id);
      if (found != row->end()) props->insert(*found);
    }
    return S_OK;
  }
  HRESULT HasRow(int64_t key) override { return Find(key) != nullptr ? S_OK : S_FALSE; }

 private:
  const PropMap* Find(int64_t key) const {
    for (const auto& row : rows_) {
      if (row.first == key) return &row.second;
    }
    return nullptr;
  }

  std::vector<std::pair<int64_t, PropMap>> rows_;
};

}  // namespace

HRESULT CreateSnapshotTable(LocalStore* store, std::vector<std::pair<int64_t, PropMap>> rows,
                            const std::vector<ULONG>& columns, IMAPITable** out) {
  return CreateLocalTable(store, std::make_unique<SnapshotRows>(std::move(rows)), columns, out);
}

HRESULT CreateLocalTable(LocalStore* store, std::unique_ptr<RowSource> source, const std::vector<ULONG>& columns,
                         IMAPITable** out) {
  *out = new LocalTable(store, std::move(source), columns);
  return S_OK;
}
