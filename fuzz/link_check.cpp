// The link test's reading of what came back: every byte back is the line's, in any pieces.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LinkTest.h"

using namespace velmoralib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first two bytes choose how much was sent and how the bytes back arrive in pieces.
    const size_t sentSize = 1 + (static_cast<size_t>(data[0]) << 4);
    const size_t piece = 1 + data[1];
    const std::vector<uint8_t> sent = TestPattern(sentSize, 7);
    // The rest are the bytes back, spliced with stretches of the pattern so that they match in places.
    std::vector<uint8_t> back;
    for (size_t at = 2; at < size; ++at)
    {
        if (data[at] == 0xa5 && at + 1 < size)
        {
            const size_t from = data[++at] % sentSize;
            back.insert(back.end(), sent.begin() + static_cast<std::ptrdiff_t>(from),
                        sent.begin() + static_cast<std::ptrdiff_t>(std::min(sentSize, from + 40)));
        }
        else
            back.push_back(data[at]);
    }
    PatternCheck check(sent);
    size_t available = 0;
    for (size_t at = 0; at < back.size(); at += piece)
    {
        available = std::min(sentSize, available + piece);
        check.Add(back.data() + at, std::min(piece, back.size() - at), available);
    }
    check.Finish(sentSize);
    // Every pattern byte is placed once: found, lost or stood for by a changed byte.
    if (check.Reached() != sentSize || check.Lost() > sentSize || check.Returned() != back.size())
        __builtin_trap();
    return 0;
}
