#include "FirmwareMessage.h"

std::string FillIn(const std::string& text, const std::vector<std::string>& arguments)
{
    std::string filled;
    size_t next = 0;
    size_t at = 0;
    for (size_t found; (found = text.find("%s", at)) != std::string::npos; at = found + 2)
    {
        filled.append(text, at, found - at);
        if (next < arguments.size())
            filled += arguments[next++];
    }
    return filled.append(text, at, std::string::npos);
}
