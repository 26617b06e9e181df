#pragma once

#include <string>
#include <vector>

// What the firmware code has to tell the person: an English text, which is also its key in
// the translation tables, with one "%s" for each argument, in order. No text: nothing to say.
struct FirmwareMessage
{
    const char* text = nullptr;
    std::vector<std::string> arguments;

    bool Empty() const { return text == nullptr; }
};

// The text with each "%s" replaced by the next argument. Arguments (paths, system texts) are
// put in as they stand, never read as formats.
std::string FillIn(const std::string& text, const std::vector<std::string>& arguments);
