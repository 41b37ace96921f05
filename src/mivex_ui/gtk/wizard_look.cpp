/*
 * Supplies the wizard's appearance in two independent parts. InstallWizardStyle registers the
 * rules in kStyle for the whole screen, where they reach widgets through their style classes.
 * NewWizardBanner returns a drawing area whose "draw" handler, DrawBanner, paints everything anew
 * from the widget's current size and keeps no state between calls.
 */
#include "mivex_ui/gtk/wizard_look.h"

#include "mivex_ui/wizard_texts.h"
#include "mivex_ui/gtk/gtk_text.h"

namespace {

// The class names here must match those the views add to their widgets, such as
// "mivex-static-text" on read-only boxes; a rule whose class no widget carries simply has no
// effect.
constexpr char kStyle[] = R"css(
window.mivex-wizard, window.mivex-wizard .mivex-page, dialog.mivex-dialog, dialog.mivex-dialog box,
window.mivex-wizard stack, window.mivex-wizard grid {
  background-color: rgb(255, 251, 232);
}
window.mivex-wizard label, dialog.mivex-dialog label { color: rgb(84, 84, 84); }
window.mivex-wizard label link:link, dialog.mivex-dialog label link:link { color: rgb(0, 0, 255); }
window.mivex-wizard label link:visited, window.mivex-wizard label.mivex-visited link {
  color: rgb(128, 0, 128);
}
window.mivex-wizard label.mivex-title { font: bold 15px Sans; color: rgb(0, 0, 0); }
window.mivex-wizard label.mivex-result { font-weight: bold; }
window.mivex-wizard label.mivex-failed { color: rgb(255, 0, 0); }
window.mivex-wizard label.mivex-passed { color: rgb(0, 200, 0); }
window.mivex-wizard textview.mivex-static-text, window.mivex-wizard textview.mivex-static-text text {
  background-color: rgb(255, 251, 232);
}
)css";

// A band in the product's colours with the product's name.
gboolean DrawBanner(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  cairo_pattern_t* band = cairo_pattern_create_linear(0, 0, width, 0);
  cairo_pattern_add_color_stop_rgb(band, 0.0, 0.11, 0.35, 0.65);
  cairo_pattern_add_color_stop_rgb(band, 1.0, 0.35, 0.62, 0.88);
  cairo_set_source(cr, band);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  // Drops only this function's reference; the cairo context holds its own while the pattern is its
  // source.
  cairo_pattern_destroy(band);
  // Three squares as the mark.
  const double colours[3][3] = {{0.96, 0.76, 0.18}, {0.30, 0.75, 0.35}, {0.93, 0.33, 0.27}};
  for (int i = 0; i < 3; ++i) {
    cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
    // The squares start at x = 14, 28 and 42, so the last ends at 52 and leaves 12 pixels before
    // the name at 64.
    cairo_rectangle(cr, 14 + i * 14, height / 2 - 6, 10, 12);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 16);
  // The point is the text's baseline, not its top: at a height of 48 it lies at y = 30.
  cairo_move_to(cr, 64, height / 2 + 6);
  cairo_show_text(cr, ToUtf8(kProductCaption).c_str());
  return TRUE;
}

}  // namespace

void InstallWizardStyle() {
  static bool installed = false;
  GdkScreen* screen = gdk_screen_get_default();
  // Without a display nothing is marked as installed, so a later call can still succeed.
  if (installed || screen == nullptr) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider.
  g_object_unref(provider);
  installed = true;
}

GtkWidget* NewWizardBanner() {
  GtkWidget* banner = gtk_drawing_area_new();
  // A width of -1 sets no minimum, so the banner asks for its height only.
  gtk_widget_set_size_request(banner, -1, 48);
  gtk_widget_set_name(banner, "banner");
  g_signal_connect(banner, "draw", G_CALLBACK(&DrawBanner), nullptr);
  return banner;
}
