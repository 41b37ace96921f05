// The one-line text field shared by the entry, password and spin bindings:
// the model's text shown (set only when it differs, so the caret stays),
// every change sent back, Return activating the window's default button.
#pragma once

#include "mivex_ui/gtk/control_binding.h"

class TextFieldBinding : public ControlBinding {
 public:
  // `entry` is a new GtkEntry or one of its subclasses.
  TextFieldBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix, GtkWidget* entry);
  GtkWidget* Root(int) const override { return entry_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override;
  GtkWidget* entry_;

 private:
  static void OnChanged(GtkEditable* editable, gpointer self);
  int id_;
};
