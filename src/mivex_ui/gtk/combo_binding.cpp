// A drop-down list: the model's entries and selection; a choice goes to the
// model.
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"

namespace {

class ComboBinding final : public ControlBinding {
 public:
  ComboBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix)
      : ControlBinding(sink), id_(spec.id) {
    combo_ = Keep(gtk_combo_box_text_new());
    Name(combo_, prefix, id_);
    gtk_widget_set_hexpand(combo_, TRUE);
    g_signal_connect(combo_, "changed", G_CALLBACK(&ComboBinding::OnChanged), this);
  }
  GtkWidget* Root(int) const override { return combo_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override {
    const ControlState& state = sink_->State(id_);
    // Rebuilding the list clears the GTK selection, so it is done only when the entries differ.
    // The "changed" signals it raises come during Refresh and are dropped by Input.
    if (state.items != items_) {
      gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo_));
      for (const std::u16string& item : state.items) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo_), ToUtf8(item).c_str());
      }
      items_ = state.items;
    }
    // A selection past the end shows as no choice: with 3 entries, 2 selects the last one and 3
    // becomes -1.
    const int selection = state.selection < static_cast<int>(items_.size()) ? state.selection : -1;
    // The active row is compared after any rebuild, so a selection lost by clearing the list is
    // set again even if the model's index stayed the same.
    if (gtk_combo_box_get_active(GTK_COMBO_BOX(combo_)) != selection) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo_), selection);
    }
  }

 private:
  static void OnChanged(GtkComboBox* combo, gpointer self) {
    auto* binding = static_cast<ComboBinding*>(self);
    // GTK reports -1 when no row is active, and that value is passed on unchanged.
    const int index = gtk_combo_box_get_active(combo);
    binding->Input([binding, index] { binding->sink_->Select(binding->id_, index); });
  }

  int id_;
  GtkWidget* combo_;
  std::vector<std::u16string> items_;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeComboBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix) {
  return std::make_unique<ComboBinding>(sink, spec, prefix);
}
