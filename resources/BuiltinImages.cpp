#include "BuiltinImages.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "EmbeddedResources.h"

namespace {

const EmbeddedResource* FindEmbedded(const wxString& name)
{
    for (int i = 0; i < kEmbeddedResourceCount; ++i)
    {
        if (name == kEmbeddedResources[i].name)
            return &kEmbeddedResources[i];
    }
    return nullptr;
}

const EmbeddedResource* FindResource(const wxString& name, std::initializer_list<const char*> known)
{
    for (const char* candidate : known)
    {
        if (name == candidate)
            return FindEmbedded(name);
    }
    return nullptr;
}

wxBitmap Decode(const EmbeddedResource* resource)
{
    if (!resource)
        return wxNullBitmap;
    wxMemoryInputStream stream(resource->data, resource->size);
    wxImage image(stream, wxBITMAP_TYPE_ANY);
    return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

}  // namespace

wxBitmap LoadBuiltinBitmap(const wxString& name, std::initializer_list<const char*> known)
{
    return Decode(FindResource(name, known));
}

wxBitmapBundle LoadBuiltinBundle(const wxString& name, std::initializer_list<const char*> known)
{
    const wxBitmap normal = LoadBuiltinBitmap(name, known);
    if (!normal.IsOk() || !name.EndsWith(".png"))
        return normal;
    // The larger drawing goes with a name the caller knows, never on its own.
    wxString larger = name;
    larger.insert(larger.length() - 4, "@2x");
    const wxBitmap doubled = Decode(FindEmbedded(larger));
    if (!doubled.IsOk())
        return normal;
    return wxBitmapBundle::FromBitmaps(normal, doubled);
}

wxIcon LoadBuiltinIcon(const wxString& name, std::initializer_list<const char*> known)
{
    const wxBitmap bitmap = LoadBuiltinBitmap(name, known);
    wxIcon icon;
    if (bitmap.IsOk())
        icon.CopyFromBitmap(bitmap);
    return icon;
}
