// The wizard by keys only, with the real GTK prompts: the three steps filled
// with Tab, text, Space and the mnemonics, the boxes answered with Return and
// Escape, the help popups opened and closed from the keyboard.
#include "mivex_ui/authentication_dialog.h"
#include "mivex_ui/domain_input_dialog.h"
#include "mivex_ui/gtk/gtk_prompts.h"
#include "mivex_ui/migration_option_dialog.h"
#include "mivex_ui/wizard_texts.h"
#include "wizardgui/window_fixture.h"

namespace {

using A = AuthenticationDialog;
using D = DomainInputDialog;
using O = MigrationOptionDialog;

class KeyboardTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ports_.prompts = &gtk_prompts_;
  }
  WizardHost* ShowWithPrompts(int outlook_kind) {
    WizardHost* host = Show(true, outlook_kind);
    gtk_prompts_.SetParent(GTK_WINDOW(Win()));
    gtk_window_present(GTK_WINDOW(Win()));
    gui::Pump();
    return host;
  }
  GtkWidget* Focus() const { return gtk_window_get_focus(GTK_WINDOW(Win())); }
  void Type(const std::string& text) {
    for (char c : text) {
      ASSERT_TRUE(gtk_test_widget_send_key(Win(), gdk_unicode_to_keyval(static_cast<guint32>(c)), GdkModifierType(0)));
      gui::Pump(std::chrono::milliseconds(5));
    }
    gui::Pump(std::chrono::milliseconds(30));
  }
  void Press(guint key, GdkModifierType modifiers = GdkModifierType(0)) { gui::Key(Win(), key, modifiers); }
  // Tab until the widget has the focus; false after a whole round.
  bool TabTo(GtkWidget* target) {
    for (int i = 0; i < 60 && Focus() != target; ++i) Press(GDK_KEY_Tab);
    return Focus() == target;
  }
  // The dialog's own key (answers it).
  static void KeyToDialog(GtkWindow* dialog, guint key) {
    gtk_test_widget_send_key(GTK_WIDGET(dialog), key, GdkModifierType(0));
  }

  GtkPrompts gtk_prompts_;
};

TEST_F(KeyboardTest, TheThreeStepsAreFilledWithKeysOnly) {
  WizardHost* host = ShowWithPrompts(8);
  ASSERT_NE(host, nullptr);
  ExchangeUISheet* sheet = host->Sheet();
  ASSERT_EQ(sheet->ActiveIndex(), kStep1Page);
  // The store layer's kind 8: no server way; a profile is already chosen.
  EXPECT_FALSE(host->Step1()->Control(D::kWayServer).enabled && host->Step1()->Control(D::kWayServer).visible &&
               host->Step1()->Control(D::kWayServer).checked);
  EXPECT_TRUE(host->Step1()->Control(D::kWayProfile).checked);
  // Tab moves from the first control to the checked source.
  EXPECT_EQ(Focus(), W(kStep1Page, D::kUseRecent));
  Press(GDK_KEY_Tab);
  EXPECT_EQ(Focus(), W(kStep1Page, D::kSourceExchange));
  Press(GDK_KEY_n, GDK_MOD1_MASK);
  ASSERT_EQ(sheet->ActiveIndex(), kStep2Page);

  // Nothing typed yet: the "Invalid parameter" box, closed with Return.
  {
    gui::DialogAnswer answer([](GtkWindow* dialog) { KeyToDialog(dialog, GDK_KEY_Return); });
    Press(GDK_KEY_n, GDK_MOD1_MASK);
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.title(), "Invalid parameter");
    EXPECT_EQ(answer.text(), Utf16ToUtf8(kInvalidKeyFile));
  }
  EXPECT_EQ(sheet->ActiveIndex(), kStep2Page);
  // Escape asks before the setup is cancelled; Return is No and keeps all.
  {
    gui::DialogAnswer answer([](GtkWindow* dialog) { KeyToDialog(dialog, GDK_KEY_Return); });
    Press(GDK_KEY_Escape);
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.title(), Utf16ToUtf8(kCancelSetupCaption));
  }
  ASSERT_NE(Win(), nullptr);
  EXPECT_FALSE(sheet->Closed());
  EXPECT_EQ(sheet->ActiveIndex(), kStep2Page);

  // The fields in their order, typed.
  ASSERT_TRUE(TabTo(W(kStep2Page, A::kDomain)));
  Type("lab.example");
  Press(GDK_KEY_Tab);
  EXPECT_EQ(Focus(), W(kStep2Page, A::kAdmin));
  Type("admin@lab.example");
  // The help icon after the field: Return opens its popup, Escape closes it.
  Press(GDK_KEY_Tab);
  GtkWidget* help = W(kStep2Page, A::kAdminHelp);
  ASSERT_EQ(Focus(), help);
  auto* popup = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(help), "mivex-popover"));
  ASSERT_NE(popup, nullptr);
  Press(GDK_KEY_Return);
  EXPECT_TRUE(gui::PumpUntil([popup] { return gtk_widget_get_mapped(popup) != FALSE; }, std::chrono::seconds(5)));
  EXPECT_EQ(sheet->ActiveIndex(), kStep2Page);
  Press(GDK_KEY_Escape);
  EXPECT_TRUE(gui::PumpUntil([popup] { return !gtk_widget_get_visible(popup); }, std::chrono::seconds(5)));
  EXPECT_FALSE(sheet->Closed());
  // The link after it takes the focus too.
  ASSERT_TRUE(TabTo(W(kStep2Page, A::kServiceAccountLink)));
  ASSERT_TRUE(TabTo(W(kStep2Page, A::kKeyFile)));
  Type("/keys/lab.json");
  EXPECT_EQ(host->Step2()->Control(A::kDomain).text, u"lab.example");
  EXPECT_EQ(host->Step2()->Control(A::kAdmin).text, u"admin@lab.example");
  EXPECT_EQ(host->Step2()->Control(A::kKeyFile).text, u"/keys/lab.json");
  Press(GDK_KEY_n, GDK_MOD1_MASK);
  ASSERT_EQ(sheet->ActiveIndex(), kStep3Page);

  // Alt+O is Advanced Options' own mnemonic ("Contacts" has none): it opens
  // the dialog at once, and Escape leaves it.
  {
    gui::DialogAnswer answer([](GtkWindow* dialog) { KeyToDialog(dialog, GDK_KEY_Escape); });
    Press(GDK_KEY_o, GDK_MOD1_MASK);
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.title(), "Advanced Options");
  }
  EXPECT_EQ(sheet->ActiveIndex(), kStep3Page);
  // Space toggles the boxes: e-mail only.
  for (int id : {O::kEmail, O::kCalendar, O::kContacts}) {
    const ControlState& box = host->Step3()->Control(id);
    if (!box.enabled || !box.visible || box.checked == (id == O::kEmail)) continue;
    ASSERT_TRUE(TabTo(W(kStep3Page, id))) << id;
    Press(GDK_KEY_space);
    EXPECT_EQ(box.checked, id == O::kEmail) << id;
  }
  ASSERT_TRUE(TabTo(W(kStep3Page, O::kUserList)));
  Type("/lists/users.csv");
  // Return on the field is Next, the default button.
  Press(GDK_KEY_Return);
  ASSERT_EQ(sheet->ActiveIndex(), kReviewPage);
  const MigrationConfigurationData* s = sheet->Settings();
  EXPECT_EQ(U8(s->vorlix_domain), "lab.example");
  EXPECT_EQ(U8(s->migration_user_list_filename), "/lists/users.csv");
  EXPECT_EQ(U8(s->exchange_profile_name), "Admin Profile");
}

TEST_F(KeyboardTest, ReturnOnACheckBoxIsNextAndYesToCancelClosesTheWindow) {
  WizardHost* host = ShowWithPrompts(8);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(Focus(), W(kStep1Page, D::kUseRecent));
  const bool before = host->Step1()->Control(D::kUseRecent).checked;
  Press(GDK_KEY_Return);
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kStep2Page);
  EXPECT_EQ(host->Step1()->Control(D::kUseRecent).checked, before);
  // The window's close button asks the same question; Yes closes it.
  gui::DialogAnswer answer([](GtkWindow* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES); });
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Win())));
  gtk_main_do_event(close);
  gdk_event_free(close);
  ASSERT_TRUE(answer.answered());
  EXPECT_EQ(answer.title(), Utf16ToUtf8(kCancelSetupCaption));
  gui::Pump();
  EXPECT_TRUE(host->Sheet()->Closed());
  EXPECT_EQ(window_->Window(), nullptr);
}

// Over complete settings the window opens on the review page, whose first
// controls are "edit" links: the focus starts on its first field instead,
// so Return is Next (here the run cannot be prepared, which the recorded
// boxes say) and never the link back to Step 1.
TEST_F(WindowTest, ReturnOnTheReviewPageJustShownIsNextNotAnEditLink) {
  // The settings file of this program's log folder.
  const std::string config = folder_.path() + "/logs/wizardgui_tests/Config";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/config_file.xml") << Document("<ExchangeProfileName>Admin Profile</ExchangeProfileName>"
                       "<VorlixDomain>d.example</VorlixDomain><ServiceAccountJsonPath>/k.json</ServiceAccountJsonPath>"
                       "<MigrationUserListFilename>/u.csv</MigrationUserListFilename>"
                       "<IsExchange value=\"true\"/><MivexSource value=\"1\"/>");
  WizardHost* host = Show(true, 8);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
  gtk_window_present(GTK_WINDOW(Win()));
  gui::Pump();
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(Win()));
  ASSERT_NE(focus, nullptr);
  EXPECT_FALSE(GTK_IS_LABEL(focus)) << gtk_widget_get_name(focus) << " " << G_OBJECT_TYPE_NAME(focus);
  EXPECT_TRUE(prompts_.messages.empty());
  gui::Key(Win(), GDK_KEY_Return);
  EXPECT_NE(host->Sheet()->ActiveIndex(), kStep1Page);
  EXPECT_FALSE(prompts_.messages.empty());
}

}  // namespace
