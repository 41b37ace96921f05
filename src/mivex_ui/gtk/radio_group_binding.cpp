// The radios of one group. GTK keeps exactly one radio of a group active, so
// the group has one more, never shown, that stands for "none checked".
// Checking a radio sends it to the model, which unchecks the others.
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"

namespace {

class RadioGroupBinding final : public ControlBinding {
 public:
  RadioGroupBinding(ControlSink* sink, std::span<const ControlSpec> radios, const std::string& prefix)
      : ControlBinding(sink) {
    // Made first because every visible radio joins its group; as the group's first radio it also
    // starts out active.
    none_ = Keep(gtk_radio_button_new(nullptr));
    for (const ControlSpec& spec : radios) {
      GtkWidget* radio = Keep(gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(none_), ""));
      Name(radio, prefix, spec.id);
      members_.push_back({spec.id, radio, this, {}});
    }
    // The handlers keep pointers to elements of members_, so they are connected only when the
    // vector is full: a later push_back could move the elements and leave those pointers dangling.
    // For the same reason members_ must not grow or shrink after the constructor.
    for (Member& member : members_) {
      g_signal_connect(member.radio, "toggled", G_CALLBACK(&RadioGroupBinding::OnToggled), &member);
    }
  }
  GtkWidget* Root(int id) const override {
    for (const Member& member : members_) {
      if (member.id == id) return member.radio;
    }
    return none_;
  }
  std::vector<int> Ids() const override {
    std::vector<int> ids;
    for (const Member& member : members_) ids.push_back(member.id);
    return ids;
  }

 protected:
  void Update() override {
    GtkWidget* active = none_;
    for (Member& member : members_) {
      const ControlState& state = sink_->State(member.id);
      const std::string caption = MnemonicText(state.caption);
      // The stored caption starts empty, like the label the radio was created with, so the label
      // is set only when the text really changes.
      if (caption != member.caption) {
        gtk_button_set_label(GTK_BUTTON(member.radio), caption.c_str());
        member.caption = caption;
      }
      // The first checked radio in the table's order wins should the model report more than one;
      // with none checked, active stays at the hidden radio.
      if (state.checked && active == none_) active = member.radio;
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(active), TRUE);
  }

 private:
  struct Member {
    int id;
    GtkWidget* radio;
    RadioGroupBinding* group;
    std::string caption;
  };
  static void OnToggled(GtkToggleButton* button, gpointer data) {
    auto* member = static_cast<Member*>(data);
    // GTK emits "toggled" for the radio that goes off as well as for the one that comes on; only
    // the latter is a choice to report.
    if (!gtk_toggle_button_get_active(button)) return;
    RadioGroupBinding* group = member->group;
    const int id = member->id;
    group->Input([group, id] { group->sink_->SetChecked(id, true); });
  }

  GtkWidget* none_;
  std::vector<Member> members_;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeRadioGroupBinding(ControlSink* sink, std::span<const ControlSpec> radios,
                                                      const std::string& prefix) {
  return std::make_unique<RadioGroupBinding>(sink, radios, prefix);
}
