#include "ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// The shift that brings a channel mask down to its low bits.
int MaskShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1))
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

wxImage CaptureScreen(const wxRect& rect)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return wxImage();
    XImage* shot =
        XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
    wxImage image;
    if (shot)
    {
        image.Create(rect.width, rect.height);
        const int redShift = MaskShift(shot->red_mask);
        const int greenShift = MaskShift(shot->green_mask);
        const int blueShift = MaskShift(shot->blue_mask);
        for (int y = 0; y < rect.height; ++y)
        {
            for (int x = 0; x < rect.width; ++x)
            {
                const unsigned long pixel = XGetPixel(shot, x, y);
                image.SetRGB(x, y, (pixel & shot->red_mask) >> redShift, (pixel & shot->green_mask) >> greenShift,
                             (pixel & shot->blue_mask) >> blueShift);
            }
        }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

int CountPixels(const wxImage& image, const wxColour& colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
    {
        for (int x = 0; x < image.GetWidth(); ++x)
        {
            if (std::abs(image.GetRed(x, y) - colour.Red()) <= tolerance &&
                std::abs(image.GetGreen(x, y) - colour.Green()) <= tolerance &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

namespace {

// Made at the first use and kept: a click needs no new descriptor.
Display* ClickConnection()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

}  // namespace

bool PrepareClicks() { return ClickConnection() != nullptr; }

bool QueueClick(const wxPoint& point)
{
    // The extension's library is there with the window system, its headers need not be.
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned, Bool, unsigned long);
    static void* const extension = dlopen("libXtst.so.6", RTLD_NOW);
    if (!extension)
        return false;
    const auto motion = reinterpret_cast<FakeMotion>(dlsym(extension, "XTestFakeMotionEvent"));
    const auto button = reinterpret_cast<FakeButton>(dlsym(extension, "XTestFakeButtonEvent"));
    Display* display = ClickConnection();
    if (!motion || !button || !display)
        return false;
    const bool sent = motion(display, -1, point.x, point.y, CurrentTime) && button(display, 1, True, CurrentTime) &&
                      button(display, 1, False, CurrentTime);
    XFlush(display);
    return sent;
}
