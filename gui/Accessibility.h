#pragma once

// What a screen reader says of the controls (through the desktop's accessibility bus,
// AT-SPI on Linux). Controls with a label of their own are named by the toolkit; these name
// the rest: lists and panes that show no label, and fields whose label is a text beside them.

#include <wx/string.h>

class wxAuiToolBar;
class wxWindow;

void SetAccessibleName(wxWindow* window, const wxString& name);
void SetAccessibleDescription(wxWindow* window, const wxString& description);

// Every field (text, choice, number) laid out right after a text, in a row or in a grid of
// label and field pairs, is named by that text: in `top` and every window inside it.
void LabelFieldsBesideTheirLabels(wxWindow* top);

// Each tool of `toolBar` (drawn by the toolbar itself, so not a widget of its own) is a push
// button named by its label whose action runs the tool's command. Called once its tools are
// realized.
void ExposeToolsToScreenReaders(wxAuiToolBar* toolBar);

// The menu items' actions on the bus run the command after the bus has had its answer, so
// that one opening a modal dialog does not leave the screen reader waiting. Once, at start;
// nothing where the toolkit has no bridge to the bus.
void RunMenuItemActionsAfterTheirCall();
