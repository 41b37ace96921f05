// The row of ViewMessageErrorRollUp: how many items of a run failed with one
// error code.
#pragma once

#include <cstdint>
#include <string>

#include "migration_db/db_objects/db_object.h"

class DbObjectMessageError : public DbObject {
 public:
  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int32_t id() const { return id_; }
  // Points into the row.
  const char16_t* error_code() const { return error_code_; }
  int32_t count() const { return count_; }

 private:
  int32_t id_ = 0;                        // column 0
  const char16_t* error_code_ = nullptr;  // column 1
  int32_t count_ = 0;                     // column 2
};

// A failed item of the item views of a user's database. Columns 0 to 6 are
// the same for every kind: run id, folder id, item id (MessageRunId), the
// item's own failure text, error code, request and response; the kind's
// texts follow, then its times (seconds since 1970-01-01 UTC).
class DbObjectItem : public DbObject {
 public:
  static constexpr int kMaxTexts = 3;
  static constexpr int kMaxTimes = 2;

  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int text_count() const { return text_count_; }
  int time_count() const { return time_count_; }

  int32_t migration_id = 0;    // column 0
  int32_t folder_id = 0;       // column 1
  int32_t message_id = 0;      // column 2
  std::u16string failure_text; // column 3
  std::u16string error_code;   // column 4
  std::u16string request;      // column 5
  std::u16string response;     // column 6
  std::u16string texts[kMaxTexts];  // columns 7 on
  int64_t times[kMaxTimes] = {};    // after the texts

 protected:
  DbObjectItem(int text_count, int time_count) : text_count_(text_count), time_count_(time_count) {}

 private:
  int text_count_;
  int time_count_;
};

// ViewMessageDetails, ViewMessageAggregateDetails: sender, recipients,
// subject; the sent time.
class DbObjectMessage : public DbObjectItem {
 public:
  DbObjectMessage() : DbObjectItem(3, 1) {}
};

// ViewCalendarDetails, ViewCalendarAggregateDetails: organizer, attendees,
// title; the start and end times.
class DbObjectCalendar : public DbObjectItem {
 public:
  DbObjectCalendar() : DbObjectItem(3, 2) {}
};

// ViewContactDetails, ViewContactAggregateDetails: full name, e-mail address.
class DbObjectContact : public DbObjectItem {
 public:
  DbObjectContact() : DbObjectItem(2, 0) {}
};
