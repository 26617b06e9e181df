#pragma once

#include <cstddef>

// Files of resources/ compiled into the program; see cmake/EmbedResources.cmake.
struct EmbeddedResource
{
    const char* name;  // path below resources/, e.g. "icons/main16.png"
    const unsigned char* data;
    size_t size;
};

extern const EmbeddedResource kEmbeddedResources[];
extern const int kEmbeddedResourceCount;

// The pictures the main window shows at start, decoded at build time (PicturePixels.cpp):
// rows of red, green and blue bytes, and the alpha bytes or the mask colour the PNG gave.
struct EmbeddedPicture
{
    const char* name;  // as for the files above
    int width;
    int height;
    const unsigned char* rgb;
    const unsigned char* alpha;  // nullptr: none
    int maskColour;              // 0xRRGGBB, or -1: none
};

extern const EmbeddedPicture kEmbeddedPictures[];
extern const int kEmbeddedPictureCount;
