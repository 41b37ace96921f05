#include "migration_db/db_objects/db_object.h"

#include "utilities/core/function_frame.h"

// The wrapper answers a column number beyond the row's width with
// E_INVALIDARG (the out values are never null here); the rows read such a
// column as NULL.

HRESULT DbObject::TryGetObjectFromCursor(ScopedStatementReset* cursor) {
  FRAME_BEGIN("DbObject::TryGetObjectFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(cursor != nullptr && cursor->get() != nullptr);
  Reset();
  bool done = true;
  FRAME_CHECK_HR(cursor->get()->Step(&done));
  if (done) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // The row's columns are read under one hold of the connection lock.
  SqliteRowHold row(cursor->get());
  FRAME_CHECK_HR(DeserializeFromCursor(cursor->get()));
  FRAME_RETURN();
}

HRESULT DbObject::ReadInt(SqliteStatement* statement, int column, int32_t* value) {
  const HRESULT hr = statement->GetColumnOrNull(column, value);
  return hr == E_INVALIDARG ? S_OK : hr;
}

HRESULT DbObject::ReadInts(SqliteStatement* statement, int first, int count, int32_t* values) {
  // All the columns at once when they are there; else one by one, where a
  // column beyond the row's width reads as NULL.
  const HRESULT hr = statement->GetColumnsOrNull(first, count, values);
  if (hr != E_INVALIDARG) return hr;
  for (int i = 0; i < count; ++i) {
    const HRESULT read = ReadInt(statement, first + i, &values[i]);
    if (FAILED(read)) return read;
  }
  return S_OK;
}

HRESULT DbObject::ReadText(SqliteStatement* statement, int column, const char16_t** value) {
  const HRESULT hr = statement->GetColumnOrNull(column, value);
  if (hr != E_INVALIDARG) return hr;
  *value = u"";
  return S_OK;
}

HRESULT DbObject::ReadInt64(SqliteStatement* statement, int column, int64_t* value) {
  const HRESULT hr = statement->GetColumnOrNull(column, value);
  return hr == E_INVALIDARG ? S_OK : hr;
}

HRESULT DbObject::ReadText(SqliteStatement* statement, int column, std::u16string* value) {
  const HRESULT hr = statement->GetColumnOrNull(column, value);
  if (hr != E_INVALIDARG) return hr;
  value->clear();
  return S_OK;
}
