// The window over the run pages with the real engine, the test source and
// the fake cloud: the diagnostics' result cells as they are drawn, and the
// window's close button while a migration runs.
#include <filesystem>

#include "mivex_ui/gtk/gtk_prompts.h"
#include "support/sqlite_query.h"
#include "wizardgui/run_window_fixture.h"

namespace {

using D = MigrationDiagnosticsDialog;

// Pixels of a cell in a screenshot that are near the failure colour
// (255, 0, 0) and near the success colour (0, 200, 0); the rest are the page
// colour and the glyphs' blended edges.
struct CellColours {
  int red = 0;
  int green = 0;
};
CellColours CountColours(GdkPixbuf* shot, GtkWidget* cell, GtkWidget* toplevel) {
  CellColours found;
  GtkAllocation box;
  gtk_widget_get_allocation(cell, &box);
  int x0 = 0, y0 = 0;
  if (!gtk_widget_translate_coordinates(cell, toplevel, 0, 0, &x0, &y0)) return found;
  for (int y = std::max(y0, 0); y < std::min(y0 + box.height, gdk_pixbuf_get_height(shot)); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x0 + box.width, gdk_pixbuf_get_width(shot)); ++x) {
      const gui::Rgb p = gui::PixelAt(shot, x, y);
      if (p.r >= 190 && p.g <= 70 && p.b <= 70) ++found.red;
      if (p.r <= 70 && p.g >= 140 && p.b <= 70) ++found.green;
    }
  }
  return found;
}

class RunPagesWindowTest : public RunWindowTest {
 protected:
  void SetUp() override {
    RunWindowTest::SetUp();
    ports_.prompts = &gtk_prompts_;
  }
  WizardHost* ShowWithPrompts(int users) {
    WizardHost* host = ShowOnReview(users);
    if (host == nullptr) return nullptr;
    gtk_prompts_.SetParent(GTK_WINDOW(Win()));
    gtk_window_present(GTK_WINDOW(Win()));
    gui::Pump();
    return host;
  }

  GtkPrompts gtk_prompts_;
};

TEST_F(RunPagesWindowTest, AfterDiagnosticsTheFailedCellIsRedAndTheOthersGreen) {
  // The test source's validator fails; every other check passes.
  TestSourceDiagnostics::Script script;
  script.validate_result = E_FAIL;
  TestSourceDiagnostics::SetScript(script);
  WizardHost* host = ShowWithPrompts(1);
  ASSERT_NE(host, nullptr);
  Choose(true, false, true);
  host->Sheet()->Next();
  ASSERT_EQ(host->Sheet()->ActiveIndex(), kDiagnosticsPage);
  D* page = host->Diagnostics();
  ASSERT_TRUE(gui::PumpUntil([page] { return page->GetState() == D::RunState::kDone; }));
  ASSERT_TRUE(PumpIdle());
  GdkPixbuf* shot = gui::Shot(Win(), "wizard_diagnostics_one_failure");
  ASSERT_NE(shot, nullptr);
  int failed = 0;
  int passed = 0;
  for (int row = 0; row < D::kRows; ++row) {
    const std::u16string result = page->Control(D::kFirstResult + row).text;
    if (result.empty()) continue;
    GtkWidget* cell = W(kDiagnosticsPage, D::kFirstResult + row);
    ASSERT_NE(cell, nullptr) << row;
    ASSERT_TRUE(gtk_widget_is_drawable(cell)) << row;
    const CellColours colours = CountColours(shot, cell, Win());
    SCOPED_TRACE(testing::Message() << "row " << row << ": " << Utf16ToUtf8(result));
    if (result == kFailed) {
      ++failed;
      EXPECT_EQ(row, 3);
      EXPECT_GT(colours.red, 20);
      EXPECT_EQ(colours.green, 0);
    } else {
      ++passed;
      EXPECT_GT(colours.green, 20);
      EXPECT_EQ(colours.red, 0);
    }
  }
  EXPECT_EQ(failed, 1);
  EXPECT_GE(passed, 5);
  g_object_unref(shot);
}

TEST_F(RunPagesWindowTest, TheCloseButtonDuringAMigrationAsksAndYesStopsTheRunCleanly) {
  constexpr int kUsers = 5;
  TestSourceConfig::SetDefaultMailbox(SlowMailbox(3, 40, 10));
  WizardHost* host = ShowWithPrompts(kUsers);
  ASSERT_NE(host, nullptr);
  Choose(false, false, true);
  host->Sheet()->Next();
  ASSERT_EQ(host->Sheet()->ActiveIndex(), kOutputPage);
  ASSERT_TRUE(gui::PumpUntil([this] { return StoredAll(kUsers) >= 30; }));

  // The window manager's close: the question comes first, and Yes is given.
  // Without bars the page ends the stopped run with a box, acknowledged as
  // soon as it opens (looked for once the question is answered).
  std::unique_ptr<gui::DialogAnswer> closing;
  gui::DialogAnswer answer([&closing](GtkWindow* dialog) {
    closing = std::make_unique<gui::DialogAnswer>(
        [](GtkWindow* box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK); }, std::chrono::seconds(60));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  });
  gtk_window_close(GTK_WINDOW(Win()));
  ASSERT_TRUE(gui::PumpUntil([&answer] { return answer.answered(); }, std::chrono::seconds(30)));
  EXPECT_EQ(answer.title(), Utf16ToUtf8(kCancelRunCaption));
  EXPECT_EQ(answer.text(), Utf16ToUtf8(kCancelRunQuestion));
  // The run stops; the window stays until the worker has ended.
  ASSERT_NE(Win(), nullptr);
  EXPECT_FALSE(host->Sheet()->Closed());
  ASSERT_NE(closing, nullptr);
  ASSERT_TRUE(gui::PumpUntil([host, &closing] {
    return closing->answered() && host->Sheet()->GetOutputState() == OutputState::kFinished;
  }));
  ASSERT_TRUE(PumpIdle());
  ASSERT_NE(Win(), nullptr);
  // The window's Cancel is Exit again and usable.
  GtkWidget* exit = gui::Find(Win(), "cancel");
  ASSERT_NE(exit, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(exit)), "E_xit");
  EXPECT_TRUE(gtk_widget_is_sensitive(exit));

  // Stopped part-way, nothing twice, and every database whole and in step
  // with what the cloud holds.
  EXPECT_LT(StoredAll(kUsers), 600u);
  EXPECT_FALSE(AnyTwice(kUsers));
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DbFolder())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find('-') != std::string::npos) continue;
    RefPtr<SqliteDatabase> database = OpenTestDatabase(entry.path().string());
    ASSERT_TRUE(database) << name;
    EXPECT_EQ(QueryText(database.get(), "PRAGMA integrity_check"), "ok") << name;
    ++checked;
  }
  EXPECT_GE(checked, kUsers);
  for (int user = 1; user <= kUsers; ++user) {
    EXPECT_EQ(UserDbInt(user, "SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"),
              static_cast<int32_t>(Stored(user)))
        << user;
  }
}

}  // namespace
