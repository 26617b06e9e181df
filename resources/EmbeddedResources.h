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
