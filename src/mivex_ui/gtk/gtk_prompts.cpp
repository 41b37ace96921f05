/*
 * Shows the wizard's messages, questions, file choosers and small modal dialogs as GTK windows.
 * Each call builds its dialog, runs it with gtk_dialog_run, destroys it and returns the answer, so
 * the caller waits for the user. That wait is a nested main loop: timers and posted tasks can
 * still run while a dialog is open, and callers must expect state to change meanwhile.
 */
#include "mivex_ui/gtk/gtk_prompts.h"

#include "mivex_ui/gtk/control_sink.h"
#include "mivex_ui/gtk/gtk_text.h"
#include "mivex_ui/gtk/page_view.h"
#include "mivex_ui/wizard_texts.h"
#include "platform/code_page.h"

namespace {

GtkWidget* NewMessageDialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                            const std::u16string& text, const std::u16string& caption) {
  // The text goes in as an argument to "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
                                             "%s", ToUtf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(caption).c_str());
  gtk_widget_set_name(dialog, "message");
  return dialog;
}

// The chooser's answer as model text.
bool RunChooser(GtkWidget* chooser, std::u16string* chosen) {
  const bool ok = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
  if (ok) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // The name is null when the choice has no local path; otherwise it is a GLib string that must
    // be freed here.
    if (name != nullptr) {
      *chosen = Utf8ToUtf16(name);
      g_free(name);
    }
  }
  // The chooser is destroyed here on accept and on cancel alike, so callers must not touch it
  // after RunChooser.
  gtk_widget_destroy(chooser);
  return ok && !chosen->empty();
}

}  // namespace

// Takes the parent as an argument, so it can be used without a GtkPrompts object.
void ShowStopMessage(GtkWindow* parent, const std::u16string& text, const std::u16string& caption) {
  GtkWidget* dialog = NewMessageDialog(parent, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, text, caption);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void GtkPrompts::ShowMessage(const std::u16string& text, const std::u16string& caption) {
  // The caption picks the icon: only kErrorCaption gives the error one, and other captions give a
  // warning.
  const bool error = caption == kErrorCaption;
  GtkWidget* dialog =
      NewMessageDialog(parent_, error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, text, caption);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool GtkPrompts::AskYesNo(const std::u16string& text, const std::u16string& caption) {
  GtkWidget* dialog = NewMessageDialog(parent_, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, text, caption);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  // The default button also has the focus, so Return and Space both say No.
  if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO)) {
    gtk_widget_grab_focus(no);
  }
  // Closing the window or pressing Escape gives another response than Yes, so both count as No.
  const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(dialog);
  return yes;
}

bool GtkPrompts::ChooseFile(const std::u16string& folder, const std::u16string& proposed, std::u16string* chosen) {
  if (chosen == nullptr) return false;
  GtkWidget* chooser = gtk_file_chooser_dialog_new("Open", parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), ToUtf8(folder).c_str());
  // This comes after the folder because GTK also moves the chooser to the parent folder of the
  // file it is given.
  if (!proposed.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), ToUtf8(proposed).c_str());
  return RunChooser(chooser, chosen);
}

bool GtkPrompts::ChooseFolder(const std::u16string& title, const std::u16string& start, std::u16string* chosen) {
  if (chosen == nullptr) return false;
  GtkWidget* chooser =
      gtk_file_chooser_dialog_new(ToUtf8(title).c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), ToUtf8(start).c_str());
  return RunChooser(chooser, chosen);
}

bool GtkPrompts::RunModal(ModalDialogModel* model) {
  if (model == nullptr) return false;
  GtkWidget* dialog = gtk_dialog_new_with_buttons(ToUtf8(model->Title()).c_str(), parent_,
                                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_widget_set_name(dialog, ("d" + std::to_string(model->DialogId())).c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(dialog), "mivex-dialog");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  ModalSink sink(model);
  bool accepted = false;
  {
    // The view lives in its own block so that its bindings go before the dialog is destroyed and
    // while the sink they point to still exists.
    PageView view(&sink, model->ControlTable(), PageLayout{}, "d" + std::to_string(model->DialogId()));
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), view.Widget(), TRUE, TRUE, 0);
    view.Refresh();
    // OK with values the model refuses keeps the dialog open (the model
    // showed why).
    for (;;) {
      const int response = gtk_dialog_run(GTK_DIALOG(dialog));
      // Cancel, Escape and closing the window all end here, without OnOk being called.
      if (response != GTK_RESPONSE_OK) break;
      if (model->OnOk(this)) {
        accepted = true;
        break;
      }
      // ModalSink does nothing on Changed, so values the model altered while refusing appear only
      // through this refresh.
      view.Refresh();
    }
  }
  gtk_widget_destroy(dialog);
  return accepted;
}

void GtkPrompts::Beep() {
  // Without a default display there is nothing to beep on, and the call does nothing.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}
