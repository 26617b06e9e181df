#include "ListHeaderRenderer.h"

#include <gtk/gtk.h>
#include <wx/dc.h>
#include <wx/renderer.h>
#include <wx/window.h>

namespace {

// A tree view of three columns, as the toolkit builds it for its own measure, kept for the
// program's life as the toolkit keeps its own: destroying its window while a list is being
// made leaves that list's headings deaf to clicks. Returns the middle button, which the
// toolkit measures (the theme may give the first and the last borders of their own).
GtkWidget* HeaderButton()
{
    static GtkWidget* middleButton = nullptr;
    if (middleButton)
        return middleButton;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    GtkWidget* tree = gtk_tree_view_new();
    gtk_container_add(GTK_CONTAINER(fixed), tree);
    // Realized first: a column added to a realized view shows its button, which is measured.
    gtk_widget_realize(tree);
    GtkCssProvider* normalWeight = gtk_css_provider_new();
    gtk_css_provider_load_from_data(normalWeight, "label { font-weight: normal; }", -1, nullptr);
    for (int index = 0; index < 3; ++index)
    {
        GtkTreeViewColumn* column = gtk_tree_view_column_new();
        GtkWidget* label = gtk_label_new(nullptr);
        // On this label alone: a file chooser's lists keep the theme's bold headings.
        gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(normalWeight),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk_widget_show(label);
        gtk_tree_view_column_set_widget(column, label);
        gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
        if (index == 1)
            middleButton = gtk_tree_view_column_get_button(column);
    }
    g_object_unref(normalWeight);
    return middleButton;
}

class ListHeaderRenderer : public wxDelegateRendererNative
{
public:
    ListHeaderRenderer() : wxDelegateRendererNative(wxRendererNative::GetDefault()) {}

    // Measured afresh for each list, so that a list made after the theme changed fits it.
    int GetHeaderButtonHeight(wxWindow*) override
    {
        int height = 0;
        gtk_widget_get_preferred_height(HeaderButton(), nullptr, &height);
        return height;
    }
};

}  // namespace

void UseListHeaderRenderer()
{
    // The first use asks the application for its renderer and would replace one set before.
    wxRendererNative::Get();
    delete wxRendererNative::Set(new ListHeaderRenderer);
}
