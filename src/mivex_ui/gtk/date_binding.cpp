// A date picker: an entry holding "YYYY-MM-DD" and a button that opens a
// calendar in a popover; the day chosen there becomes the entry's text. The
// model checks the text when the page is left.
#include <cstdio>

#include "mivex_ui/calendar_day.h"
#include "mivex_ui/gtk/control_binding.h"
#include "mivex_ui/gtk/gtk_text.h"
#include "platform/code_page.h"

namespace {

class DateBinding final : public ControlBinding {
 public:
  DateBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix)
      : ControlBinding(sink), id_(spec.id) {
    // Only the box is kept by the binding; the entry and the button live as its children.
    box_ = Keep(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2));
    entry_ = gtk_entry_new();
    Name(entry_, prefix, id_);
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "YYYY-MM-DD");
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 11);
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
    GtkWidget* button = gtk_menu_button_new();
    gtk_widget_set_name(button, (prefix + "-" + std::to_string(id_) + "-calendar").c_str());
    calendar_ = gtk_calendar_new();
    popover_ = gtk_popover_new(button);
    gtk_container_add(GTK_CONTAINER(popover_), calendar_);
    // Opening the popover shows the popover but not its child, so the calendar is made visible
    // here once.
    gtk_widget_show(calendar_);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover_);
    gtk_box_pack_start(GTK_BOX(box_), entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), button, FALSE, FALSE, 0);
    gtk_widget_set_halign(box_, GTK_ALIGN_START);
    g_signal_connect(entry_, "changed", G_CALLBACK(&DateBinding::OnChanged), this);
    // Only a double click chooses a day. A single click, or the selection made by OnPopoverShown,
    // moves the mark in the calendar and leaves the entry alone.
    g_signal_connect(calendar_, "day-selected-double-click", G_CALLBACK(&DateBinding::OnDayChosen), this);
    g_signal_connect(popover_, "show", G_CALLBACK(&DateBinding::OnPopoverShown), this);
  }
  GtkWidget* Root(int) const override { return box_; }
  GtkWidget* FocusWidget(int) const override { return entry_; }
  std::vector<int> Ids() const override { return {id_}; }

 protected:
  void Update() override {
    const std::string text = ToUtf8(sink_->State(id_).text);
    // Writing only on a difference keeps the caret in place while the user types, as each change
    // leads to a refresh.
    if (text != gtk_entry_get_text(GTK_ENTRY(entry_))) gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str());
  }

 private:
  static void OnChanged(GtkEditable*, gpointer self) {
    auto* binding = static_cast<DateBinding*>(self);
    // Each edit is sent as it stands, so the model also sees unfinished dates such as "2024-0".
    const std::u16string text = Utf8ToUtf16(gtk_entry_get_text(GTK_ENTRY(binding->entry_)));
    binding->Input([binding, &text] { binding->sink_->SetText(binding->id_, text); });
  }
  // The calendar opens on the entry's day when it holds one.
  static void OnPopoverShown(GtkWidget*, gpointer self) {
    auto* binding = static_cast<DateBinding*>(self);
    CalendarDay day;
    // Text that is not a date leaves the calendar on the day it showed last.
    if (!CalendarDay::Parse(Utf8ToUtf16(gtk_entry_get_text(GTK_ENTRY(binding->entry_))), &day)) return;
    // GTK counts months from 0, so May goes in as 4. The month is set first because the day is
    // then picked within the month shown.
    gtk_calendar_select_month(GTK_CALENDAR(binding->calendar_), static_cast<guint>(day.month - 1),
                              static_cast<guint>(day.year));
    gtk_calendar_select_day(GTK_CALENDAR(binding->calendar_), static_cast<guint>(day.day));
  }
  static void OnDayChosen(GtkCalendar* calendar, gpointer self) {
    auto* binding = static_cast<DateBinding*>(self);
    guint year = 0, month = 0, day = 0;
    gtk_calendar_get_date(calendar, &year, &month, &day);
    char text[16];
    // The month comes back counted from 0: year 2024, month 2, day 9 gives "2024-03-09". The
    // remainders hold the fields to 4, 2 and 2 digits, so the text is always 10 characters and
    // fits the buffer.
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u", year % 10000, (month + 1) % 100, day % 100);
    // The model is not called here: setting the entry raises "changed", and OnChanged sends the
    // text on like typed input.
    gtk_entry_set_text(GTK_ENTRY(binding->entry_), text);
    gtk_popover_popdown(GTK_POPOVER(binding->popover_));
  }

  int id_;
  GtkWidget* box_;
  GtkWidget* entry_;
  GtkWidget* calendar_;
  GtkWidget* popover_;
};

}  // namespace

std::unique_ptr<ControlBinding> MakeDateBinding(ControlSink* sink, const ControlSpec& spec, const std::string& prefix) {
  return std::make_unique<DateBinding>(sink, spec, prefix);
}
