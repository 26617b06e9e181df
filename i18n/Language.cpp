#include "Language.h"

#include <wx/log.h>

#include "Settings.h"

namespace {

int currentLanguage = LANGUAGE_ENGLISH;
TranslationTable simplifiedChineseTable;
TranslationTable traditionalChineseTable;

}  // namespace

const char* const kLanguageCodes[3] = {"en_us", "zh_cn", "zh_tw"};

int CurrentLanguage() { return currentLanguage; }

wxString Translate(const wxString& text)
{
    const TranslationTable* table = nullptr;
    if (currentLanguage == LANGUAGE_SIMPLIFIED_CHINESE)
        table = &simplifiedChineseTable;
    else if (currentLanguage == LANGUAGE_TRADITIONAL_CHINESE)
        table = &traditionalChineseTable;
    if (table)
    {
        const auto found = table->find(text);
        if (found != table->end())
            return found->second;
    }
    return text;
}

void AddTranslation(TranslationTable& table, const wxString& key, const wxString& value) { table.emplace(key, value); }

void BuildTranslationTables()
{
    for (int i = 0; i < kTranslationRowCount; ++i)
    {
        const TranslationRow& row = kTranslationRows[i];
        const wxString key = wxString::FromUTF8(row.english);
        AddTranslation(simplifiedChineseTable, key, wxString::FromUTF8(row.simplified));
        AddTranslation(traditionalChineseTable, key, wxString::FromUTF8(row.traditional));
    }
}

void LoadLanguage()
{
    auto settings = OpenSettings();
    BuildTranslationTables();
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
