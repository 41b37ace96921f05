// A check box with its "&" caption as mnemonic.
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"

namespace {

class CheckBinding final : public ControlBinding {
 public:
  CheckBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix)
      : ControlBinding(sink), id_(spec.id) {
    check_ = Keep(gtk_check_button_new_with_mnemonic(""));
    Name(check_, prefix, id_);
    g_signal_connect(check_, "toggled", G_CALLBACK(&CheckBinding::OnToggled), this);
  }
  GtkWidget* Root(int) const override { return check_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override {
    const ControlState& state = sink_->State(id_);
    const std::string caption = MnemonicText(state.caption);
    // The caption is kept in its converted form, so the label is set again only when the model's
    // text gives a different one.
    if (caption != caption_) {
      gtk_button_set_label(GTK_BUTTON(check_), caption.c_str());
      caption_ = caption;
    }
    // GTK raises "toggled" when this changes the box. Update runs inside Refresh, so Input drops
    // that signal and the model does not get its own value back as input.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check_), state.checked);
  }

 private:
  static void OnToggled(GtkToggleButton* button, gpointer self) {
    auto* binding = static_cast<CheckBinding*>(self);
    // The new state is read from the widget, since "toggled" fires after the change and does not
    // carry the value.
    const bool active = gtk_toggle_button_get_active(button) != FALSE;
    binding->Input([binding, active] { binding->sink_->SetChecked(binding->id_, active); });
  }

  int id_;
  GtkWidget* check_;
  std::string caption_;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeCheckBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix) {
  return std::make_unique<CheckBinding>(sink, spec, prefix);
}
