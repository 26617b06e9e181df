#pragma once

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

// What the X server shows in a rectangle of the screen, read over a connection of its
// own: what a user sees, whatever the program has not yet sent. An empty image when
// there is no display.
wxImage CaptureScreen(const wxRect& rect);

// Pixels of the image within `tolerance` of the colour in each channel.
int CountPixels(const wxImage& image, const wxColour& colour, int tolerance);

// Moves the pointer to `point` and clicks the left button there, through the X server's
// test extension over a connection of its own, made at the first click (or by
// PrepareClicks) and kept. Nothing is processed here: the program
// sees the click when it next reads its input, as it would a person's. False when there
// is no display or no test extension.
bool QueueClick(const wxPoint& point);
// Makes QueueClick's connection now, for a test that will click without a descriptor to spare.
bool PrepareClicks();
