#pragma once

#include <initializer_list>
#include <wx/bitmap.h>
#include <wx/icon.h>

// Decodes one of the PNGs compiled into the program. Each window passes the names it
// knows; any other name, or a name in other letter case, gives the null bitmap or icon.
wxBitmap LoadBuiltinBitmap(const wxString& name, std::initializer_list<const char*> known);
wxIcon LoadBuiltinIcon(const wxString& name, std::initializer_list<const char*> known);
