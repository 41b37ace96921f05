// The wizard's look: one style sheet for the window and its dialogs (the
// page colour, link colours, the title font, result colours) and the banner
// across the top, drawn with cairo.
#pragma once

#include <gtk/gtk.h>

// The page colour, RGB(255, 251, 232).
inline constexpr double kPageRed = 255 / 255.0, kPageGreen = 251 / 255.0, kPageBlue = 232 / 255.0;

// Installs the style sheet on the default screen (once per process).
void InstallWizardStyle();
// A new banner widget.
GtkWidget* NewWizardBanner();
