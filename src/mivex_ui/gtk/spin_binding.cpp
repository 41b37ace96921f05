// A number field (the IMAP port, users at a time) as a spin button. Its text
// goes to the model as typed, so the model's own range check answers a
// number out of range or no number at all; the arrows step by one.
#include "mivex_ui/gtk/entry_binding.h"

std::unique_ptr<ControlBinding> MakeSpinBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix) {
  GtkWidget* spin = gtk_spin_button_new_with_range(0, 999999, 1);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), FALSE);
  gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(spin), GTK_UPDATE_IF_VALID);
  gtk_entry_set_width_chars(GTK_ENTRY(spin), 7);
  auto binding = std::make_unique<TextFieldBinding>(sink, spec, prefix, spin);
  gtk_widget_set_hexpand(spin, FALSE);
  gtk_widget_set_halign(spin, GTK_ALIGN_START);
  return binding;
}
