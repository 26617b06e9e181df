/*
 * Computes contrast from relative luminance and uses it to pick or adjust text colours. ReadableOn
 * builds on TextOn, which gives the end to mix towards.
 */
#include "ThemeColours.h"

#include <algorithm>
#include <cmath>
#include <wx/gdicmn.h>

namespace {

// Normal text needs 4.5:1 to be read comfortably (WCAG 2, level AA).
constexpr double kReadableContrast = 4.5;

// Undoes the sRGB encoding, since luminance may only be summed from linear light.
double Linear(unsigned char channel)
{
    const double value = channel / 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double Luminance(const wxColour& colour)
{
    return 0.2126 * Linear(colour.Red()) + 0.7152 * Linear(colour.Green()) + 0.0722 * Linear(colour.Blue());
}

unsigned char Mix(unsigned char from, unsigned char to, double share)
{
    return static_cast<unsigned char>(std::lround(from + (to - from) * share));
}

}  // namespace

double ContrastRatio(const wxColour& first, const wxColour& second)
{
    const double a = Luminance(first);
    const double b = Luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

wxColour TextOn(const wxColour& background)
{
    return ContrastRatio(*wxBLACK, background) >= ContrastRatio(*wxWHITE, background) ? *wxBLACK : *wxWHITE;
}

wxColour ReadableOn(const wxColour& wanted, const wxColour& background)
{
    if (ContrastRatio(wanted, background) >= kReadableContrast)
        return wanted;
    // Towards black or white in small steps keeps the hue as long as the contrast allows.
    const wxColour end = TextOn(background);
    // Each step mixes in 5% more of the end colour: a channel of 200 going to black is 190 after
    // step 1. Step 20 is the end colour itself, and the better of black and white reaches at least
    // 4.58:1 on any background, so the loop finds a colour.
    for (int step = 1; step <= 20; ++step)
    {
        const double share = step / 20.0;
        const wxColour mixed(Mix(wanted.Red(), end.Red(), share), Mix(wanted.Green(), end.Green(), share),
                             Mix(wanted.Blue(), end.Blue(), share));
        if (ContrastRatio(mixed, background) >= kReadableContrast)
            return mixed;
    }
    return end;
}
