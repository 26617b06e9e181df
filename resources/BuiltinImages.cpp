#include "BuiltinImages.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "EmbeddedResources.h"

namespace {

const EmbeddedResource* FindResource(const wxString& name, std::initializer_list<const char*> known)
{
    for (const char* candidate : known)
    {
        if (name != candidate)
            continue;
        for (int i = 0; i < kEmbeddedResourceCount; ++i)
        {
            if (name == kEmbeddedResources[i].name)
                return &kEmbeddedResources[i];
        }
    }
    return nullptr;
}

}  // namespace

wxBitmap LoadBuiltinBitmap(const wxString& name, std::initializer_list<const char*> known)
{
    const EmbeddedResource* resource = FindResource(name, known);
    if (!resource)
        return wxNullBitmap;
    wxMemoryInputStream stream(resource->data, resource->size);
    wxImage image(stream, wxBITMAP_TYPE_ANY);
    return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

wxIcon LoadBuiltinIcon(const wxString& name, std::initializer_list<const char*> known)
{
    const wxBitmap bitmap = LoadBuiltinBitmap(name, known);
    wxIcon icon;
    if (bitmap.IsOk())
        icon.CopyFromBitmap(bitmap);
    return icon;
}
