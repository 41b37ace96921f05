/*
 * Builds one page of the wizard, or the body of a dialog, from a control table. A first pass
 * creates the bindings and indexes them by control id; a second pass walks the table again and
 * places each control's widget in a four-column grid, choosing the row and column from the
 * control's kind and its neighbours. The table's order therefore decides the layout as well as the
 * Tab order. Afterwards Refresh brings the bindings up to date, and the focus methods find widgets
 * through the same index.
 */
#include "mivex_ui/gtk/page_view.h"

#include <algorithm>

#include "mivex_ui/gtk/gtk_text.h"

namespace {

// The extra column takes browse buttons, result cells and the label after a progress bar; the help
// column takes help icons and the link after a result cell.
enum Column { kLabelColumn = 0, kFieldColumn = 1, kExtraColumn = 2, kHelpColumn = 3 };

// The kinds that stand in the field column and can be named by a label before them. Check boxes,
// radios and read-only texts are not among them and start at the label column.
bool IsField(ControlKind kind) {
  switch (kind) {
    case ControlKind::kEdit:
    case ControlKind::kPasswordEdit:
    case ControlKind::kNumericEdit:
    case ControlKind::kDropDown:
    case ControlKind::kDatePicker:
    case ControlKind::kProgress:
      return true;
    default:
      return false;
  }
}

// A browse button is known by its caption alone, which must be exactly "...". Any other caption
// puts the button on a row of its own.
bool IsBrowseButton(const ControlSpec& spec) {
  return spec.kind == ControlKind::kButton && spec.caption != nullptr && std::u16string(spec.caption) == u"...";
}

bool Contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

PageView::PageView(ControlSink* sink, std::span<const ControlSpec> table, const PageLayout& layout,
                   const std::string& prefix) {
  // Sinking the floating reference makes the page an owner of the box, so the box survives being
  // taken out of a container; the destructor gives this reference back.
  box_ = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 8)));
  gtk_style_context_add_class(gtk_widget_get_style_context(box_), "mivex-page");
  g_object_set(box_, "margin", 12, nullptr);
  if (!layout.title.empty()) {
    GtkWidget* title = gtk_label_new(ToUtf8(layout.title).c_str());
    gtk_label_set_xalign(GTK_LABEL(title), 0.0f);
    gtk_style_context_add_class(gtk_widget_get_style_context(title), "mivex-title");
    gtk_widget_set_name(title, (prefix + "-title").c_str());
    gtk_box_pack_start(GTK_BOX(box_), title, FALSE, FALSE, 0);
  }
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_box_pack_start(GTK_BOX(box_), grid, TRUE, TRUE, 0);

  // One binding per control (one per radio group), in table order.
  std::vector<const std::vector<int>*> groups_done;
  for (const ControlSpec& spec : table) {
    // A radio group's binding registers the ids of all its radios, so the group's later radios are
    // skipped here.
    if (by_id_.count(spec.id) != 0) continue;
    std::unique_ptr<ControlBinding> binding;
    switch (spec.kind) {
      case ControlKind::kLabel:
        binding = MakeLabelBinding(sink, spec, prefix, Contains(layout.result_cells, spec.id));
        break;
      case ControlKind::kEdit:
        binding = MakeEntryBinding(sink, spec, prefix);
        break;
      case ControlKind::kPasswordEdit:
        binding = MakePasswordBinding(sink, spec, prefix);
        break;
      case ControlKind::kNumericEdit:
        binding = MakeSpinBinding(sink, spec, prefix);
        break;
      case ControlKind::kReadOnlyText:
        binding = MakeReadOnlyTextBinding(sink, spec, prefix);
        break;
      case ControlKind::kCheckBox:
        binding = MakeCheckBinding(sink, spec, prefix);
        break;
      case ControlKind::kRadio: {
        std::vector<ControlSpec> radios;
        const std::vector<int>* group = nullptr;
        // With a group {5, 6, 7}, meeting radio 5 collects all three in table order. A radio that
        // is in no group gets a binding of its own.
        for (const std::vector<int>& candidate : layout.radio_groups) {
          if (Contains(candidate, spec.id)) group = &candidate;
        }
        for (const ControlSpec& other : table) {
          if (other.kind == ControlKind::kRadio && (other.id == spec.id || (group && Contains(*group, other.id)))) {
            radios.push_back(other);
          }
        }
        binding = MakeRadioGroupBinding(sink, radios, prefix);
        break;
      }
      case ControlKind::kButton:
        binding = MakeButtonBinding(sink, spec, prefix);
        break;
      case ControlKind::kDropDown:
        binding = MakeComboBinding(sink, spec, prefix);
        break;
      case ControlKind::kLink:
        binding = MakeLinkBinding(sink, spec, prefix);
        break;
      case ControlKind::kHelpIcon:
        binding = MakeHelpIconBinding(sink, spec, prefix);
        break;
      case ControlKind::kDatePicker:
        binding = MakeDateBinding(sink, spec, prefix);
        break;
      case ControlKind::kProgress:
        binding = MakeProgressBinding(sink, spec, prefix);
        break;
    }
    // The index holds plain pointers and bindings_ owns the objects. Moving the unique_ptr or
    // growing the vector does not move the binding itself, so the pointers stay valid.
    for (int id : binding->Ids()) by_id_[id] = binding.get();
    bindings_.push_back(std::move(binding));
  }

  // Places every control; remembers each control's row.
  std::map<int, int> row_of;
  std::vector<GtkWidget*> focus_order;
  int row = -1;
  for (size_t i = 0; i < table.size(); ++i) {
    const ControlSpec& spec = table[i];
    GtkWidget* widget = by_id_[spec.id]->Root(spec.id);
    const ControlSpec* previous = i > 0 ? &table[i - 1] : nullptr;
    const ControlSpec* next = i + 1 < table.size() ? &table[i + 1] : nullptr;
    const auto anchor = layout.help_anchors.find(spec.id);
    // The anchor must stand earlier in the table, since its row is known only once it has been
    // placed. Otherwise the icon falls to the next rule and joins the current row.
    if (spec.kind == ControlKind::kHelpIcon && anchor != layout.help_anchors.end() && row_of.count(anchor->second)) {
      gtk_grid_attach(GTK_GRID(grid), widget, kHelpColumn, row_of[anchor->second], 1, 1);
      row_of[spec.id] = row_of[anchor->second];
    } else if (previous != nullptr && row >= 0 &&
               (spec.kind == ControlKind::kHelpIcon || IsBrowseButton(spec) ||
                (Contains(layout.result_cells, spec.id) && previous->kind == ControlKind::kLabel) ||
                (spec.kind == ControlKind::kLink && Contains(layout.result_cells, previous->id)) ||
                (spec.kind == ControlKind::kLabel && previous->kind == ControlKind::kProgress))) {
      // These controls continue the current row, so row is not advanced. For a label, its result
      // cell and a link, the columns are 0, 2 and 3.
      const int column = spec.kind == ControlKind::kHelpIcon || spec.kind == ControlKind::kLink ? kHelpColumn
                                                                                                : kExtraColumn;
      gtk_grid_attach(GTK_GRID(grid), widget, column, row, 1, 1);
      row_of[spec.id] = row;
    } else if (IsField(spec.kind) && previous != nullptr && previous->kind == ControlKind::kLabel &&
               row_of.count(previous->id) && row_of[previous->id] == row && gtk_widget_get_parent(widget) == nullptr &&
               !Contains(layout.result_cells, previous->id) && previous->caption != nullptr) {
      gtk_grid_attach(GTK_GRID(grid), widget, kFieldColumn, row, 1, 1);
      row_of[spec.id] = row;
      GtkWidget* label = by_id_[previous->id]->Root(previous->id);
      // Pressing the label's mnemonic now moves the focus to the field.
      gtk_label_set_mnemonic_widget(GTK_LABEL(label), by_id_[spec.id]->FocusWidget(spec.id));
    } else if (spec.kind == ControlKind::kLabel && next != nullptr && IsField(next->kind) && spec.caption != nullptr) {
      // A label that names the field after it: column 0 of the field's row.
      gtk_grid_attach(GTK_GRID(grid), widget, kLabelColumn, ++row, 1, 1);
      row_of[spec.id] = row;
    } else if (IsField(spec.kind) && spec.caption != nullptr) {
      // A field with its own caption (the modal dialogs): a mnemonic label.
      GtkWidget* label = gtk_label_new_with_mnemonic(MnemonicText(spec.caption).c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
      gtk_label_set_mnemonic_widget(GTK_LABEL(label), by_id_[spec.id]->FocusWidget(spec.id));
      gtk_grid_attach(GTK_GRID(grid), label, kLabelColumn, ++row, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), widget, kFieldColumn, row, 1, 1);
      row_of[spec.id] = row;
    } else if (IsField(spec.kind)) {
      gtk_grid_attach(GTK_GRID(grid), widget, kFieldColumn, ++row, 1, 1);
      row_of[spec.id] = row;
    } else {
      // Everything else opens a new row and spans the label and field columns.
      gtk_grid_attach(GTK_GRID(grid), widget, kLabelColumn, ++row, 2, 1);
      row_of[spec.id] = row;
    }
    focus_order.push_back(widget);
    // FocusFirstField later walks this list, so it follows the table as well.
    order_.emplace_back(spec.id, spec.kind);
  }
  // Tab follows the table, wherever a control stands.
  GList* chain = nullptr;
  // Prepending from the back gives the table's order without walking the list for each append.
  for (auto it = focus_order.rbegin(); it != focus_order.rend(); ++it) chain = g_list_prepend(chain, *it);
  // The focus chain call is deprecated in GTK 3, hence the suppressed warning. GTK copies the
  // list, so it can be freed right after.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(grid), chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(chain);
  // This shows every child, also one hidden before, so a control can be hidden only after this
  // call.
  gtk_widget_show_all(box_);
}

// The bindings go first, while their widgets still exist. Destroying the box then takes it out of
// its parent, and the unref drops the reference taken in the constructor.
PageView::~PageView() {
  bindings_.clear();
  gtk_widget_destroy(box_);
  g_object_unref(box_);
}

void PageView::Refresh() {
  for (const std::unique_ptr<ControlBinding>& binding : bindings_) binding->Refresh();
}

GtkWidget* PageView::FocusWidget(int id) const {
  const auto found = by_id_.find(id);
  return found != by_id_.end() ? found->second->FocusWidget(id) : nullptr;
}

void PageView::FocusFirstField() {
  for (const auto& [id, kind] : order_) {
    // Links and help icons are passed over so that the focus lands on a control the user works
    // with.
    if (kind == ControlKind::kLink || kind == ControlKind::kHelpIcon) continue;
    GtkWidget* widget = FocusWidget(id);
    // Shown within the page (the window itself may not be shown yet).
    bool shown = widget != nullptr;
    // gtk_widget_get_visible tells only of the widget itself, so each ancestor below the box is
    // asked too; a field inside a hidden container does not count as shown.
    for (GtkWidget* it = widget; shown && it != nullptr && it != box_; it = gtk_widget_get_parent(it)) {
      shown = gtk_widget_get_visible(it);
    }
    if (shown && gtk_widget_get_can_focus(widget) && gtk_widget_is_sensitive(widget)) {
      gtk_widget_grab_focus(widget);
      return;
    }
  }
  // With no suitable control, GTK picks the first widget that accepts the focus, which may be a
  // link or a help icon.
  gtk_widget_child_focus(box_, GTK_DIR_TAB_FORWARD);
}
