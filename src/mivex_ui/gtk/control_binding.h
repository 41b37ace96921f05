// The view of one kind of control: it builds the GTK widget for a row of a
// control table, shows the model's state of the control on Refresh, and
// sends the user's input to the model. Signals raised while Refresh sets a
// widget are not input and are dropped.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <span>
#include <vector>

#include "mivex_ui/gtk/control_sink.h"
#include "mivex_ui/page_model.h"

class ControlBinding {
 public:
  explicit ControlBinding(ControlSink* sink) : sink_(sink) {}
  virtual ~ControlBinding();
  ControlBinding(const ControlBinding&) = delete;
  ControlBinding& operator=(const ControlBinding&) = delete;

  // The widget that stands in the page's grid for the control, and the one
  // that takes focus and mnemonics (often the same).
  virtual GtkWidget* Root(int id) const = 0;
  virtual GtkWidget* FocusWidget(int id) const { return Root(id); }
  // The control ids this binding shows (a radio group shows several).
  virtual std::vector<int> Ids() const = 0;

  // Shows the model's state: visible and sensitive for every id, then what
  // the kind shows.
  void Refresh();

 protected:
  virtual void Update() = 0;
  // Adopts a widget (kept alive until the binding goes) and names it
  // "<prefix>-<id>" for the test hooks.
  GtkWidget* Keep(GtkWidget* widget);
  static void Name(GtkWidget* widget, const std::string& prefix, int id);
  // Runs input from a signal unless Refresh caused the signal, then lets the
  // view refresh.
  template <typename F>
  void Input(F&& send) {
    if (updating_) return;
    send();
    sink_->Changed();
  }
  bool Updating() const { return updating_; }

  ControlSink* sink_;

 private:
  bool updating_ = false;
  std::vector<GtkWidget*> kept_;
};

// One binding per control kind; `prefix` names the widgets ("p<page>").
std::unique_ptr<ControlBinding> MakeLabelBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix,
                                                 bool result_cell);
std::unique_ptr<ControlBinding> MakeEntryBinding(ControlSink* sink, const ControlSpec& spec,
                                                 const std::string& prefix);
std::unique_ptr<ControlBinding> MakePasswordBinding(ControlSink* sink, const ControlSpec& spec,
                                                    const std::string& prefix);
std::unique_ptr<ControlBinding> MakeSpinBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix);
std::unique_ptr<ControlBinding> MakeReadOnlyTextBinding(ControlSink* sink, const ControlSpec& spec,
                                                        const std::string& prefix);
std::unique_ptr<ControlBinding> MakeCheckBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix);
// The radios of one group, in table order.
std::unique_ptr<ControlBinding> MakeRadioGroupBinding(ControlSink* sink, std::span<const ControlSpec> radios,
                                                      const std::string& prefix);
std::unique_ptr<ControlBinding> MakeButtonBinding(ControlSink* sink, const ControlSpec& spec,
                                                  const std::string& prefix);
std::unique_ptr<ControlBinding> MakeComboBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix);
std::unique_ptr<ControlBinding> MakeLinkBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix);
std::unique_ptr<ControlBinding> MakeHelpIconBinding(ControlSink* sink, const ControlSpec& spec,
                                                    const std::string& prefix);
std::unique_ptr<ControlBinding> MakeDateBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix);
std::unique_ptr<ControlBinding> MakeProgressBinding(ControlSink* sink, const ControlSpec& spec,
                                                    const std::string& prefix);
