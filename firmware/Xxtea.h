#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Corrected Block TEA (XXTEA) of Wheeler and Needham over `count` >= 2 words, in place:
// 6 + 52 / count rounds with delta 0x9E3779B9.
using XxteaKey = std::array<uint32_t, 4>;

void XxteaEncrypt(uint32_t* words, size_t count, const XxteaKey& key);
void XxteaDecrypt(uint32_t* words, size_t count, const XxteaKey& key);
