#pragma once

#include <initializer_list>
#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/icon.h>

// Decodes one of the PNGs compiled into the program. Each window passes the names it
// knows; any other name, or a name in other letter case, gives the null bitmap or icon.
wxBitmap LoadBuiltinBitmap(const wxString& name, std::initializer_list<const char*> known);
wxIcon LoadBuiltinIcon(const wxString& name, std::initializer_list<const char*> known);
// The picture with its twice-as-large drawing ("<name>@2x.png") when one is built in, so that
// a screen that scales by two shows it sharp instead of doubling its pixels.
wxBitmapBundle LoadBuiltinBundle(const wxString& name, std::initializer_list<const char*> known);
