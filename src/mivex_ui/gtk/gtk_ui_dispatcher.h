// The wizard's UI thread on GTK: the thread that owns GLib's default main
// context. Posts from other threads go through g_main_context_invoke; a post
// from the UI thread itself is queued as an idle call so that it runs later,
// as the port promises. After every posted task the view's refresh runs, so
// the window shows what the task changed in the model.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "mivex_ui/wizard_ports.h"

class GtkUiDispatcher final : public UiDispatcher {
 public:
  GtkUiDispatcher() : state_(std::make_shared<State>()) {}
  // Tasks still queued then run without the refresh.
  ~GtkUiDispatcher() override;
  GtkUiDispatcher(const GtkUiDispatcher&) = delete;
  GtkUiDispatcher& operator=(const GtkUiDispatcher&) = delete;

  void Post(std::function<void()> task) override;
  bool IsUiThread() const override;

  // What runs on the UI thread after each posted task (the window's
  // refresh); set and cleared on the UI thread.
  void SetAfterTask(std::function<void()> after) { state_->after = std::move(after); }
  // The number of posted tasks that have run.
  size_t TasksRun() const { return state_->tasks_run; }

 private:
  // Shared with the queued calls, which may outlive the dispatcher.
  struct State {
    std::function<void()> after;
    std::atomic<size_t> tasks_run{0};
  };
  struct Call;
  static int RunCall(void* data);

  std::shared_ptr<State> state_;
};

// Asserts (in debug builds) that the caller owns the default main context:
// every widget update of the view goes through it.
void AssertUiThread();
