#include "Accessibility.h"

#include <gtk/gtk.h>
#include <vector>
#include <wx/aui/auibar.h>
#include <wx/weakref.h>

// wxAUI draws its tools itself: to GTK the toolbar is one widget without children, which a
// screen reader sees as an unnamed panel. Each tool is given an accessible object of its own,
// a push button with the tool's label, place and state, whose action runs the tool's command.

namespace {

struct ToolAccessible
{
    AtkObject object;
    wxWeakRef<wxAuiToolBar>* toolBar;  // cleared when the toolbar goes, while the bus still holds this
    int toolId;
    int indexInToolBar;  // among the toolbar accessible's children
};

struct ToolAccessibleClass
{
    AtkObjectClass objectClass;
};

void tool_accessible_action_init(AtkActionIface* action);
void tool_accessible_component_init(AtkComponentIface* component);

G_DEFINE_TYPE_WITH_CODE(ToolAccessible, tool_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, tool_accessible_action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, tool_accessible_component_init))

ToolAccessible* AsTool(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_CAST(object, tool_accessible_get_type(), ToolAccessible);
}

wxAuiToolBar* ToolBarOf(gpointer object) { return AsTool(object)->toolBar->get(); }

wxAuiToolBarItem* ItemOf(gpointer object)
{
    wxAuiToolBar* toolBar = ToolBarOf(object);
    return toolBar ? toolBar->FindTool(AsTool(object)->toolId) : nullptr;
}

// Whether a click would reach the toolbar: a modal dialog holds GTK's grab, and the clicks
// outside it go nowhere.
bool IsUnderGrab(wxAuiToolBar* toolBar)
{
    GtkWidget* widget = toolBar->GetHandle();
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GtkWidget* grab =
        GTK_IS_WINDOW(top) ? gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(top))) : nullptr;
    return grab && grab != widget && !gtk_widget_is_ancestor(widget, grab);
}

// As a click would find it: disabled under a dialog (by a grab, or by the window being
// disabled), where a tool run would act under it (Clear List taking the device it shows).
bool CanRun(wxAuiToolBar* toolBar, int id)
{
    return toolBar && toolBar->FindTool(id) && toolBar->IsEnabled() && !IsUnderGrab(toolBar) &&
           toolBar->GetToolEnabled(id);
}

void tool_accessible_init(ToolAccessible* tool)
{
    tool->toolBar = new wxWeakRef<wxAuiToolBar>();
    tool->object.role = ATK_ROLE_PUSH_BUTTON;
}

void tool_accessible_finalize(GObject* object)
{
    delete AsTool(object)->toolBar;
    G_OBJECT_CLASS(tool_accessible_parent_class)->finalize(object);
}

// The label as the toolbar shows it now, in the language of this run.
const gchar* tool_accessible_get_name(AtkObject* object)
{
    wxAuiToolBarItem* item = ItemOf(object);
    if (!item)
        return nullptr;
    // ATK hands out the name without a copy: it is kept with the object until the next call.
    static const GQuark key = g_quark_from_static_string("velmora-tool-name");
    gchar* name = g_strdup(item->GetLabel().utf8_str());
    g_object_set_qdata_full(G_OBJECT(object), key, name, g_free);
    return name;
}

AtkObject* tool_accessible_get_parent(AtkObject* object)
{
    wxAuiToolBar* toolBar = ToolBarOf(object);
    return toolBar && toolBar->GetHandle() ? gtk_widget_get_accessible(toolBar->GetHandle()) : nullptr;
}

gint tool_accessible_get_index_in_parent(AtkObject* object) { return AsTool(object)->indexInToolBar; }

AtkStateSet* tool_accessible_ref_state_set(AtkObject* object)
{
    AtkStateSet* states = ATK_OBJECT_CLASS(tool_accessible_parent_class)->ref_state_set(object);
    wxAuiToolBar* toolBar = ToolBarOf(object);
    const int id = AsTool(object)->toolId;
    if (!toolBar || !toolBar->FindTool(id))
    {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    if (CanRun(toolBar, id))
    {
        atk_state_set_add_state(states, ATK_STATE_ENABLED);
        atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    }
    if (toolBar->IsShown())
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    // A tool that does not fit is drawn nowhere; it is in the toolbar's overflow menu.
    if (toolBar->IsShownOnScreen() && toolBar->GetToolFits(id))
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    return states;
}

void tool_accessible_class_init(ToolAccessibleClass* toolClass)
{
    G_OBJECT_CLASS(toolClass)->finalize = tool_accessible_finalize;
    AtkObjectClass* objectClass = ATK_OBJECT_CLASS(toolClass);
    objectClass->get_name = tool_accessible_get_name;
    objectClass->get_parent = tool_accessible_get_parent;
    objectClass->get_index_in_parent = tool_accessible_get_index_in_parent;
    objectClass->ref_state_set = tool_accessible_ref_state_set;
}

gint tool_accessible_get_n_actions(AtkAction*) { return 1; }

const gchar* tool_accessible_get_action_name(AtkAction*, gint action) { return action == 0 ? "click" : nullptr; }

// The command runs after the answer to the bus, as GTK's own buttons do theirs: a command
// that opens a modal dialog would otherwise keep the screen reader waiting until it closes.
gboolean tool_accessible_do_action(AtkAction* action, gint index)
{
    wxAuiToolBar* toolBar = ToolBarOf(action);
    const int id = AsTool(action)->toolId;
    if (index != 0 || !CanRun(toolBar, id))
        return FALSE;
    toolBar->CallAfter([toolBar, id] {
        // A dialog opened meanwhile (by an action done just before) has the window to itself.
        if (!CanRun(toolBar, id))
            return;
        // What the toolbar sends when the tool is clicked with the mouse.
        wxCommandEvent click(wxEVT_MENU, id);
        click.SetEventObject(toolBar);
        toolBar->GetEventHandler()->ProcessEvent(click);
    });
    return TRUE;
}

void tool_accessible_action_init(AtkActionIface* action)
{
    action->get_n_actions = tool_accessible_get_n_actions;
    action->get_name = tool_accessible_get_action_name;
    action->do_action = tool_accessible_do_action;
}

// Where the tool is drawn: its place in the toolbar added to the toolbar's own extents, in
// whatever coordinates were asked for.
void tool_accessible_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                 AtkCoordType coordinates)
{
    *x = *y = *width = *height = 0;
    wxAuiToolBar* toolBar = ToolBarOf(component);
    AtkObject* parent = tool_accessible_get_parent(ATK_OBJECT(component));
    if (!toolBar || !parent || !toolBar->FindTool(AsTool(component)->toolId))
        return;
    const wxRect place = toolBar->GetToolRect(AsTool(component)->toolId);
    gint parentX = 0, parentY = 0;
    if (coordinates != ATK_XY_PARENT)
        atk_component_get_extents(ATK_COMPONENT(parent), &parentX, &parentY, nullptr, nullptr, coordinates);
    *x = parentX + place.x;
    *y = parentY + place.y;
    *width = place.width;
    *height = place.height;
}

void tool_accessible_component_init(AtkComponentIface* component)
{
    component->get_extents = tool_accessible_get_extents;
}

// The toolbar's accessible keeps what GTK gives any container (its name, role, state, the
// widgets inside it) and lists the tools after those widgets. GTK makes that object itself, of
// a class it shares with every other container; so the object is moved to a class derived from
// its own at run time, which overrides the two children calls and nothing else.
GQuark ToolsKey() { return g_quark_from_static_string("velmora-toolbar-tools"); }

std::vector<AtkObject*>* ToolsOf(AtkObject* toolBar)
{
    return static_cast<std::vector<AtkObject*>*>(g_object_get_qdata(G_OBJECT(toolBar), ToolsKey()));
}

AtkObjectClass* ParentClassOf(AtkObject* toolBar)
{
    return ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(toolBar)));
}

gint toolbar_accessible_get_n_children(AtkObject* toolBar)
{
    const gint widgets = ParentClassOf(toolBar)->get_n_children(toolBar);
    return widgets + static_cast<gint>(ToolsOf(toolBar)->size());
}

AtkObject* toolbar_accessible_ref_child(AtkObject* toolBar, gint index)
{
    const gint widgets = ParentClassOf(toolBar)->get_n_children(toolBar);
    if (index < widgets)
        return ParentClassOf(toolBar)->ref_child(toolBar, index);
    const std::vector<AtkObject*>& tools = *ToolsOf(toolBar);
    if (index < 0 || static_cast<size_t>(index - widgets) >= tools.size())
        return nullptr;
    return ATK_OBJECT(g_object_ref(tools[index - widgets]));
}

void toolbar_accessible_class_init(gpointer toolBarClass, gpointer)
{
    ATK_OBJECT_CLASS(toolBarClass)->get_n_children = toolbar_accessible_get_n_children;
    ATK_OBJECT_CLASS(toolBarClass)->ref_child = toolbar_accessible_ref_child;
}

// One derived class for each class GTK gives a toolbar (in practice one).
GType ToolBarAccessibleType(GType gtkType)
{
    const gchar* name = g_intern_string(wxString::Format("VelmoraToolBar%s", g_type_name(gtkType)).utf8_str());
    if (GType known = g_type_from_name(name))
        return known;
    if (G_TYPE_IS_FINAL(gtkType))
        return 0;
    GTypeQuery sizes;
    g_type_query(gtkType, &sizes);
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(sizes.class_size);
    info.class_init = toolbar_accessible_class_init;
    // The same size as the object GTK made: it is that object, reclassed.
    info.instance_size = static_cast<guint16>(sizes.instance_size);
    return g_type_register_static(gtkType, name, &info, GTypeFlags(0));
}

void FreeTools(gpointer tools)
{
    for (AtkObject* tool : *static_cast<std::vector<AtkObject*>*>(tools))
        g_object_unref(tool);
    delete static_cast<std::vector<AtkObject*>*>(tools);
}

}  // namespace

void ExposeToolsToScreenReaders(wxAuiToolBar* toolBar)
{
    AtkObject* accessible = gtk_widget_get_accessible(toolBar->GetHandle());
    if (!accessible || ToolsOf(accessible))
        return;
    // A class GTK would not let be derived from leaves the toolbar as GTK made it.
    const GType reclassed = ToolBarAccessibleType(G_OBJECT_TYPE(accessible));
    if (!reclassed)
        return;
    const gint widgets = atk_object_get_n_accessible_children(accessible);
    auto* tools = new std::vector<AtkObject*>;
    for (size_t index = 0; index < toolBar->GetToolCount(); ++index)
    {
        const wxAuiToolBarItem* item = toolBar->FindToolByIndex(static_cast<int>(index));
        if (item->GetKind() != wxITEM_NORMAL)
            continue;
        auto* tool = AsTool(g_object_new(tool_accessible_get_type(), nullptr));
        *tool->toolBar = toolBar;
        tool->toolId = item->GetId();
        tool->indexInToolBar = widgets + static_cast<int>(tools->size());
        tools->push_back(ATK_OBJECT(tool));
    }
    g_object_set_qdata_full(G_OBJECT(accessible), ToolsKey(), tools, FreeTools);
    reinterpret_cast<GTypeInstance*>(accessible)->g_class = static_cast<GTypeClass*>(g_type_class_ref(reclassed));
}
