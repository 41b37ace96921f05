// A push button ("...", "Advanced &Options", "Rer&un Tests"): its caption
// follows the model, a click goes to the model.
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"

namespace {

class ButtonBinding final : public ControlBinding {
 public:
  ButtonBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix)
      : ControlBinding(sink), id_(spec.id) {
    // The label starts empty; the first Refresh fills in the caption through Update.
    button_ = Keep(gtk_button_new_with_mnemonic(""));
    Name(button_, prefix, id_);
    gtk_widget_set_halign(button_, GTK_ALIGN_START);
    g_signal_connect(button_, "clicked", G_CALLBACK(&ButtonBinding::OnClicked), this);
  }
  GtkWidget* Root(int) const override { return button_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override {
    const std::string caption = MnemonicText(sink_->State(id_).caption);
    // The caption is compared with the last one set, after mnemonic conversion, so a refresh that
    // changes nothing leaves the GTK label alone.
    if (caption != caption_) {
      gtk_button_set_label(GTK_BUTTON(button_), caption.c_str());
      caption_ = caption;
    }
  }

 private:
  static void OnClicked(GtkButton*, gpointer self) {
    auto* binding = static_cast<ButtonBinding*>(self);
    // Input sends the click and then calls Changed on the sink, so whatever the model altered in
    // answer can be shown. The click carries only the control's id, because the button has no
    // state of its own to send.
    binding->Input([binding] { binding->sink_->Click(binding->id_); });
  }

  int id_;
  GtkWidget* button_;
  std::string caption_;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeButtonBinding(ControlSink* sink, const ControlSpec& spec,
                                                  const std::string& prefix) {
  return std::make_unique<ButtonBinding>(sink, spec, prefix);
}
