#include "migration/reports/page_providers.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "platform/ref_counted.h"

ItemDataProvider* GetItemProvider(int32_t folder_type) {
  if (folder_type < 0 || folder_type > 2) return nullptr;
  return GetProvider<ItemDataProvider>(kDataTypeMail + folder_type);
}

std::u16string GetItemLabelText(const ItemDataProvider& item) {
  if (const auto* mail = dynamic_cast<const DbMailProvider*>(&item)) return mail->subject();
  if (const auto* event = dynamic_cast<const DbCalendarProvider*>(&item)) return event->title();
  if (const auto* contact = dynamic_cast<const DbContactProvider*>(&item)) return contact->full_name();
  return std::u16string();
}

HRESULT AppendDetailsList(HtmlElement* body, MigrationDataProvider* object, const PageParameters& parameters) {
  FRAME_BEGIN("AppendDetailsList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr && object != nullptr);
  HtmlElement* list = nullptr;
  FRAME_CHECK_HR(object->GetDetailsList(parameters, &list));
  body->AddChild(list);
  FRAME_RETURN();
}

namespace {

// The rows of a table, written straight into the page's text when the page
// is written; the rows stay with the node until then.
class RowsNode : public HtmlWrittenNode {
 public:
  RowsNode(const std::vector<MigrationDataProvider*>& rows, uint32_t columns, const PageParameters& parameters)
      : columns_(columns), parameters_(parameters) {
    rows_.reserve(rows.size());
    for (MigrationDataProvider* row : rows) {
      row->AddRef();
      rows_.emplace_back(row);
    }
  }

  HRESULT Write(HtmlUtf8TextWriter* writer) const override {
    RowLinks links(parameters_);
    for (const RefPtr<MigrationDataProvider>& row : rows_) {
      const HRESULT hr = row->WriteRow(writer, columns_, &links);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  std::vector<RefPtr<MigrationDataProvider>> rows_;
  uint32_t columns_;
  PageParameters parameters_;
};

}  // namespace

HRESULT AppendRowTableOf(HtmlElement* body, const std::vector<std::u16string>& titles,
                         const std::vector<MigrationDataProvider*>& rows, const PageParameters& parameters) {
  FRAME_BEGIN("AppendRowTableOf", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr);
  const auto columns = static_cast<uint32_t>(titles.size());
  // A table that MakeTable gives cells gets its rows appended one by one;
  // any other keeps MakeTable's shape (no rows, the cells released).
  const bool has_cells = !rows.empty() && columns >= 1 && columns <= kMaxTableColumns;
  RefPtr<HtmlElement> table(MakeTable(1, 100, has_cells ? 0 : static_cast<uint32_t>(rows.size()), columns, u"", titles));
  if (!table) FRAME_FAIL(E_OUTOFMEMORY);
  if (has_cells) {
    // Ten thousand users are over a quarter of a million elements: the rows
    // are written straight into the page instead.
    HtmlNode* rows_node = new (std::nothrow) RowsNode(rows, columns, parameters);
    if (rows_node == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
    table->GetChild(2)->AddChild(rows_node);
  } else {
    for (size_t i = 0; i < rows.size(); ++i) {
      FRAME_CHECK_HR(rows[i]->AddRowToTable(table.get(), static_cast<uint32_t>(i + 1), parameters));
    }
  }
  body->AddChild(table.Detach());
  FRAME_RETURN();
}
