// One SQLite statement of a store-layer database, bound by position and
// stepped, and the mapping of SQLite failures onto the layer's codes.
#pragma once

#include <sqlite3.h>

#include <string>

#include "mapi/objects/mapi_types.h"
#include "mapi/local_store/statement_cache.h"
#include "platform/code_page.h"
#include "utilities/sqlite/sqlite_statement.h"

// Any SQLite failure reading the file means the file is not a sound store.
inline HRESULT AsStoreError(HRESULT hr) {
  if (SUCCEEDED(hr)) return hr;
  const int code = static_cast<int>(static_cast<uint32_t>(hr) & 0xFF);
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80BE0000u &&
      (code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_ERROR || code == SQLITE_FORMAT)) {
    return MAPI_E_CORRUPT_DATA;
  }
  return hr;
}

// One statement, bound by position and stepped: prepared at construction,
// or borrowed from the store's cache and handed back, reset, at the end.
class Sql {
 public:
  Sql(SqliteDatabase* db, const char* sql) : statement_(&own_) { hr_ = own_.PrepareQuery(db, sql); }
  Sql(StatementCache* cache, const char* sql) : cache_(cache) {
    statement_ = cache->Borrow(sql, &hr_);
    if (statement_ == nullptr) statement_ = &own_;
  }
  ~Sql() {
    if (cache_ != nullptr && statement_ != &own_) cache_->Return(statement_);
  }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;
  Sql& Bind(int64_t v) {
    if (SUCCEEDED(hr_)) hr_ = statement_->BindArg(++index_, v);
    return *this;
  }
  Sql& BindText(const std::string& text) {
    if (SUCCEEDED(hr_)) hr_ = statement_->BindArg(++index_, Utf8ToUtf16(text).c_str());
    return *this;
  }
  Sql& BindBlob(const std::string& bytes) {
    if (SUCCEEDED(hr_)) hr_ = statement_->BindArg(++index_, static_cast<uint32_t>(bytes.size()), bytes.data());
    return *this;
  }
  // S_OK with a row, S_FALSE at the end.
  HRESULT Next() {
    if (FAILED(hr_)) return AsStoreError(hr_);
    bool done = true;
    hr_ = statement_->Step(&done);
    if (FAILED(hr_)) return AsStoreError(hr_);
    return done ? S_FALSE : S_OK;
  }
  HRESULT Run() {
    const HRESULT hr = Next();
    return FAILED(hr) ? hr : S_OK;
  }
  int64_t Int(int column) {
    int64_t v = 0;
    statement_->GetColumnOrNull(column, &v);
    return v;
  }
  std::string Blob(int column) {
    const void* data = nullptr;
    uint32_t size = 0;
    statement_->GetColumnOrNull(column, &data, &size);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }
  std::string Text(int column) {
    const char16_t* text = nullptr;
    statement_->GetColumnOrNull(column, &text);
    return text == nullptr ? std::string() : Utf16ToUtf8(text);
  }

 private:
  SqliteStatement own_;
  StatementCache* cache_ = nullptr;
  SqliteStatement* statement_ = nullptr;
  HRESULT hr_ = S_OK;
  int index_ = 0;
};

