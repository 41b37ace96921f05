// The item data (types 3 to 5): the failed mail, calendar and contact items
// of a folder of a user's database, each with the texts of its error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migration_db/db_objects/db_object_message.h"
#include "migration/reports/db_providers/migration_data_provider.h"

// What sets the three kinds apart.
struct ItemKind {
  int32_t data_type;
  int text_count;  // texts of the row: the last one is the item's link
  int time_count;  // dates after the texts
  std::vector<std::u16string> titles;
};

class ItemDataProvider : public MigrationDataProvider {
 public:
  const std::vector<std::u16string>& GetColumnTitles() const override { return kind_.titles; }

  // The failed items of folder "folder_id" of the user "user_id" in run
  // "run_id" (latest state over all runs for 0 or less). The view is the one
  // of "folder_type" (0 mail, 1 calendar, 2 contacts); any other type gives
  // none.
  virtual HRESULT GetItemDataList(const PageParameters& parameters, ProviderList<ItemDataProvider>* list);
  // The item whose id is "message_id" read as a decimal number (bound, never
  // written into the statement); S_OK and no object when there is none.
  virtual HRESULT GetItemData(const PageParameters& parameters, ItemDataProvider** item);

  std::u16string GetErrorMessage() const { return error_message; }
  std::u16string GetErrorDescription() const { return error_description; }
  std::u16string GetRequest() const { return request; }
  std::u16string GetResponse() const { return response; }

  const ItemKind& kind() const { return kind_; }

  int32_t message_id = 0;
  // Mail: sender, recipients, subject; calendar: organizer, attendees,
  // title; contact: full name, e-mail address.
  std::u16string texts[DbObjectItem::kMaxTexts];
  // Mail: the sent date; calendar: the start and end dates.
  std::u16string dates[DbObjectItem::kMaxTimes];
  std::u16string error_code;
  std::u16string severity;
  // ErrorDetails of the error code.
  std::u16string error_message;
  // The item's own failure text, else ErrorDesc of the error code.
  std::u16string error_description;
  std::u16string request;
  std::u16string response;

 protected:
  explicit ItemDataProvider(const ItemKind& kind) : kind_(kind) {}
  HRESULT BuildCells(const PageParameters& parameters) override;
  // A new empty item of the same class.
  virtual ItemDataProvider* CreateSameKind() const = 0;

 private:
  HRESULT PrepareItems(const PageParameters& parameters, bool one_item, RefPtr<DbConnection>* connection,
                       SqliteStatement* statement);
  HRESULT ReadItems(const PageParameters& parameters, bool one_item, ProviderList<ItemDataProvider>* list);

  const ItemKind& kind_;
};

class DbMailProvider : public ItemDataProvider {
 public:
  DbMailProvider();
  const std::u16string& sender() const { return texts[0]; }
  const std::u16string& recipients() const { return texts[1]; }
  const std::u16string& subject() const { return texts[2]; }
  const std::u16string& date() const { return dates[0]; }

 protected:
  ItemDataProvider* CreateSameKind() const override;
};

class DbCalendarProvider : public ItemDataProvider {
 public:
  DbCalendarProvider();
  const std::u16string& organizer() const { return texts[0]; }
  const std::u16string& attendees() const { return texts[1]; }
  const std::u16string& title() const { return texts[2]; }
  const std::u16string& start_date() const { return dates[0]; }
  const std::u16string& end_date() const { return dates[1]; }

 protected:
  ItemDataProvider* CreateSameKind() const override;
};

class DbContactProvider : public ItemDataProvider {
 public:
  DbContactProvider();
  const std::u16string& full_name() const { return texts[0]; }
  const std::u16string& email_address() const { return texts[1]; }

 protected:
  ItemDataProvider* CreateSameKind() const override;
};
