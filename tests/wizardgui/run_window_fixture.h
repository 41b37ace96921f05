// A window test over the wizard's run pages: the run world of the wizard
// run tests (the real engine, the test source, the fake cloud on 127.0.0.1)
// with the GTK dispatcher as the UI thread and the wizard's window over the
// model. Workers post through GLib's main context; the test's thread owns it
// and runs the loop.
#pragma once

#include <memory>

#include "mivex_ui/gtk/gtk_ui_dispatcher.h"
#include "mivex_ui/gtk/wizard_window.h"
#include "wizardgui/gui_fixture.h"
#include "wizardrun/wizardrun_fixture.h"

class RunWindowTest : public WizardRunTest {
 protected:
  void SetUp() override {
    WizardRunTest::SetUp();
    ASSERT_TRUE(gui::Open());
    ports_.dispatcher = &gtk_dispatcher_;
  }
  void TearDown() override {
    // The host joins its workers; their last posts run (and find the
    // window gone) before the main context is given back.
    window_.reset();
    host_.reset();
    gui::Pump(std::chrono::milliseconds(10));
    WizardRunTest::TearDown();
    g_main_context_release(g_main_context_default());
  }

  // The model on the review page for `users` users, with the window shown.
  WizardHost* ShowOnReview(int users) {
    WizardHost* host = OpenOnReview(users);
    if (host == nullptr) return nullptr;
    window_ = std::make_unique<WizardWindow>(host, &gtk_dispatcher_);
    window_->Show();
    window_->Refresh();
    gui::Pump();
    return host;
  }
  // Runs the main loop until the sheet's workers have ended and the loop
  // has nothing left to do.
  bool PumpIdle(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return gui::PumpUntil(
        [this] { return host_->Sheet()->RunningWorkers() == 0 && !g_main_context_pending(g_main_context_default()); },
        limit);
  }

  GtkWidget* W(size_t page, int id) const {
    return gui::Find(window_->Window(), "p" + std::to_string(page) + "-" + std::to_string(id));
  }
  GtkWidget* Win() const { return window_->Window(); }

  GtkUiDispatcher gtk_dispatcher_;
  std::unique_ptr<WizardWindow> window_;
};
