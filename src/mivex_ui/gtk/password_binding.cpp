// A password field: the text is never shown and input methods are told it
// is a password.
#include "mivex_ui/gtk/entry_binding.h"

std::unique_ptr<ControlBinding> MakePasswordBinding(ControlSink* sink, const ControlSpec& spec,
                                                    const std::string& prefix) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  return std::make_unique<TextFieldBinding>(sink, spec, prefix, entry);
}
