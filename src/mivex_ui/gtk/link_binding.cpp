// A link: a label whose "<a>" span (or whole text) is a link. Activating it,
// by the mouse or by Return or Space while it has focus, is the model's
// click; the model decides what opens, so GTK's own open of the address never
// runs. The visited colour follows the model's link.
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"

namespace {

class LinkBinding final : public ControlBinding {
 public:
  LinkBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix)
      : ControlBinding(sink), id_(spec.id) {
    label_ = Keep(gtk_label_new(nullptr));
    Name(label_, prefix, id_);
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label_), 70);
    gtk_label_set_track_visited_links(GTK_LABEL(label_), FALSE);
    gtk_widget_set_can_focus(label_, TRUE);
    g_signal_connect(label_, "activate-link", G_CALLBACK(&LinkBinding::OnActivateLink), this);
    g_signal_connect(label_, "key-press-event", G_CALLBACK(&LinkBinding::OnKey), this);
  }
  GtkWidget* Root(int) const override { return label_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override {
    const ControlState& state = sink_->State(id_);
    const std::string markup = LinkMarkup(state.text.empty() ? state.caption : state.text);
    if (markup != markup_) {
      gtk_label_set_markup(GTK_LABEL(label_), markup.c_str());
      gtk_widget_set_can_focus(label_, TRUE);
      markup_ = markup;
    }
    GtkStyleContext* style = gtk_widget_get_style_context(label_);
    if (sink_->LinkVisited(id_)) {
      gtk_style_context_add_class(style, "mivex-visited");
    } else {
      gtk_style_context_remove_class(style, "mivex-visited");
    }
  }

 private:
  void Activate() {
    Input([this] { sink_->Click(id_); });
  }
  static gboolean OnActivateLink(GtkLabel*, gchar*, gpointer self) {
    static_cast<LinkBinding*>(self)->Activate();
    return TRUE;
  }
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    switch (event->keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
      case GDK_KEY_space:
      case GDK_KEY_KP_Space:
        static_cast<LinkBinding*>(self)->Activate();
        return TRUE;
      default:
        return FALSE;
    }
  }

  int id_;
  GtkWidget* label_;
  std::string markup_;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeLinkBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix) {
  return std::make_unique<LinkBinding>(sink, spec, prefix);
}
