#include "Language.h"

#include <string_view>
#include <unordered_map>
#include <wx/log.h>

#include "Settings.h"

namespace {

int currentLanguage = LANGUAGE_ENGLISH;
// The running language's texts by their English key, all pointing into the rows: nothing is
// copied, and English needs no table at all.
std::unordered_map<std::string_view, const char*> translations;

void BuildTranslationTable(int language)
{
    translations.clear();
    if (language == LANGUAGE_ENGLISH)
        return;
    translations.reserve(kTranslationRowCount);
    for (int i = 0; i < kTranslationRowCount; ++i)
    {
        const TranslationRow& row = kTranslationRows[i];
        translations.emplace(row.english, language == LANGUAGE_SIMPLIFIED_CHINESE ? row.simplified : row.traditional);
    }
}

}  // namespace

const char* const kLanguageCodes[3] = {"en_us", "zh_cn", "zh_tw"};

int CurrentLanguage() { return currentLanguage; }

wxString Translate(const wxString& text)
{
    if (translations.empty())
        return text;
    const wxScopedCharBuffer key = text.utf8_str();
    const auto found = translations.find(std::string_view(key.data(), key.length()));
    return found != translations.end() ? wxString::FromUTF8(found->second) : text;
}

void LoadLanguage()
{
    auto settings = OpenSettings();
    wxString stored;
    currentLanguage = LANGUAGE_SIMPLIFIED_CHINESE;
    if (settings->Read("Language", &stored))
    {
        for (int i = 0; i < 3; ++i)
        {
            if (stored == kLanguageCodes[i])
            {
                currentLanguage = i;
                break;
            }
        }
    }
    BuildTranslationTable(currentLanguage);
}

bool StoreLanguageSetting(int language)
{
    if (language < 0 || language > 2)
        return false;
    // A file that cannot be written is told by the result, not by the toolkit's log window,
    // which would also say it again when the store is dropped: quiet until then.
    wxLogNull quiet;
    auto settings = OpenSettings();
    return settings->Write("Language", wxString(kLanguageCodes[language])) && settings->Flush();
}
