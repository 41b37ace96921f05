// A static text: its text, else its caption; "&" captions are the mnemonic
// of the field that follows (the page view links them). A result cell of
// the diagnostics shows "Failed" in the failure colour and any other result
// in the success colour.
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"
#include "mivex_ui/run_texts.h"

namespace {

class LabelBinding final : public ControlBinding {
 public:
  LabelBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix, bool result_cell)
      : ControlBinding(sink), id_(spec.id), result_cell_(result_cell) {
    label_ = Keep(gtk_label_new(nullptr));
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label_), 70);
    Name(label_, prefix, id_);
    if (result_cell_) gtk_style_context_add_class(gtk_widget_get_style_context(label_), "mivex-result");
  }
  GtkWidget* Root(int) const override { return label_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override {
    const ControlState& state = sink_->State(id_);
    const std::u16string& shown = state.text.empty() ? state.caption : state.text;
    const std::string text = MnemonicText(shown);
    if (text != shown_) {
      gtk_label_set_text_with_mnemonic(GTK_LABEL(label_), text.c_str());
      shown_ = text;
    }
    if (!result_cell_) return;
    GtkStyleContext* style = gtk_widget_get_style_context(label_);
    const bool failed = state.text == kFailed;
    if (failed) {
      gtk_style_context_add_class(style, "mivex-failed");
    } else {
      gtk_style_context_remove_class(style, "mivex-failed");
    }
    if (!failed && !state.text.empty()) {
      gtk_style_context_add_class(style, "mivex-passed");
    } else {
      gtk_style_context_remove_class(style, "mivex-passed");
    }
  }

 private:
  int id_;
  bool result_cell_;
  GtkWidget* label_;
  std::string shown_ = "\x01";
};

}  // namespace

std::unique_ptr<ControlBinding> MakeLabelBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix,
                                                 bool result_cell) {
  return std::make_unique<LabelBinding>(sink, spec, prefix, result_cell);
}
