/*
 * Wraps each posted task in a heap Call that shares the dispatcher's State, so that a call still
 * queued when the dispatcher goes can count itself and find the refresh cleared; GLib deletes the
 * Call through the destroy callback.
 */
#include "mivex_ui/gtk/gtk_ui_dispatcher.h"

#include <glib.h>

#include <cassert>

struct GtkUiDispatcher::Call {
  std::shared_ptr<State> state;
  std::function<void()> task;
};

void GtkUiDispatcher::Post(std::function<void()> task) {
  if (!task) return;
  Call* call = new Call{state_, std::move(task)};
  auto destroy = [](void* data) { delete static_cast<Call*>(data); };
  GMainContext* context = g_main_context_default();
  // When the caller owns the context, g_main_context_invoke_full would run the task at once,
  // inside Post.
  if (g_main_context_is_owner(context)) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkUiDispatcher::RunCall, call, destroy);
  } else {
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, &GtkUiDispatcher::RunCall, call, destroy);
  }
}

GtkUiDispatcher::~GtkUiDispatcher() { state_->after = nullptr; }

int GtkUiDispatcher::RunCall(void* data) {
  Call* call = static_cast<Call*>(data);
  call->task();
  ++call->state->tasks_run;
  if (call->state->after) call->state->after();
  return G_SOURCE_REMOVE;
}

bool GtkUiDispatcher::IsUiThread() const { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void AssertUiThread() { assert(g_main_context_is_owner(g_main_context_default())); }
