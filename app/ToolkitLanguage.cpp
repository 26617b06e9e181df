#include "ToolkitLanguage.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string>
#include <wx/intl.h>
#include <wx/translation.h>

#include "Language.h"

namespace {

struct ToolkitLocale
{
    const char* locale;    // for LC_MESSAGES; null keeps the desktop's
    const char* language;  // gettext's LANGUAGE list
    wxLanguage wxLanguageId;
};

const ToolkitLocale kLocales[] = {
    {nullptr, "en_US:en", wxLANGUAGE_ENGLISH_US},
    {"zh_CN.UTF-8", "zh_CN", wxLANGUAGE_CHINESE_SIMPLIFIED},
    {"zh_TW.UTF-8", "zh_TW", wxLANGUAGE_CHINESE_TRADITIONAL},
};

bool IsPlainC(const char* locale) { return !locale || !std::strcmp(locale, "C") || !std::strcmp(locale, "POSIX"); }

}  // namespace

void UseToolkitLanguage(int language)
{
    const ToolkitLocale& chosen = kLocales[language >= 0 && language <= LANGUAGE_TRADITIONAL_CHINESE ? language : 0];
    // gettext looks in LANGUAGE first, whatever the desktop's language, but never in the
    // plain C locale: where the Chinese locale has not been generated, C.UTF-8 serves.
    setenv("LANGUAGE", chosen.language, 1);
    // Translated texts of the system (strerror's) come in the character set of LC_CTYPE: in
    // the plain C locale every Chinese character would become a question mark.
    if (IsPlainC(std::setlocale(LC_CTYPE, nullptr)))
        std::setlocale(LC_CTYPE, "C.UTF-8");
    const char* current = std::setlocale(LC_MESSAGES, nullptr);
    const std::string desktop = current ? current : "C";
    if (!chosen.locale || !std::setlocale(LC_MESSAGES, chosen.locale))
    {
        // Set again even when unchanged: that makes gettext read LANGUAGE afresh.
        if (!std::setlocale(LC_MESSAGES, IsPlainC(desktop.c_str()) ? "C.UTF-8" : desktop.c_str()))
            std::setlocale(LC_MESSAGES, desktop.c_str());
    }
    // GTK translates the names and descriptions of its widgets' properties as each kind of
    // widget is first made, which only tools for developers show: their catalog (in Chinese
    // some 180 KB read at start) stays unread. A directory below a device file holds nothing.
    bindtextdomain("gtk30-properties", "/dev/null");
    auto* translations = new wxTranslations;
    translations->SetLanguage(chosen.wxLanguageId);
    translations->AddStdCatalog();
    wxTranslations::Set(translations);
}
