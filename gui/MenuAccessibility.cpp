#include "Accessibility.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

// GTK runs a menu item's accessible action at once, inside the call from the bus: a command
// that opens a modal dialog keeps that call, and with it every other call of the screen
// reader to the program, waiting until the dialog closes, so the screen reader reads nothing
// of the dialog and drops the program as gone. The action is run from the main loop instead,
// once the bus has its answer, as GTK's own buttons do theirs.

namespace {

using DoAction = gboolean (*)(AtkAction*, gint);

// GTK's own action of its menu items.
DoAction gtkDoAction = nullptr;

struct PendingAction
{
    AtkAction* item;
    gint index;
};

gboolean RunPendingAction(gpointer data)
{
    auto* pending = static_cast<PendingAction*>(data);
    gtkDoAction(pending->item, pending->index);
    g_object_unref(pending->item);
    delete pending;
    return G_SOURCE_REMOVE;
}

// Answers as GTK would for an item that can be run (its only action, the item sensitive and
// shown), and runs GTK's action later; when that time comes GTK checks the item again.
gboolean menu_item_do_action_later(AtkAction* action, gint index)
{
    GtkWidget* item = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    if (!item || index != 0 || !gtk_widget_get_sensitive(item) || !gtk_widget_get_visible(item))
        return FALSE;
    g_idle_add(RunPendingAction, new PendingAction{ATK_ACTION(g_object_ref(action)), index});
    return TRUE;
}

}  // namespace

void RunMenuItemActionsAfterTheirCall()
{
    // Without the bridge to the bus nothing outside can run an item's action, and the
    // classes, some 0.2 MB of the toolkit's pages at start, are not made for nothing.
    const char* const toolkitAccessibility = g_getenv("GTK_A11Y");
    if (g_strcmp0(g_getenv("NO_AT_BRIDGE"), "1") == 0 || g_strcmp0(toolkitAccessibility, "none") == 0)
        return;
    // A class made before this keeps a copy of its parent's action; one made after copies this.
    for (GType type :
         {GTK_TYPE_MENU_ITEM_ACCESSIBLE, GTK_TYPE_CHECK_MENU_ITEM_ACCESSIBLE, GTK_TYPE_RADIO_MENU_ITEM_ACCESSIBLE})
    {
        auto* action = static_cast<AtkActionIface*>(g_type_interface_peek(g_type_class_ref(type), ATK_TYPE_ACTION));
        if (!action || action->do_action == menu_item_do_action_later)
            continue;
        if (!gtkDoAction)
            gtkDoAction = action->do_action;
        // An action of another kind is left as it is.
        if (action->do_action == gtkDoAction)
            action->do_action = menu_item_do_action_later;
    }
}
