// The registered data providers as the report pages use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migration/reports/db_providers/db_item_provider.h"
#include "migration/reports/db_providers/migration_data_factory.h"

// The registered provider of the type when it is of class T, else null.
template <typename T>
T* GetProvider(int32_t type) {
  return dynamic_cast<T*>(MigrationDataFactory::GetInstance()->GetProviderInst(type));
}

// The item provider of a folder type: 0 mail, 1 calendar, 2 contacts; null
// for any other type.
ItemDataProvider* GetItemProvider(int32_t folder_type);

// What names an item: the subject of a mail, the title of a calendar entry,
// the full name of a contact.
std::u16string GetItemLabelText(const ItemDataProvider& item);

// Appends the object's GetDetailsList to the body.
HRESULT AppendDetailsList(HtmlElement* body, MigrationDataProvider* object, const PageParameters& parameters);

// Appends a table of the rows to the body: border 1, width 100%, one column
// per title, a row of as many cells per object. The rows are kept and each
// is written by its object's WriteRow when the page is written.
HRESULT AppendRowTableOf(HtmlElement* body, const std::vector<std::u16string>& titles,
                         const std::vector<MigrationDataProvider*>& rows, const PageParameters& parameters);

template <typename T>
HRESULT AppendRowTable(HtmlElement* body, const std::vector<std::u16string>& titles, const ProviderList<T>& rows,
                       const PageParameters& parameters) {
  std::vector<MigrationDataProvider*> plain;
  plain.reserve(rows.size());
  for (const RefPtr<T>& row : rows) plain.push_back(row.get());
  return AppendRowTableOf(body, titles, plain, parameters);
}
