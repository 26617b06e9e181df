#pragma once

// Device passwords and the firmware handshake key pass through this process's memory.
// These keep them out of core dumps, and out of memory once they have been used.

#include <string>
#include <wx/string.h>

// No core dump, and no attaching by other processes of the same user (as ssh-agent does):
// the process is made undumpable and its core size limit 0. Called first thing by both
// programs.
void KeepSecretsOutOfCoreDumps();

// A password as the library takes it (UTF-8), wiped when it goes.
class SecretText
{
public:
    explicit SecretText(const wxString& text);
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    const char* Text() const { return utf8.c_str(); }

private:
    std::string utf8;
};

// Overwrites the text with zeros, in a way the compiler keeps, and empties it.
void WipeSecret(std::string& text);
void WipeSecret(wxString& text);
