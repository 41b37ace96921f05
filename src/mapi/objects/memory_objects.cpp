/*
 * Keeps property values and table rows in process memory. A table and the row sources behind its
 * views share one MemoryRows, whose mutex covers reads and writes of the row list. Changes are
 * made through MemoryTable, while views read through MemoryRowSource, first listing the row keys
 * and then fetching rows one by one. Callers name a row by its index value; views use a numeric
 * key that stays with the row when its contents are replaced.
 */
#include "mapi/objects/memory_objects.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "mapi/local_store/local_table.h"
#include "mapi/objects/map_prop.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/objects/prop_object.h"

namespace {

// Any property may be set; changes take effect at once, so there is nothing
// to save.
class MemoryProp : public MapProp<IMAPIProp> {
 public:
  MemoryProp() : MapProp(PropMap(), true) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid == IID_IMAPIProp || iid == IID_IMAPIPropData || iid == IID_IUnknown) {
      AddRef();
      *out = static_cast<IMAPIProp*>(this);
      return S_OK;
    }
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
};

// The rows of a memory table, shared by the table and its views.
struct MemoryRows {
  std::mutex lock;
  ULONG index_tag = 0;
  // Keys count up and are not reused. With rows 1 and 2, deleting 2 and adding another gives key
  // 3, so a key kept from before the delete cannot lead to a different row.
  int64_t next_key = 1;
  std::vector<std::pair<int64_t, PropMap>> rows;  // in the order they were added

  // The row whose index value equals value, or rows.end().
  std::vector<std::pair<int64_t, PropMap>>::iterator Find(const PropVal& value) {
    // A linear scan by property id and value. The caller must hold lock, and the iterator is good
    // only until rows changes.
    return std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
      const auto it = row.second.find(PROP_ID(index_tag));
      return it != row.second.end() && it->second == value;
    });
  }
};

class MemoryRowSource : public RowSource {
 public:
  explicit MemoryRowSource(std::shared_ptr<MemoryRows> rows) : rows_(std::move(rows)) {}
  HRESULT ListRows(std::vector<int64_t>* keys) override {
    std::lock_guard<std::mutex> guard(rows_->lock);
    keys->clear();
    for (const auto& row : rows_->rows) keys->push_back(row.first);
    return S_OK;
  }
  // A row can be deleted after ListRows returned its key. That gives S_FALSE, a success code, so
  // callers must test for it apart from failures; props is then left as it was.
  HRESULT ReadRow(int64_t key, PropMap* props) override {
    std::lock_guard<std::mutex> guard(rows_->lock);
    for (const auto& row : rows_->rows) {
      if (row.first == key) {
        *props = row.second;
        return S_OK;
      }
    }
    return S_FALSE;
  }

 private:
  // Shared ownership keeps the rows alive for this source even after the table has been released.
  std::shared_ptr<MemoryRows> rows_;
};

class MemoryTable : public ITableData {
 public:
  MemoryTable(ULONG index_tag, std::vector<ULONG> columns)
      : rows_(std::make_shared<MemoryRows>()), columns_(std::move(columns)) {
    rows_->index_tag = index_tag;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid == IID_IMAPITableData || iid == IID_IUnknown) {
      AddRef();
      *out = static_cast<ITableData*>(this);
      return S_OK;
    }
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT HrGetView(const SSortOrderSet* sort, void*, ULONG, IMAPITable** view) override {
    if (view == nullptr) return MAPI_E_INVALID_PARAMETER;
    *view = nullptr;
    IMAPITable* table = nullptr;
    HRESULT hr = CreateLocalTable(nullptr, std::make_unique<MemoryRowSource>(rows_), columns_, &table);
    // A view that cannot be sorted is released below and the error returned, so the caller does
    // not get an unsorted one.
    if (SUCCEEDED(hr) && sort != nullptr) hr = table->SortTable(sort, 0);
    if (FAILED(hr)) {
      if (table != nullptr) table->Release();
      return hr;
    }
    *view = table;
    return S_OK;
  }
  // Adds a row or replaces the one with the same index value. Replacement is of the whole row:
  // properties missing from the new one are gone, not merged.
  HRESULT HrModifyRow(const SRow* row) override {
    if (row == nullptr || (row->cValues > 0 && row->lpProps == nullptr)) return MAPI_E_INVALID_PARAMETER;
    PropMap props;
    std::vector<SPropProblem> ignored;
    // Computed properties are accepted here. A value that cannot be stored is dropped without a
    // report, but if it is the index value the check below refuses the row.
    CollectSetProps(row->cValues, row->lpProps, false, &props, &ignored);
    const auto index = props.find(PROP_ID(rows_->index_tag));
    if (index == props.end() || index->second.type != PROP_TYPE(rows_->index_tag)) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(rows_->lock);
    // The search uses a value inside props, so props may be moved only after it.
    const auto found = rows_->Find(index->second);
    // A replaced row keeps its key and position: changing the second of keys 1, 2, 3 leaves key 2
    // in the middle. Only a new index value takes a new key, at the end.
    if (found != rows_->rows.end()) found->second = std::move(props);
    else rows_->rows.emplace_back(rows_->next_key++, std::move(props));
    return S_OK;
  }
  HRESULT HrDeleteRow(const SPropValue* index_value) override {
    PropVal value;
    HRESULT hr = IndexValue(index_value, &value);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(rows_->lock);
    const auto found = rows_->Find(value);
    if (found == rows_->rows.end()) return MAPI_E_NOT_FOUND;
    rows_->rows.erase(found);
    return S_OK;
  }
  HRESULT HrQueryRow(const SPropValue* index_value, SRow** row, ULONG* position) override {
    // Both outputs are cleared before any check, so a failed call leaves null and 0 behind.
    if (row != nullptr) *row = nullptr;
    if (position != nullptr) *position = 0;
    if (row == nullptr) return MAPI_E_INVALID_PARAMETER;
    PropVal value;
    HRESULT hr = IndexValue(index_value, &value);
    if (FAILED(hr)) return hr;
    PropMap props;
    ULONG at = 0;
    {
      std::lock_guard<std::mutex> guard(rows_->lock);
      const auto found = rows_->Find(value);
      if (found == rows_->rows.end()) return MAPI_E_NOT_FOUND;
      props = found->second;
      // The position counts from 0 in the order of adding, not in the order of a sorted view.
      at = static_cast<ULONG>(found - rows_->rows.begin());
    }
    void* block = nullptr;
    if (FAILED(hr = MAPIAllocateBuffer(sizeof(SRow), &block))) return hr;
    auto* out = static_cast<SRow*>(block);
    *out = SRow{};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // SIZE_MAX lifts the size limit, so large values come back whole.
    if (FAILED(hr = GetPropsFromMap(props, nullptr, SIZE_MAX, nullptr, &count, &values))) {
      MAPIFreeBuffer(block);
      return hr;
    }
    // The values are chained to the row so that one free releases both.
    void* copy = nullptr;
    hr = CopyPropValues(count, values, block, reinterpret_cast<SPropValue**>(&copy));
    MAPIFreeBuffer(values);
    if (FAILED(hr)) {
      MAPIFreeBuffer(block);
      return hr;
    }
    out->cValues = count;
    out->lpProps = static_cast<SPropValue*>(copy);
    *row = out;
    if (position != nullptr) *position = at;
    return S_OK;
  }

 private:
  HRESULT IndexValue(const SPropValue* in, PropVal* out) {
    if (in == nullptr || PROP_ID(in->ulPropTag) != PROP_ID(rows_->index_tag)) return MAPI_E_INVALID_PARAMETER;
    return PropValFromSPropValue(*in, out);
  }

  std::shared_ptr<MemoryRows> rows_;
  std::vector<ULONG> columns_;
};

}  // namespace

HRESULT CreateMemoryProp(IMAPIProp** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = new MemoryProp();
  return S_OK;
}

HRESULT CreateMemoryTable(ULONG index_tag, const SPropTagArray* columns, ITableData** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // A multi-valued index is refused, since a row is identified by one single value.
  if (columns == nullptr || !IsSupportedType(PROP_TYPE(index_tag)) || (PROP_TYPE(index_tag) & MV_FLAG) != 0) {
    return MAPI_E_INVALID_PARAMETER;
  }
  *out = new MemoryTable(index_tag, std::vector<ULONG>(columns->aulPropTag, columns->aulPropTag + columns->cValues));
  return S_OK;
}
