// A progress bar: the model's position (0-100) as the filled fraction.
#include "mivex_ui/gtk/control_binding.h"

namespace {

// Holds one bar for one control id, so Root has no need to look at the id it is given.
class ProgressBinding final : public ControlBinding {
 public:
  ProgressBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix)
      : ControlBinding(sink), id_(spec.id) {
    bar_ = Keep(gtk_progress_bar_new());
    Name(bar_, prefix, id_);
    gtk_widget_set_hexpand(bar_, TRUE);
    gtk_widget_set_valign(bar_, GTK_ALIGN_CENTER);
  }
  GtkWidget* Root(int) const override { return bar_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override {
    int value = sink_->State(id_).value;
    // Keeps the position within 0 to 100: -5 becomes 0 and 130 becomes 100. Dividing by 100.0
    // rather than 100 keeps the fraction, so 45 gives 0.45 where an integer division would give 0.
    value = value < 0 ? 0 : value > 100 ? 100 : value;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), value / 100.0);
  }

 private:
  int id_;
  GtkWidget* bar_;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeProgressBinding(ControlSink* sink, const ControlSpec& spec,
                                                    const std::string& prefix) {
  return std::make_unique<ProgressBinding>(sink, spec, prefix);
}
