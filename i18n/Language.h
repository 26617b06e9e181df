#pragma once

#include <wx/string.h>

enum LanguageIndex
{
    LANGUAGE_ENGLISH = 0,
    LANGUAGE_SIMPLIFIED_CHINESE = 1,
    LANGUAGE_TRADITIONAL_CHINESE = 2,
};

struct TranslationRow
{
    const char* english;
    const char* simplified;   // UTF-8
    const char* traditional;  // UTF-8
};

extern const TranslationRow kTranslationRows[];
extern const int kTranslationRowCount;

// Fixed for the life of the process; set once by LoadLanguage.
int CurrentLanguage();

// Returns the text in the running language, or the text itself when it has no row. Keys
// compare exactly; the first row of a key wins.
wxString Translate(const wxString& text);

// Reads "Language" from the settings and fills its table; run once at start-up.
void LoadLanguage();

// Writes "Language" for the next start; false when it could not be saved (the settings file
// cannot be written, the disk is full). An index other than 0..2 writes nothing.
bool StoreLanguageSetting(int language);

// The stored codes, index = LanguageIndex.
extern const char* const kLanguageCodes[3];
