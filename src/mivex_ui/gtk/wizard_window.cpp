/*
 * Builds the window from the sheet's pages and keeps it in step with them. Build gives each page a
 * sink and a view and wires the buttons and keys, whose handlers call the sheet and then Refresh;
 * the dispatcher's hook and a one-second timer lead to Refresh as well. Refresh updates the views
 * and buttons, or destroys the window once the sheet has closed. Destruction sets window_ to null,
 * which Show and Refresh test before they touch a widget.
 */
#include "mivex_ui/gtk/wizard_window.h"

#include <string>

#include "mivex_ui/domain_input_dialog.h"
#include "mivex_ui/estimation_dialog.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/gtk/gtk_text.h"
#include "mivex_ui/gtk/gtk_ui_dispatcher.h"
#include "mivex_ui/gtk/wizard_look.h"
#include "mivex_ui/migration_diagnostics_dialog.h"
#include "mivex_ui/migration_output_dialog.h"
#include "mivex_ui/wizard_host.h"

namespace {

// What the control tables do not say about a page's look.
PageLayout LayoutOf(size_t index, PageModel* page) {
  PageLayout layout;
  layout.title = page->Title();
  layout.radio_groups = page->RadioGroups();
  if (index == kDiagnosticsPage) {
    // The result labels have consecutive ids, one for each row, starting at kFirstResult.
    for (int row = 0; row < MigrationDiagnosticsDialog::kRows; ++row) {
      layout.result_cells.push_back(MigrationDiagnosticsDialog::kFirstResult + row);
    }
  }
  if (index == kStep1Page) {
    using D = DomainInputDialog;
    layout.help_anchors = {{D::kHelpServer, D::kWayServer},
                           {D::kHelpProfile, D::kWayProfile},
                           {D::kHelpPst, D::kWayPst},
                           {D::kHelpPrefix, D::kPrefix}};
  }
  return layout;
}

// The control that shows the page's log box.
int LogControlOf(size_t index) {
  if (index == kEstimationPage) return EstimationDialog::kOutput;
  if (index == kOutputPage) return MigrationOutputDialog::kOutput;
  // Zero stands for a page without a log box.
  return 0;
}

bool IsReturn(guint key) { return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter; }

}  // namespace

WizardWindow::WizardWindow(WizardHost* host, GtkUiDispatcher* dispatcher) : host_(host), dispatcher_(dispatcher) {
  AssertUiThread();
  InstallWizardStyle();
  // Comes before the hook, the timer and the first Refresh, all of which need the widgets it
  // creates.
  Build();
  if (dispatcher_ != nullptr) dispatcher_->SetAfterTask([this] { Refresh(); });
  // The sheet's timers (the log-file links' refresh) run on the clock tick.
  tick_ = g_timeout_add_seconds(1, &WizardWindow::OnTick, this);
  Refresh();
}

// The order matters. The timer and the hook go first, as both hold this object, and on_destroyed_
// is cleared so that this destruction is not reported to the owner. The widgets are destroyed
// while the views and sinks still exist, and the views go before the sinks they were given
// pointers to.
WizardWindow::~WizardWindow() {
  if (tick_ != 0) g_source_remove(tick_);
  // OnDestroy runs inside gtk_widget_destroy below and would otherwise remove the same source a
  // second time.
  tick_ = 0;
  if (dispatcher_ != nullptr) dispatcher_->SetAfterTask(nullptr);
  on_destroyed_ = nullptr;
  if (window_ != nullptr) gtk_widget_destroy(window_);
  views_.clear();
  sinks_.clear();
}

void WizardWindow::Build() {
  ExchangeUISheet* sheet = host_->Sheet();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "mivex-wizard");
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "mivex-wizard");
  gtk_window_set_title(GTK_WINDOW(window_), ToUtf8(sheet->Title()).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 780, 680);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WizardWindow::OnDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WizardWindow::OnDestroy), this);
  // OnKeyFirst runs before the window's own key handling, which would pass Return to the focused
  // widget; OnKeyLast is connected after it and sees only keys left unhandled.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&WizardWindow::OnKeyFirst), this);
  g_signal_connect_after(window_, "key-press-event", G_CALLBACK(&WizardWindow::OnKeyLast), this);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  gtk_box_pack_start(GTK_BOX(column), NewWizardBanner(), FALSE, FALSE, 0);

  stack_ = gtk_stack_new();
  gtk_widget_set_name(stack_, "pages");
  gtk_box_pack_start(GTK_BOX(column), stack_, TRUE, TRUE, 0);
  for (size_t i = 0; i < sheet->PageCount(); ++i) {
    PageModel* page = sheet->Page(i);
    // The view keeps working with this sink through a plain pointer. Each sink is allocated on its
    // own, so the pointer stays good when the vector grows.
    sinks_.push_back(std::make_unique<PageSink>(page, LogControlOf(i), [this] { Refresh(); }));
    views_.push_back(
        std::make_unique<PageView>(sinks_.back().get(), page->ControlTable(), LayoutOf(i, page), "p" + std::to_string(i)));
    gtk_stack_add_named(GTK_STACK(stack_), views_.back()->Widget(), ("page" + std::to_string(i)).c_str());
  }

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_set_name(row, "buttons");
  g_object_set(row, "margin", 10, nullptr);
  back_ = gtk_button_new_with_mnemonic("< _Back");
  // The captions of Next and Cancel stay empty until RefreshButtons takes them from the model.
  next_ = gtk_button_new_with_mnemonic("");
  cancel_ = gtk_button_new_with_mnemonic("");
  gtk_widget_set_name(back_, "back");
  gtk_widget_set_name(next_, "next");
  gtk_widget_set_name(cancel_, "cancel");
  gtk_box_pack_start(GTK_BOX(row), back_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), next_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), cancel_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(column), row, FALSE, FALSE, 0);
  gtk_widget_set_can_default(next_, TRUE);
  gtk_window_set_default(GTK_WINDOW(window_), next_);
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast, and
  // the swapped connection passes this as its first argument.
  g_signal_connect_swapped(back_, "clicked", G_CALLBACK(+[](WizardWindow* self) { self->OnBack(); }), this);
  g_signal_connect_swapped(next_, "clicked", G_CALLBACK(+[](WizardWindow* self) { self->OnNext(); }), this);
  g_signal_connect_swapped(cancel_, "clicked", G_CALLBACK(+[](WizardWindow* self) { self->OnCancel(); }), this);
  // Shows the contents only; the window itself stays hidden until Show.
  gtk_widget_show_all(column);
}

void WizardWindow::Show() {
  if (window_ == nullptr) return;
  gtk_widget_show(window_);
  Refresh();
}

void WizardWindow::Refresh() {
  AssertUiThread();
  // Updating widgets can emit signals that lead back here through a sink's callback; the flag ends
  // such a nested call at once.
  if (window_ == nullptr || refreshing_) return;
  refreshing_ = true;
  ExchangeUISheet* sheet = host_->Sheet();
  if (sheet->Closed()) {
    refreshing_ = false;
    // Runs OnDestroy before it returns, and with it the owner's callback, so no member is used
    // afterwards.
    gtk_widget_destroy(window_);
    return;
  }
  ShowActivePage();
  RefreshButtons();
  refreshing_ = false;
}

void WizardWindow::ShowActivePage() {
  // Every page: workers change pages that are not shown too.
  for (const std::unique_ptr<PageView>& page : views_) page->Refresh();
  const size_t active = host_->Sheet()->ActiveIndex();
  PageView* view = Page(active);
  if (view == nullptr) return;
  // Acts only on a change of page; otherwise every tick would pull the focus back to the first
  // field while the user is typing. shown_page_ starts at the largest size_t, so the first call
  // counts as a change.
  if (active != shown_page_) {
    shown_page_ = active;
    gtk_stack_set_visible_child(GTK_STACK(stack_), view->Widget());
    // A new page starts with the focus on its first field.
    view->FocusFirstField();
  }
}

void WizardWindow::RefreshButtons() {
  const WizardButtons& buttons = host_->Sheet()->Buttons();
  gtk_widget_set_visible(back_, buttons.back_shown);
  gtk_widget_set_sensitive(back_, buttons.back);
  gtk_widget_set_visible(next_, buttons.next_shown);
  gtk_widget_set_sensitive(next_, buttons.next);
  gtk_widget_set_sensitive(cancel_, buttons.cancel);
  const std::string next = MnemonicText(buttons.next_caption);
  // Compares the text, not the pointers, and leaves an unchanged label alone, as this runs on
  // every tick.
  if (next != gtk_button_get_label(GTK_BUTTON(next_))) gtk_button_set_label(GTK_BUTTON(next_), next.c_str());
  const std::string cancel = MnemonicText(buttons.cancel_caption);
  if (cancel != gtk_button_get_label(GTK_BUTTON(cancel_))) gtk_button_set_label(GTK_BUTTON(cancel_), cancel.c_str());
}

void WizardWindow::OnNext() {
  host_->Sheet()->Next();
  Refresh();
}

void WizardWindow::OnBack() {
  host_->Sheet()->Back();
  Refresh();
}

void WizardWindow::OnCancel() {
  host_->Sheet()->Cancel();
  Refresh();
}

gboolean WizardWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // Never a bare close: the sheet's Cancel asks the page first.
  static_cast<WizardWindow*>(self)->OnCancel();
  // TRUE keeps GTK from destroying the window itself; that happens in Refresh, and only if the
  // sheet has closed.
  return TRUE;
}

void WizardWindow::OnDestroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WizardWindow*>(self);
  // Cleared before the callback, so a Show or Refresh made from there returns without touching the
  // dying window.
  window->window_ = nullptr;
  if (window->tick_ != 0) {
    g_source_remove(window->tick_);
    window->tick_ = 0;
  }
  if (window->on_destroyed_) window->on_destroyed_();
}

gboolean WizardWindow::OnKeyFirst(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<WizardWindow*>(self);
  if (!IsReturn(event->keyval) || (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return FALSE;
  // Return on a check box or radio is the default button, as on any field.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
  // Check boxes and radios are both toggle buttons. With the focus elsewhere, the key takes GTK's
  // normal path to the focused widget or the default button.
  if (focus == nullptr || !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
  if (gtk_widget_is_sensitive(window->next_) && gtk_widget_get_visible(window->next_)) window->OnNext();
  // Consumed even when Next is disabled or hidden, so that Return never toggles the box instead.
  return TRUE;
}

gboolean WizardWindow::OnKeyLast(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Reached only when nothing inside the window took the key (an open
  // popover closes on its own Escape).
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  static_cast<WizardWindow*>(self)->OnCancel();
  return TRUE;
}

gboolean WizardWindow::OnTick(gpointer self) {
  auto* window = static_cast<WizardWindow*>(self);
  // Runs before Refresh so that what the timers change is shown in the same tick.
  window->host_->Sheet()->RunTimers();
  window->Refresh();
  // If Refresh has just destroyed the window, OnDestroy has already removed this source, and GLib
  // does not call it again whatever is returned.
  return G_SOURCE_CONTINUE;
}
