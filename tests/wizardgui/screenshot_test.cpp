// Screenshots of the window (gdk_pixbuf_get_from_window), kept as PNGs in the
// test's build folder: every page on the page colour, and the e-mail bar at
// 50% filled over about half its width.
#include <string>
#include <thread>

#include "mivex_ui/migration_output_dialog.h"
#include "wizardgui/window_fixture.h"

namespace {

class ScreenshotTest : public WindowTest {
 protected:
  // The window as it is on screen now, saved under the name.
  GdkPixbuf* Shot(const std::string& name) { return gui::Shot(Win(), name); }
  // Shows the page's view (the model's pages are not run).
  void ShowPage(size_t index) {
    gtk_stack_set_visible_child(GTK_STACK(Named("pages")), window_->Page(index)->Widget());
    window_->Refresh();
  }
};

TEST_F(ScreenshotTest, EveryPageStandsOnThePageColour) {
  ASSERT_NE(Show(), nullptr);
  for (size_t page = 0; page < host_->Sheet()->PageCount(); ++page) {
    ShowPage(page);
    GdkPixbuf* shot = Shot("wizard_page_" + std::to_string(page));
    ASSERT_NE(shot, nullptr);
    // Below the banner at the right edge of the page nothing is drawn.
    const int x = gdk_pixbuf_get_width(shot) - 6;
    const gui::Rgb blank = gui::PixelAt(shot, x, 60);
    EXPECT_EQ(blank.r, 255) << page;
    EXPECT_EQ(blank.g, 251) << page;
    EXPECT_EQ(blank.b, 232) << page;
    g_object_unref(shot);
  }
}

TEST_F(ScreenshotTest, AnEmailBarAtHalfIsFilledOverAboutHalfItsWidth) {
  ASSERT_NE(Show(), nullptr);
  using Out = MigrationOutputDialog;
  std::thread worker([this] { host_->Output()->SetEmailProgress(50); });
  worker.join();
  const size_t run = dispatcher_.TasksRun();
  ASSERT_TRUE(gui::PumpUntil([&] { return dispatcher_.TasksRun() > run; }, std::chrono::seconds(10)));
  ShowPage(kOutputPage);
  GdkPixbuf* shot = Shot("wizard_email_bar_50");
  ASSERT_NE(shot, nullptr);
  GtkWidget* bar = W(kOutputPage, Out::kEmailBar);
  GtkAllocation box;
  gtk_widget_get_allocation(bar, &box);
  int x0 = 0, y0 = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(bar, Win(), 0, 0, &x0, &y0));
  // The row through the middle of the bar: the filled part differs from the
  // trough's colour, which the far end of the bar shows.
  const int y = y0 + box.height / 2;
  const gui::Rgb trough = gui::PixelAt(shot, x0 + box.width - 3, y);
  int filled = 0;
  for (int x = x0 + 2; x < x0 + box.width - 2; ++x) {
    const gui::Rgb p = gui::PixelAt(shot, x, y);
    if (std::abs(p.r - trough.r) + std::abs(p.g - trough.g) + std::abs(p.b - trough.b) > 60) ++filled;
  }
  const double share = static_cast<double>(filled) / (box.width - 4);
  EXPECT_GT(share, 0.40) << filled << " of " << box.width;
  EXPECT_LT(share, 0.60) << filled << " of " << box.width;
  g_object_unref(shot);
}

}  // namespace
