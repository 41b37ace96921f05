// A text field; its cue text is the placeholder.
#include "mivex_ui/gtk/entry_binding.h"

#include "mivex_ui/gtk/gtk_text.h"
#include "platform/code_page.h"

// The entry goes through Keep first, so the binding holds its own reference whether or not a
// container has taken the widget.
TextFieldBinding::TextFieldBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix,
                                   GtkWidget* entry)
    : ControlBinding(sink), entry_(Keep(entry)), id_(spec.id) {
  Name(entry_, prefix, id_);
  gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
  gtk_widget_set_hexpand(entry_, TRUE);
  // Cue and tooltip are optional; null leaves the widget without one.
  if (spec.cue != nullptr) gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), ToUtf8(spec.cue).c_str());
  if (spec.tooltip != nullptr) gtk_widget_set_tooltip_text(entry_, ToUtf8(spec.tooltip).c_str());
  g_signal_connect(entry_, "changed", G_CALLBACK(&TextFieldBinding::OnChanged), this);
}

void TextFieldBinding::Update() {
  const std::string text = ToUtf8(sink_->State(id_).text);
  // A write here raises "changed", which Input drops because Update runs within Refresh.
  if (text != gtk_entry_get_text(GTK_ENTRY(entry_))) gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str());
}

void TextFieldBinding::OnChanged(GtkEditable* editable, gpointer self) {
  auto* binding = static_cast<TextFieldBinding*>(self);
  const std::u16string text = Utf8ToUtf16(gtk_entry_get_text(GTK_ENTRY(editable)));
  // The whole text is sent, not the single edit. Capturing it by reference works because Input
  // calls the lambda before it returns.
  binding->Input([binding, &text] { binding->sink_->SetText(binding->id_, text); });
}

std::unique_ptr<ControlBinding> MakeEntryBinding(ControlSink* sink, const ControlSpec& spec,
                                                 const std::string& prefix) {
  return std::make_unique<TextFieldBinding>(sink, spec, prefix, gtk_entry_new());
}
