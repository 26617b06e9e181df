// Build-time tool: decodes the pictures the main window shows at start, as the program
// would, and writes their pixels as C++ arrays, so that the start decodes no PNG (and
// brings in none of the PNG library's code).
//   picture-pixels OUTPUT.cpp BASE_DIR NAME...   (each NAME a path below BASE_DIR)
#include <cstdio>
#include <fstream>
#include <string>
#include <wx/image.h>

namespace {

void WriteBytes(std::ofstream& out, const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        out << static_cast<unsigned>(bytes[i]) << (i % 24 == 23 ? ",\n" : ",");
    out << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp BASE_DIR NAME...\n", argv[0]);
        return 2;
    }
    // Decoding needs no display, and so no toolkit started.
    wxImage::AddHandler(new wxPNGHandler);
    const std::string output = argv[1];
    std::ofstream out(output + ".tmp");
    out << "// Generated at build time from resources/ by PicturePixels.cpp; do not edit.\n"
           "#include \"EmbeddedResources.h\"\n\nnamespace {\n";
    std::string table;
    for (int index = 3; index < argc; ++index)
    {
        const std::string name = argv[index];
        wxImage image;
        if (!image.LoadFile(std::string(argv[2]) + "/" + name, wxBITMAP_TYPE_PNG))
        {
            std::fprintf(stderr, "%s: cannot decode %s\n", argv[0], name.c_str());
            return 1;
        }
        const size_t pixels = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
        const std::string id = std::to_string(index - 3);
        out << "const unsigned char rgb" << id << "[] = {\n";
        WriteBytes(out, image.GetData(), 3 * pixels);
        out << "};\n";
        if (image.HasAlpha())
        {
            out << "const unsigned char alpha" << id << "[] = {\n";
            WriteBytes(out, image.GetAlpha(), pixels);
            out << "};\n";
        }
        const int mask =
            image.HasMask() ? (image.GetMaskRed() << 16 | image.GetMaskGreen() << 8 | image.GetMaskBlue()) : -1;
        table += "    {\"" + name + "\", " + std::to_string(image.GetWidth()) + ", " +
                 std::to_string(image.GetHeight()) + ", rgb" + id + ", " +
                 (image.HasAlpha() ? "alpha" + id : std::string("nullptr")) + ", " + std::to_string(mask) + "},\n";
    }
    out << "}  // namespace\n\nconst EmbeddedPicture kEmbeddedPictures[] = {\n"
        << table << "};\nconst int kEmbeddedPictureCount = " << argc - 3 << ";\n";
    out.close();
    if (!out || std::rename((output + ".tmp").c_str(), output.c_str()) != 0)
    {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output.c_str());
        return 1;
    }
    return 0;
}
