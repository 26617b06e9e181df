#include "WindowFiles.h"

#include <ctime>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "Language.h"
#include "Settings.h"
#include "TextFile.h"
#include "TextRules.h"

namespace {

constexpr wxUint32 kReplacement = 0xFFFD;

bool StartsFormula(const wxString& field)
{
    return !field.empty() && wxString("=+-@\t\r").Find(field[0]) != wxNOT_FOUND;
}

wxUniChar Printable(wxUniChar c)
{
    const wxUint32 code = c.GetValue();
    const bool control = (code < 0x20 && code != '\t' && code != '\n' && code != '\r') || (code >= 0x7F && code < 0xA0);
    const bool noCharacter = (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || IsForeignByte(code);
    return control || noCharacter ? wxUniChar(kReplacement) : c;
}

// A field between `separator`s, quoted where it holds one, a tab, a quote or a line break:
// a program reading the file may take tabs for separators too.
wxString DelimitedField(const wxString& text, wxUniChar separator)
{
    wxString field = StartsFormula(text) ? "'" + text : text;
    for (auto it = field.begin(); it != field.end(); ++it)
        *it = Printable(*it);
    if (field.find_first_of(wxString(separator) + "\t\"\r\n") != wxString::npos)
    {
        field.Replace("\"", "\"\"");
        field = "\"" + field + "\"";
    }
    return field;
}

}  // namespace

std::string CsvDocument(const std::vector<std::vector<wxString>>& rows)
{
    // Spreadsheet programs take a file without the mark for one in the local code page.
    std::string document = "\xEF\xBB\xBF";
    for (const std::vector<wxString>& row : rows)
    {
        for (size_t i = 0; i < row.size(); ++i)
            document += (i ? "," : "") + DelimitedField(row[i], ',').utf8_string();
        document += "\r\n";
    }
    return document;
}

wxString TabSeparatedText(const std::vector<std::vector<wxString>>& rows)
{
    wxString text;
    for (const std::vector<wxString>& row : rows)
    {
        if (!text.empty())
            text += "\n";
        for (size_t i = 0; i < row.size(); ++i)
            text += (i ? "\t" : "") + DelimitedField(row[i], '\t');
    }
    return text;
}

wxString LocalTimeText(const wxDateTime& time)
{
    const time_t seconds = time.GetTicks();
    tm local{};
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff / 60;
    const long shown = offset < 0 ? -offset : offset;
    return wxString::Format("%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                            static_cast<int>(time.GetMillisecond()), offset < 0 ? '-' : '+', shown / 60, shown % 60);
}

bool WriteFileBytes(const wxString& path, const std::string& bytes, wxString& problem)
{
    std::string reason;
    if (ReplaceFile(std::string(path.fn_str()), bytes, reason))
        return true;
    problem = Translate(wxString::FromUTF8(reason));
    return false;
}

wxString StartFolder(const wxString& purpose)
{
    const wxString last = LoadLastFolder(purpose);
    return !last.empty() && wxDirExists(last) ? last : wxStandardPaths::Get().GetDocumentsDir();
}

wxString DeviceFileName(const wxString& name, const wxString& serial, const wxString& fallback,
                        const wxString& extension)
{
    wxString stem;
    for (wxUniChar c : name.Strip(wxString::both))
        stem += (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == 0xFFFD) ? wxUniChar('_') : c;
    // A leading dot would hide the file.
    while (stem.StartsWith("."))
        stem.Remove(0, 1);
    return (stem.empty() ? fallback : stem) + "-" + serial + "." + extension;
}

wxString AskFilePath(wxWindow* parent, bool save, const wxString& purpose, const wxString& title,
                     const wxString& fileName, const wxString& kind, const wxString& extension)
{
    const wxString wildcard = wxString::Format("%s (*.%s)|*.%s", kind, extension, extension);
    const long style = save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    wxFileDialog dialog(parent, title, StartFolder(purpose), fileName, wildcard, style);
    if (dialog.ShowModal() != wxID_OK)
        return wxEmptyString;
    const wxString path = dialog.GetPath();
    StoreLastFolder(purpose, wxFileName(path).GetPath());
    return path;
}

std::vector<wxString> UserGuidePlaces()
{
    wxFileName installed(wxStandardPaths::Get().GetExecutablePath());
    installed.RemoveLastDir();
    installed.AppendDir("share");
    installed.AppendDir("velmoragui");
    installed.SetFullName("guide.html");
    return {installed.GetFullPath(), VELMORA_BUILD_GUIDE};
}
