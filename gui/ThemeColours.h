#pragma once

// Colours that stay readable whatever the desktop's theme: light, dark or high contrast.
// A fixed background always comes with a text colour chosen against it, and a coloured text
// is darkened or lightened until it reads against the background it is drawn on.

#include <wx/colour.h>

// The contrast of two colours as WCAG 2 defines it: 1 (the same) to 21 (black on white).
double ContrastRatio(const wxColour& first, const wxColour& second);

// Black or white, whichever reads better on `background`.
wxColour TextOn(const wxColour& background);

// `wanted` itself when it reads on `background` (4.5:1 at least), else the nearest colour of
// its hue that does: lighter on a dark background, darker on a light one.
wxColour ReadableOn(const wxColour& wanted, const wxColour& background);
