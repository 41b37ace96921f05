// What the window tests share: GTK on the test's display (a missing display
// fails the test), the test's thread as the owner of the main context, the
// main loop run for a while, widgets found by name, keys sent to a window,
// and answers given to the modal dialogs that a step opens (with a watchdog:
// a dialog that never comes fails the test instead of hanging it).
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>

#include "mivex_ui/gtk/widget_lookup.h"

namespace gui {

// Opens the display and takes the main context for this thread. The keys
// that gtk_test_widget_send_key sends are core X events, which GDK reads
// only with its core device events.
inline ::testing::AssertionResult Open() {
  setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    return ::testing::AssertionFailure() << "no display: the window tests run under Xvfb (scripts/test)";
  }
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  g_main_context_acquire(g_main_context_default());
  return ::testing::AssertionSuccess();
}

// Runs the main loop for the time given (the X server's round trips
// included).
inline void Pump(std::chrono::milliseconds span = std::chrono::milliseconds(60)) {
  const auto end = std::chrono::steady_clock::now() + span;
  do {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(2000);
  } while (std::chrono::steady_clock::now() < end);
}

// Runs the main loop until the condition holds; false at the limit.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    g_usleep(2000);
  }
}

inline GtkWidget* Find(GtkWidget* root, const std::string& name) { return FindNamedWidget(root, name.c_str()); }

// A key press and release on the window, then the loop until the window
// has handled them: a button that a key activates (a mnemonic, Return on the
// default) shows itself pressed for 250 ms before its click.
inline void Key(GtkWidget* window, guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(gtk_test_widget_send_key(window, keyval, modifiers));
  Pump(std::chrono::milliseconds(320));
}

// The dialog that is open (visible and modal) other than `except`, or null.
inline GtkWindow* OpenDialog(GtkWindow* except = nullptr) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (window != except && GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  g_list_free(windows);
  return found;
}

// Answers the next dialog that opens: once one is shown (and mapped), the
// action runs with it. Call before the step that opens the dialog (which
// blocks in the dialog's own loop). After `limit` without a dialog the
// watchdog fails the test.
class DialogAnswer {
 public:
  DialogAnswer(std::function<void(GtkWindow*)> action, std::chrono::seconds limit = std::chrono::seconds(20))
      : action_(std::move(action)), end_(std::chrono::steady_clock::now() + limit) {
    source_ = g_timeout_add(30, &DialogAnswer::Poll, this);
  }
  ~DialogAnswer() {
    if (source_ != 0) g_source_remove(source_);
  }
  bool answered() const { return answered_; }
  // The dialog's title and text as it was answered.
  const std::string& title() const { return title_; }
  const std::string& text() const { return text_; }

 private:
  static gboolean Poll(gpointer data) {
    auto* self = static_cast<DialogAnswer*>(data);
    GtkWindow* dialog = OpenDialog();
    if (dialog != nullptr && gtk_widget_get_mapped(GTK_WIDGET(dialog))) {
      self->source_ = 0;
      self->answered_ = true;
      const char* title = gtk_window_get_title(dialog);
      self->title_ = title != nullptr ? title : "";
      if (GTK_IS_MESSAGE_DIALOG(dialog)) {
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        self->text_ = text != nullptr ? text : "";
        g_free(text);
      }
      self->action_(dialog);
      return G_SOURCE_REMOVE;
    }
    if (std::chrono::steady_clock::now() >= self->end_) {
      self->source_ = 0;
      ADD_FAILURE() << "no dialog opened";
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  std::function<void(GtkWindow*)> action_;
  std::chrono::steady_clock::time_point end_;
  guint source_ = 0;
  bool answered_ = false;
  std::string title_;
  std::string text_;
};

// The pixel at (x, y) of a screenshot.
struct Rgb {
  int r, g, b;
};
inline Rgb PixelAt(GdkPixbuf* shot, int x, int y) {
  const guchar* row = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot);
  const guchar* p = row + x * gdk_pixbuf_get_n_channels(shot);
  return {p[0], p[1], p[2]};
}

// The window as it is on screen after a short run of the loop, saved as
// "<name>.png" in the working folder (the test's build folder); null when
// the window has nothing on screen. The caller unrefs it.
inline GdkPixbuf* Shot(GtkWidget* toplevel, const std::string& name) {
  Pump(std::chrono::milliseconds(150));
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (window == nullptr) return nullptr;
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (shot != nullptr) gdk_pixbuf_save(shot, (name + ".png").c_str(), "png", nullptr, nullptr);
  return shot;
}

}  // namespace gui
