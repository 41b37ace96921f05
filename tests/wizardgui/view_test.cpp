// The window as a view of the model, in process: every control of every page
// shows the model's state, input reaches the model, and a worker's change
// shows only once the main loop has run it.
#include <thread>

#include "migration/engine/imap_server_type_table.h"
#include "migration/engine/migration_params.h"
#include "mivex_ui/authentication_dialog.h"
#include "mivex_ui/domain_input_dialog.h"
#include "mivex_ui/migration_option_dialog.h"
#include "mivex_ui/migration_output_dialog.h"
#include "mivex_ui/wizard_texts.h"
#include "wizardgui/window_fixture.h"

namespace {

using D = DomainInputDialog;
using O = MigrationOptionDialog;

// A caption as shown: "&" marks gone, "&&" one "&", link spans unwrapped.
std::string Shown(std::u16string text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') out += u'&';
      if (i + 1 < text.size() && text[i + 1] == u'&') ++i;
      continue;
    }
    out += text[i];
  }
  for (const char16_t* tag : {u"<a>", u"</a>"}) {
    for (size_t at = out.find(tag); at != std::u16string::npos; at = out.find(tag)) {
      out.erase(at, std::char_traits<char16_t>::length(tag));
    }
  }
  return Utf16ToUtf8(out);
}

std::string BufferText(GtkWidget* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result(text);
  g_free(text);
  return result;
}

// The widget that stands in the page's grid for the named one.
GtkWidget* GridChild(GtkWidget* widget) {
  while (widget != nullptr && gtk_widget_get_parent(widget) != nullptr &&
         !GTK_IS_GRID(gtk_widget_get_parent(widget))) {
    widget = gtk_widget_get_parent(widget);
  }
  return widget;
}

class ViewTest : public WindowTest {
 protected:
  // Every control of the page against the model's state.
  void ExpectPageMatchesModel(size_t index) {
    PageModel* page = host_->Sheet()->Page(index);
    for (const ControlSpec& spec : page->ControlTable()) {
      const ControlState& state = page->Control(spec.id);
      GtkWidget* widget = W(index, spec.id);
      const std::string name = "p" + std::to_string(index) + "-" + std::to_string(spec.id);
      ASSERT_NE(widget, nullptr) << name;
      GtkWidget* root = GridChild(widget);
      EXPECT_EQ(gtk_widget_get_visible(root) != FALSE, state.visible) << name;
      EXPECT_EQ(gtk_widget_get_sensitive(root) != FALSE, state.enabled) << name;
      switch (spec.kind) {
        case ControlKind::kLabel:
          EXPECT_EQ(gtk_label_get_text(GTK_LABEL(widget)), Shown(state.text.empty() ? state.caption : state.text))
              << name;
          break;
        case ControlKind::kLink:
          EXPECT_EQ(gtk_label_get_text(GTK_LABEL(widget)), Shown(state.text.empty() ? state.caption : state.text))
              << name;
          EXPECT_TRUE(gtk_widget_get_can_focus(widget)) << name;
          break;
        case ControlKind::kEdit:
        case ControlKind::kPasswordEdit:
        case ControlKind::kNumericEdit:
        case ControlKind::kDatePicker:
          EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(widget)), Utf16ToUtf8(state.text)) << name;
          EXPECT_EQ(gtk_entry_get_visibility(GTK_ENTRY(widget)) == FALSE, spec.kind == ControlKind::kPasswordEdit)
              << name;
          if (spec.cue != nullptr) {
            EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(widget)), Utf16ToUtf8(spec.cue).c_str()) << name;
          }
          break;
        case ControlKind::kCheckBox:
        case ControlKind::kRadio:
          EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) != FALSE, state.checked) << name;
          EXPECT_EQ(Shown(state.caption), gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(widget)))))
              << name;
          break;
        case ControlKind::kButton:
          EXPECT_EQ(Shown(state.caption), gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(widget)))))
              << name;
          break;
        case ControlKind::kDropDown: {
          GtkTreeModel* items = gtk_combo_box_get_model(GTK_COMBO_BOX(widget));
          EXPECT_EQ(static_cast<size_t>(gtk_tree_model_iter_n_children(items, nullptr)), state.items.size()) << name;
          EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(widget)), state.selection) << name;
          break;
        }
        case ControlKind::kProgress:
          EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget)), state.value / 100.0) << name;
          break;
        case ControlKind::kReadOnlyText:
          if (page->Log().Text().empty()) {
            EXPECT_EQ(BufferText(widget), Utf16ToUtf8(state.text)) << name;
          }
          break;
        case ControlKind::kHelpIcon:
          EXPECT_TRUE(gtk_widget_get_can_focus(widget)) << name;
          break;
      }
    }
  }
};

TEST_F(ViewTest, EveryPageShowsTheModelsControlStates) {
  WizardHost* host = Show();
  ASSERT_NE(host, nullptr);
  for (size_t page = 0; page < host->Sheet()->PageCount(); ++page) {
    SCOPED_TRACE(page);
    ExpectPageMatchesModel(page);
  }
  // The three steps once shown (their OnSetActive fills them).
  for (size_t page : {kStep2Page, kStep3Page, kStep1Page}) {
    host->Sheet()->SetActivePage(page);
    window_->Refresh();
    SCOPED_TRACE(page);
    ExpectPageMatchesModel(page);
  }
}

TEST_F(ViewTest, Step1FollowsTheSourceTypeAndWayChosenInTheWindow) {
  WizardHost* host = Show();
  ASSERT_NE(host, nullptr);
  struct Case {
    int click;     // a radio clicked in the window (0: none)
    int type_row;  // an IMAP type chosen in the window (-1: none)
    int on;        // a control the model now shows (or checks)
    int off;       // and one it now hides (or unchecks)
    bool shown;    // true: shown and hidden; false: checked and unchecked
  } const cases[] = {
      {D::kSourceImap, -1, D::kImapHost, D::kServer, true},
      {0, 3, D::kImapAdmin, D::kServer, true},
      {0, 0, D::kImapHost, D::kImapAdmin, true},
      {D::kSourceLetro, -1, D::kLetroText, D::kImapHost, true},
      {D::kSourceExchange, -1, D::kServer, D::kLetroText, true},
      {D::kWayPst, -1, D::kWayPst, D::kWayServer, false},
      {D::kWayProfile, -1, D::kWayProfile, D::kWayPst, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.click << "/" << c.type_row);
    if (c.click != 0) gtk_button_clicked(GTK_BUTTON(W(kStep1Page, c.click)));
    if (c.type_row >= 0) gtk_combo_box_set_active(GTK_COMBO_BOX(W(kStep1Page, D::kTypeList)), c.type_row);
    gui::Pump(std::chrono::milliseconds(10));
    const ControlState& on = host->Step1()->Control(c.on);
    const ControlState& off = host->Step1()->Control(c.off);
    EXPECT_TRUE(c.shown ? on.visible : on.checked);
    EXPECT_FALSE(c.shown ? off.visible : off.checked);
    GtkWidget* on_widget = GridChild(W(kStep1Page, c.on));
    GtkWidget* off_widget = GridChild(W(kStep1Page, c.off));
    EXPECT_TRUE(c.shown ? gtk_widget_get_visible(on_widget)
                        : gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(on_widget)));
    EXPECT_FALSE(c.shown ? gtk_widget_get_visible(off_widget)
                         : gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(off_widget)));
    if (c.click != 0) {
      EXPECT_TRUE(host->Step1()->Control(c.click).checked);
    }
    if (c.type_row >= 0) {
      EXPECT_EQ(host->Step1()->Control(D::kTypeList).selection, c.type_row);
    }
    ExpectPageMatchesModel(kStep1Page);
  }
}

// The administrator fields are offered for exactly the server types where
// one administrator logs in for every user (as the console's help says),
// and go into the run's parameters as the console's flags would put them;
// what the hidden fields of another type still hold is not kept.
TEST_F(ViewTest, TheImapAdministratorIsOfferedAndPassedForExactlyItsTypes) {
  WizardHost* host = Show();
  ASSERT_NE(host, nullptr);
  gtk_button_clicked(GTK_BUTTON(W(kStep1Page, D::kSourceImap)));
  for (size_t row = 0; row < kImapServerTypeCount; ++row) {
    SCOPED_TRACE(row);
    gtk_combo_box_set_active(GTK_COMBO_BOX(W(kStep1Page, D::kTypeList)), static_cast<int>(row));
    gui::Pump(std::chrono::milliseconds(10));
    const bool admin = row == 3 || row == 5;  // Cyrus, Dovecot
    for (int id : {D::kImapAdminLabel, D::kImapAdmin, D::kImapPasswordLabel, D::kImapPassword}) {
      EXPECT_EQ(host->Step1()->Control(id).visible, admin) << id;
      EXPECT_EQ(gtk_widget_get_visible(GridChild(W(kStep1Page, id))) != FALSE, admin) << id;
    }
    ExpectPageMatchesModel(kStep1Page);
  }

  struct Case {
    int row;
    const char* password;
    bool passes;            // the page goes on
    const char* admin;      // the administrator the run gets
  } const cases[] = {
      {5, "", false, ""},                     // Dovecot without the password: refused
      {4, "admin-secret", true, ""},          // Courier: the hidden fields are dropped
      {5, "admin-secret", true, "mailadmin"}, // Dovecot: passed on
      {3, "admin-secret", true, "mailadmin"}, // Cyrus: passed on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    host->Sheet()->SetActivePage(kStep1Page);
    window_->Refresh();
    gtk_button_clicked(GTK_BUTTON(W(kStep1Page, D::kSourceImap)));
    gtk_combo_box_set_active(GTK_COMBO_BOX(W(kStep1Page, D::kTypeList)), c.row);
    gtk_entry_set_text(GTK_ENTRY(W(kStep1Page, D::kImapHost)), "imap.example.com");
    gtk_entry_set_text(GTK_ENTRY(W(kStep1Page, D::kImapAdmin)), "mailadmin");
    gtk_entry_set_text(GTK_ENTRY(W(kStep1Page, D::kImapPassword)), c.password);
    const size_t boxes = prompts_.messages.size();
    gtk_button_clicked(GTK_BUTTON(Named("next")));
    gui::Pump(std::chrono::milliseconds(10));
    if (!c.passes) {
      EXPECT_EQ(host->Sheet()->ActiveIndex(), kStep1Page);
      ASSERT_EQ(prompts_.messages.size(), boxes + 1);
      EXPECT_EQ(prompts_.messages.back().text, kMissingImapAdminPassword);
      continue;
    }
    EXPECT_EQ(host->Sheet()->ActiveIndex(), kStep2Page);
    EXPECT_EQ(prompts_.messages.size(), boxes);
    RefPtr<ServerMigrationParams> params;
    ASSERT_EQ(ServerMigrationParams::CreateInstance(params.Receive()), S_OK);
    ASSERT_EQ(host->Sheet()->Settings()->FillServerMigrationParams(params.get()), S_OK);
    EXPECT_EQ(params->imap_server_type, kImapServerTypes[c.row].long_name);
    EXPECT_EQ(Utf16ToUtf8(params->imap_admin_id), c.admin);
    EXPECT_EQ(Utf16ToUtf8(params->imap_admin_password), c.admin[0] != '\0' ? c.password : "");
    EXPECT_EQ(ImapServerTypeTakesAdminLogin(params->imap_server_type), c.admin[0] != '\0');
  }
}

TEST_F(ViewTest, TypingTogglingAndChoosingReachTheModel) {
  WizardHost* host = Show();
  ASSERT_NE(host, nullptr);
  gtk_entry_set_text(GTK_ENTRY(W(kStep1Page, D::kServer)), "exch.lab.example");
  EXPECT_EQ(host->Step1()->Control(D::kServer).text, u"exch.lab.example");
  gtk_button_clicked(GTK_BUTTON(W(kStep1Page, D::kSourceImap)));
  // Cyrus: the type enables the IMAP fields and shows its admin account.
  gtk_combo_box_set_active(GTK_COMBO_BOX(W(kStep1Page, D::kTypeList)), 3);
  EXPECT_EQ(host->Step1()->Control(D::kTypeList).selection, 3);
  gtk_entry_set_text(GTK_ENTRY(W(kStep1Page, D::kImapPassword)), "s\xc3\xa9" "cret");
  EXPECT_EQ(host->Step1()->Control(D::kImapPassword).text, u"s\u00e9cret");
  EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(W(kStep1Page, D::kImapPassword))), GTK_INPUT_PURPOSE_PASSWORD);
  // SSL sets the port in the model, which the spin button then shows.
  gtk_button_clicked(GTK_BUTTON(W(kStep1Page, D::kSecuritySsl)));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W(kStep1Page, D::kPort))), "993");
  gtk_entry_set_text(GTK_ENTRY(W(kStep1Page, D::kPort)), "1143");
  EXPECT_EQ(host->Step1()->Control(D::kPort).text, u"1143");
  // Step 3's boxes and dates.
  host->Sheet()->SetActivePage(kStep3Page);
  window_->Refresh();
  GtkToggleButton* email = GTK_TOGGLE_BUTTON(W(kStep3Page, O::kEmail));
  const bool was = host->Step3()->Control(O::kEmail).checked;
  gtk_toggle_button_set_active(email, !was);
  EXPECT_EQ(host->Step3()->Control(O::kEmail).checked, !was);
  gtk_toggle_button_set_active(email, was);
  EXPECT_EQ(host->Step3()->Control(O::kEmail).checked, was);
  gtk_entry_set_text(GTK_ENTRY(W(kStep3Page, O::kEmailStart)), "2024-03-04");
  EXPECT_EQ(host->Step3()->Control(O::kEmailStart).text, u"2024-03-04");
  // A box the model keeps disabled refuses the toggle: the view goes back.
  if (!host->Step3()->Control(O::kPublicFolders).enabled) {
    const bool before = host->Step3()->Control(O::kPublicFolders).checked;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W(kStep3Page, O::kPublicFolders)), !before);
    EXPECT_EQ(host->Step3()->Control(O::kPublicFolders).checked, before);
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W(kStep3Page, O::kPublicFolders))) != FALSE, before);
  }
}

TEST_F(ViewTest, AWorkersChangeShowsOnlyAfterTheMainLoopRanIt) {
  WizardHost* host = Show();
  ASSERT_NE(host, nullptr);
  using Out = MigrationOutputDialog;
  GtkWidget* bar = W(kOutputPage, Out::kEmailBar);
  GtkWidget* text = W(kOutputPage, Out::kEmailText);
  std::thread worker([host] { host->Output()->SetEmailProgress(50); });
  worker.join();
  // Posted, not run: neither the model nor the window changed yet.
  EXPECT_EQ(host->Output()->Control(Out::kEmailBar).value, 0);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), 0.0);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(text)), "Email (0%)");
  const size_t run = dispatcher_.TasksRun();
  ASSERT_TRUE(gui::PumpUntil([&] { return dispatcher_.TasksRun() > run; }, std::chrono::seconds(10)));
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), 0.5);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(text)), "Email (50%)");
  // A post from the UI thread itself also waits for the loop.
  bool ran = false;
  dispatcher_.Post([&ran] { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(gui::PumpUntil([&] { return ran; }, std::chrono::seconds(10)));
}

}  // namespace
