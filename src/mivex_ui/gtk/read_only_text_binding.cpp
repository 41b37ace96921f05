// A read-only text box. For the page's log box the text comes from the log
// buffer: new text is appended at the end, and the view follows it only when
// its end was visible before, so a reader scrolled back keeps their place.
// Other read-only boxes show the control's text.
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"

namespace {

class ReadOnlyTextBinding final : public ControlBinding {
 public:
  ReadOnlyTextBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix)
      : ControlBinding(sink), id_(spec.id), log_(sink->LogOf(spec.id)) {
    view_ = gtk_text_view_new();
    Name(view_, prefix, id_);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view_), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view_), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_WORD_CHAR);
    gtk_widget_set_can_focus(view_, log_ != nullptr);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // Without left gravity the mark stays to the right of text inserted at its place, so it
    // remains at the end of the buffer through every append.
    end_mark_ = gtk_text_buffer_create_mark(buffer, "end", &end, FALSE);
    if (log_ != nullptr) {
      root_ = Keep(gtk_scrolled_window_new(nullptr, nullptr));
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root_), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
      gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(root_), 160);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(root_), GTK_SHADOW_IN);
      gtk_widget_set_vexpand(root_, TRUE);
      gtk_container_add(GTK_CONTAINER(root_), view_);
    } else {
      root_ = Keep(view_);
      gtk_style_context_add_class(gtk_widget_get_style_context(view_), "mivex-static-text");
    }
    gtk_widget_set_hexpand(root_, TRUE);
  }
  GtkWidget* Root(int) const override { return root_; }
  GtkWidget* FocusWidget(int) const override { return view_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override {
    const std::string text = ToUtf8(log_ != nullptr ? log_->Text() : sink_->State(id_).text);
    if (text == shown_) return;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
    // Must be asked before the buffer changes, since added text lengthens the document and the old
    // position would no longer count as the end.
    const bool follow = log_ != nullptr && EndVisible();
    // Appends only when the new text begins with what is shown: "ab" followed by "abc" inserts
    // just "c". A log that was cleared or rewritten fails this test and replaces the whole buffer.
    if (log_ != nullptr && text.size() > shown_.size() && text.compare(0, shown_.size(), shown_) == 0) {
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(buffer, &end);
      const std::string added = text.substr(shown_.size());
      gtk_text_buffer_insert(buffer, &end, added.c_str(), static_cast<gint>(added.size()));
    } else {
      gtk_text_buffer_set_text(buffer, text.c_str(), static_cast<gint>(text.size()));
    }
    shown_ = text;
    // The last argument, 1.0, aligns the mark with the bottom edge of the view.
    if (follow) gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(view_), end_mark_, 0.0, TRUE, 0.0, 1.0);
  }

 private:
  // Call it only with a log, as only then is root_ a scrolled window. With a page of 160 and an
  // upper bound of 500, a value of 340 counts as the end (500 >= 499) and 300 does not (460). The
  // 1.0 allows for fractional positions.
  bool EndVisible() const {
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root_));
    return gtk_adjustment_get_value(adjustment) + gtk_adjustment_get_page_size(adjustment) >=
           gtk_adjustment_get_upper(adjustment) - 1.0;
  }

  int id_;
  LogBuffer* log_;
  GtkWidget* view_;
  GtkWidget* root_;
  GtkTextMark* end_mark_;
  // The UTF-8 text last put into the buffer; Update compares against it both to skip unchanged
  // text and to find the appended part.
  std::string shown_;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeReadOnlyTextBinding(ControlSink* sink, const ControlSpec& spec,
                                                        const std::string& prefix) {
  return std::make_unique<ReadOnlyTextBinding>(sink, spec, prefix);
}
