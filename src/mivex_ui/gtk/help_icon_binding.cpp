// A help icon: a focusable button that opens a popover with the help text.
// Escape or the window losing focus closes it; a link in the text is opened
// through the desktop and closes it.
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"
#include "platform/code_page.h"

namespace {

// The popover is built once, in the constructor, and each click pops it up again. The focus
// handler is connected on a click, because the button has no window yet while the binding is being
// built.
class HelpIconBinding final : public ControlBinding {
 public:
  HelpIconBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix)
      : ControlBinding(sink), id_(spec.id) {
    // A drawn "?" needs no icon theme.
    button_ = Keep(gtk_button_new_with_label("?"));
    gtk_button_set_relief(GTK_BUTTON(button_), GTK_RELIEF_NONE);
    gtk_widget_set_halign(button_, GTK_ALIGN_START);
    gtk_widget_set_valign(button_, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(button_), "mivex-help");
    Name(button_, prefix, id_);
    popover_ = gtk_popover_new(button_);
    gtk_popover_set_modal(GTK_POPOVER(popover_), TRUE);
    // Lets code that has just the button find its popover; the entry is a plain pointer and owns
    // nothing.
    g_object_set_data(G_OBJECT(button_), "mivex-popover", popover_);
    gtk_widget_set_name(popover_, (prefix + "-" + std::to_string(id_) + "-popup").c_str());
    GtkWidget* text = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(text), HelpMarkup(spec.help != nullptr ? spec.help : u"").c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    g_object_set(text, "margin", 8, nullptr);
    gtk_container_add(GTK_CONTAINER(popover_), text);
    // Popping up the popover does not show its child, so the label is shown here.
    gtk_widget_show(text);
    g_signal_connect(text, "activate-link", G_CALLBACK(&HelpIconBinding::OnActivateLink), this);
    g_signal_connect(button_, "clicked", G_CALLBACK(&HelpIconBinding::OnClicked), this);
  }
  // The window can outlive this binding. Without the disconnect a later focus-out would call into
  // a deleted object, and without removing the weak pointer GLib would write to the freed top_.
  ~HelpIconBinding() override {
    if (top_ != nullptr) {
      g_signal_handler_disconnect(top_, focus_handler_);
      g_object_remove_weak_pointer(G_OBJECT(top_), reinterpret_cast<gpointer*>(&top_));
    }
  }
  GtkWidget* Root(int) const override { return button_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  // The help text is fixed at construction, so a refresh has nothing to change.
  void Update() override {}

 private:
  static void OnClicked(GtkButton*, gpointer self) {
    auto* binding = static_cast<HelpIconBinding*>(self);
    gtk_popover_popup(GTK_POPOVER(binding->popover_));
    // Another window taking the focus closes the popup.
    GtkWidget* top = gtk_widget_get_toplevel(binding->button_);
    // A non-null top_ means the handler is connected, so repeated clicks do not add more. The type
    // check is needed because gtk_widget_get_toplevel returns the topmost ancestor even when that
    // is not a window.
    if (binding->top_ == nullptr && GTK_IS_WINDOW(top)) {
      binding->top_ = top;
      g_object_add_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(&binding->top_));
      binding->focus_handler_ =
          g_signal_connect(top, "focus-out-event", G_CALLBACK(&HelpIconBinding::OnFocusOut), binding);
    }
  }
  static gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    gtk_popover_popdown(GTK_POPOVER(static_cast<HelpIconBinding*>(self)->popover_));
    // FALSE lets the window's other focus handling go on.
    return FALSE;
  }
  static gboolean OnActivateLink(GtkLabel*, gchar* uri, gpointer self) {
    auto* binding = static_cast<HelpIconBinding*>(self);
    binding->sink_->OpenAddress(Utf8ToUtf16(uri != nullptr ? uri : ""));
    gtk_popover_popdown(GTK_POPOVER(binding->popover_));
    // TRUE tells GTK the link was handled, so it does not open the address a second time itself.
    return TRUE;
  }

  int id_;
  GtkWidget* button_;
  GtkWidget* popover_;
  GtkWidget* top_ = nullptr;  // cleared by GLib when the window goes
  gulong focus_handler_ = 0;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeHelpIconBinding(ControlSink* sink, const ControlSpec& spec,
                                                    const std::string& prefix) {
  return std::make_unique<HelpIconBinding>(sink, spec, prefix);
}
