/*
 * Keeps a binding's widgets alive and copies the model's state to them, with updating_ set so that
 * Input ignores the signals this raises.
 */
#include "mivex_ui/gtk/control_binding.h"

#include "mivex_ui/gtk/gtk_ui_dispatcher.h"

ControlBinding::~ControlBinding() {
  for (GtkWidget* widget : kept_) g_object_unref(widget);
}

GtkWidget* ControlBinding::Keep(GtkWidget* widget) {
  // Sinking the floating reference makes it the binding's own, which the destructor releases.
  kept_.push_back(GTK_WIDGET(g_object_ref_sink(widget)));
  return widget;
}

void ControlBinding::Name(GtkWidget* widget, const std::string& prefix, int id) {
  gtk_widget_set_name(widget, (prefix + "-" + std::to_string(id)).c_str());
}

void ControlBinding::Refresh() {
  AssertUiThread();
  updating_ = true;
  for (int id : Ids()) {
    const ControlState& state = sink_->State(id);
    GtkWidget* root = Root(id);
    gtk_widget_set_visible(root, state.visible);
    gtk_widget_set_sensitive(root, state.enabled);
  }
  Update();
  updating_ = false;
}
