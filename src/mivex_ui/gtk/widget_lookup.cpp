/*
 * Walks a widget tree with one Search record handed down through the GTK callbacks, which carries
 * the wanted name in and the first match out.
 */
#include "mivex_ui/gtk/widget_lookup.h"

#include <cstring>

namespace {

struct Search {
  const char* name;
  GtkWidget* found;
};

void Visit(GtkWidget* widget, gpointer data) {
  auto* search = static_cast<Search*>(data);
  // gtk_container_forall cannot be stopped midway, so the calls left after a match end here.
  if (search->found != nullptr) return;
  if (std::strcmp(gtk_widget_get_name(widget), search->name) == 0) {
    search->found = widget;
    return;
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), &Visit, data);
}

}  // namespace

GtkWidget* FindNamedWidget(GtkWidget* root, const char* name) {
  if (root == nullptr || name == nullptr) return nullptr;
  Search search{name, nullptr};
  Visit(root, &search);
  return search.found;
}
