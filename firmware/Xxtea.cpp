#include "Xxtea.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

uint32_t Mix(uint32_t y, uint32_t z, uint32_t sum, size_t p, uint32_t e, const XxteaKey& key)
{
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

uint32_t Rounds(size_t count) { return static_cast<uint32_t>(6 + 52 / count); }

}  // namespace

void XxteaEncrypt(uint32_t* words, size_t count, const XxteaKey& key)
{
    const size_t last = count - 1;
    uint32_t sum = 0;
    uint32_t z = words[last];
    for (uint32_t round = Rounds(count); round > 0; --round)
    {
        sum += kDelta;
        const uint32_t e = (sum >> 2) & 3;
        for (size_t p = 0; p <= last; ++p)
        {
            const uint32_t y = words[p == last ? 0 : p + 1];
            z = words[p] += Mix(y, z, sum, p, e, key);
        }
    }
}

void XxteaDecrypt(uint32_t* words, size_t count, const XxteaKey& key)
{
    const size_t last = count - 1;
    uint32_t sum = Rounds(count) * kDelta;
    uint32_t y = words[0];
    for (uint32_t round = Rounds(count); round > 0; --round)
    {
        const uint32_t e = (sum >> 2) & 3;
        for (size_t p = last + 1; p-- > 0;)
        {
            const uint32_t z = words[p == 0 ? last : p - 1];
            y = words[p] -= Mix(y, z, sum, p, e, key);
        }
        sum -= kDelta;
    }
}
