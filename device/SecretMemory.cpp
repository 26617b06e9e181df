// The process settings of Linux that keep memory out of core dumps.
#include "SecretMemory.h"

#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

void KeepSecretsOutOfCoreDumps()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The limit too: where fs.suid_dumpable is 2 (as systemd-coredump sets it), an undumpable
    // process still dumps to the core helper, which honours the limit.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

SecretText::SecretText(const wxString& text)
{
    // Converted into a buffer of this object's own, which it wipes; the conversion's own is
    // wiped before it is freed.
    wxCharBuffer converted = text.utf8_str();
    utf8.assign(converted.data(), converted.length());
    explicit_bzero(converted.data(), converted.length());
}

SecretText::~SecretText() { WipeSecret(utf8); }

void WipeSecret(std::string& text)
{
    explicit_bzero(text.data(), text.size());
    text.clear();
}

void WipeSecret(wxString& text)
{
    // Through the iterator, which gives this string a buffer of its own first: a buffer that
    // another string still shares is not this one's to clear.
    for (wxString::iterator at = text.begin(); at != text.end(); ++at)
        *at = wxUniChar(0);
    text.clear();
}
