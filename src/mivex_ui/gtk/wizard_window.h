// The wizard's window "Mivex Application": the banner, a stack of the seven
// pages and the button row (Back and Next at the left, 10 px apart, Cancel at
// the right). It is a view of the WizardHost: every input goes to the model,
// and after every input, every task the dispatcher ran and every timer tick
// the window shows the model again (the pages, the active one, the
// buttons). When the sheet has closed, the window destroys itself.
//
// Keys: the "&" captions are mnemonics; Return activates Next, the default,
// also from a check box or radio; Escape and the window's close button are
// the sheet's Cancel, which asks the page's question first.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "mivex_ui/gtk/control_sink.h"
#include "mivex_ui/gtk/page_view.h"

class WizardHost;
class GtkUiDispatcher;

class WizardWindow {
 public:
  WizardWindow(WizardHost* host, GtkUiDispatcher* dispatcher);
  ~WizardWindow();
  WizardWindow(const WizardWindow&) = delete;
  WizardWindow& operator=(const WizardWindow&) = delete;

  // Null once the window was destroyed.
  GtkWidget* Window() const { return window_; }
  void Show();
  // Shows the model again (UI thread).
  void Refresh();
  // Called once when the window is destroyed (ends the main loop).
  void SetOnDestroyed(std::function<void()> done) { on_destroyed_ = std::move(done); }
  PageView* Page(size_t index) const { return index < views_.size() ? views_[index].get() : nullptr; }
  GtkWidget* NextButton() const { return next_; }

 private:
  void Build();
  void ShowActivePage();
  void RefreshButtons();
  void OnNext();
  void OnBack();
  void OnCancel();
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);
  static gboolean OnKeyFirst(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnKeyLast(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnTick(gpointer self);

  WizardHost* host_;
  GtkUiDispatcher* dispatcher_;
  GtkWidget* window_ = nullptr;
  GtkWidget* stack_ = nullptr;
  GtkWidget* back_ = nullptr;
  GtkWidget* next_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  std::vector<std::unique_ptr<PageSink>> sinks_;
  std::vector<std::unique_ptr<PageView>> views_;
  size_t shown_page_ = static_cast<size_t>(-1);
  guint tick_ = 0;
  bool refreshing_ = false;
  std::function<void()> on_destroyed_;
};
