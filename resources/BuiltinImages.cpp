#include "BuiltinImages.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "EmbeddedResources.h"

namespace {

// The entry of a table of built-in files or pictures with this name.
template <class Entry>
const Entry* FindNamed(const Entry* table, int count, const wxString& name)
{
    for (int i = 0; i < count; ++i)
    {
        if (name == table[i].name)
            return &table[i];
    }
    return nullptr;
}

const EmbeddedResource* FindEmbedded(const wxString& name)
{
    return FindNamed(kEmbeddedResources, kEmbeddedResourceCount, name);
}

bool IsKnown(const wxString& name, std::initializer_list<const char*> known)
{
    for (const char* candidate : known)
    {
        if (name == candidate)
            return true;
    }
    return false;
}

wxBitmap Decode(const EmbeddedResource* resource)
{
    if (!resource)
        return wxNullBitmap;
    wxMemoryInputStream stream(resource->data, resource->size);
    wxImage image(stream, wxBITMAP_TYPE_ANY);
    return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

wxBitmap FromPixels(const EmbeddedPicture& picture)
{
    // The image only reads the built-in pixels (static data: never freed nor written); the
    // bitmap takes a copy.
    wxImage image(picture.width, picture.height, const_cast<unsigned char*>(picture.rgb),
                  const_cast<unsigned char*>(picture.alpha), true);
    if (picture.maskColour >= 0)
        image.SetMaskColour(picture.maskColour >> 16 & 0xff, picture.maskColour >> 8 & 0xff, picture.maskColour & 0xff);
    return wxBitmap(image);
}

// The drawing for a screen that scales by two is decoded when such a screen first asks for
// it: at scale 1 it would take memory for nothing.
class BuiltinBundle : public wxBitmapBundleImpl
{
public:
    BuiltinBundle(const wxBitmap& normalDrawing, const EmbeddedResource* doubledResource)
        : normal(normalDrawing), doubledSource(doubledResource)
    {
    }

    wxSize GetDefaultSize() const override { return normal.GetSize(); }
    wxSize GetPreferredBitmapSizeAtScale(double scale) const override { return DoGetPreferredSize(scale); }

    wxBitmap GetBitmap(const wxSize& size) override
    {
        if (size == normal.GetSize())
            return normal;
        if (!doubled.IsOk())
            doubled = Decode(doubledSource);
        if (size == doubled.GetSize())
            return doubled;
        // A scale between or beyond the two: the larger drawing, resampled.
        wxImage image = (doubled.IsOk() ? doubled : normal).ConvertToImage();
        image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
        return wxBitmap(image);
    }

protected:
    double GetNextAvailableScale(size_t& i) const override
    {
        switch (i++)
        {
        case 0: return 1.0;
        case 1: return 2.0;
        default: return 0.0;
        }
    }

private:
    wxBitmap normal;
    const EmbeddedResource* doubledSource;
    wxBitmap doubled;
};

}  // namespace

wxBitmap LoadBuiltinBitmap(const wxString& name, std::initializer_list<const char*> known)
{
    if (!IsKnown(name, known))
        return wxNullBitmap;
    if (const EmbeddedPicture* picture = FindNamed(kEmbeddedPictures, kEmbeddedPictureCount, name))
        return FromPixels(*picture);
    return Decode(FindEmbedded(name));
}

wxBitmapBundle LoadBuiltinBundle(const wxString& name, std::initializer_list<const char*> known)
{
    const wxBitmap normal = LoadBuiltinBitmap(name, known);
    if (!normal.IsOk() || !name.EndsWith(".png"))
        return normal;
    // The larger drawing goes with a name the caller knows, never on its own.
    wxString larger = name;
    larger.insert(larger.length() - 4, "@2x");
    const EmbeddedResource* doubled = FindEmbedded(larger);
    if (!doubled)
        return normal;
    return wxBitmapBundle::FromImpl(new BuiltinBundle(normal, doubled));
}

wxIcon LoadBuiltinIcon(const wxString& name, std::initializer_list<const char*> known)
{
    const wxBitmap bitmap = LoadBuiltinBitmap(name, known);
    wxIcon icon;
    if (bitmap.IsOk())
        icon.CopyFromBitmap(bitmap);
    return icon;
}
