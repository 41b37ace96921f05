// One page (or small dialog) of the wizard as GTK widgets: the bold title,
// then a grid built from the control table, one binding per control kind.
// A label followed by its field shares the field's row and is its mnemonic;
// a "..." button and a help icon stand beside the control they belong to.
// Tab visits the controls in the table's order.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mivex_ui/gtk/control_binding.h"

struct PageLayout {
  std::u16string title;                        // empty: no title row
  std::vector<std::vector<int>> radio_groups;  // the page's groups
  std::vector<int> result_cells;               // labels coloured by result
  // Help icons that stand beside another control than the one before them
  // in the table: icon id -> the control's id.
  std::map<int, int> help_anchors;
};

class PageView {
 public:
  // `prefix` names the widgets "<prefix>-<id>".
  PageView(ControlSink* sink, std::span<const ControlSpec> table, const PageLayout& layout,
           const std::string& prefix);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* Widget() const { return box_; }
  // Shows the model's state of every control.
  void Refresh();
  // The widget that takes focus for the control (null for an unknown id).
  GtkWidget* FocusWidget(int id) const;
  // Gives the focus to the page's first field that can take it, in the
  // table's order; links and help icons are left out, so that Return on a
  // page just shown is the default button and never opens a link. With no
  // such field, the first control that can take the focus has it.
  void FocusFirstField();

 private:
  GtkWidget* box_;
  std::vector<std::unique_ptr<ControlBinding>> bindings_;
  std::map<int, ControlBinding*> by_id_;
  // The controls in the table's order, with their kinds.
  std::vector<std::pair<int, ControlKind>> order_;
};
