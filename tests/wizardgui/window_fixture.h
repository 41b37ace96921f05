// A window test: the wizard's model over the recording ports of the model
// tests (its own settings store, a fixed day, listed profiles), with the
// GTK dispatcher as its UI thread, and the wizard's window over it.
#pragma once

#include <memory>
#include <string>

#include "mivex_ui/gtk/gtk_ui_dispatcher.h"
#include "mivex_ui/gtk/wizard_window.h"
#include "wizardgui/gui_fixture.h"
#include "wizardmodel/wizard_fixture.h"

class WindowTest : public WizardFixture {
 protected:
  void SetUp() override {
    WizardFixture::SetUp();
    ASSERT_TRUE(gui::Open());
    ports_.dispatcher = &dispatcher_;
  }
  void TearDown() override {
    window_.reset();
    host_.reset();
    gui::Pump(std::chrono::milliseconds(10));
    WizardFixture::TearDown();
    g_main_context_release(g_main_context_default());
  }

  // The model (as WizardFixture::Open) and the window over it, shown.
  WizardHost* Show(bool mapi = true, int outlook_kind = 6) {
    WizardHost* host = Open(mapi, outlook_kind);
    if (host == nullptr) return nullptr;
    window_ = std::make_unique<WizardWindow>(host, &dispatcher_);
    window_->Show();
    gui::Pump();
    return host;
  }
  GtkWidget* W(size_t page, int id) const { return Named("p" + std::to_string(page) + "-" + std::to_string(id)); }
  GtkWidget* Named(const std::string& name) const { return gui::Find(window_->Window(), name); }
  GtkWidget* Win() const { return window_->Window(); }

  GtkUiDispatcher dispatcher_;
  std::unique_ptr<WizardWindow> window_;
};
