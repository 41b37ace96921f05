// Finds a widget of a window by the name the view gave it ("p3-1179").
#pragma once

#include <gtk/gtk.h>

// Depth first through containers (internal children included); null when
// no widget has the name.
GtkWidget* FindNamedWidget(GtkWidget* root, const char* name);
