#include <gtest/gtest.h>

#include <set>

#include "FirmwareTestSupport.h"
#include "FirmwareUpload.h"
#include "Xxtea.h"

namespace {

// Hex text of bytes; the words are read least significant byte first.
std::vector<uint32_t> Words(const std::string& hex)
{
    std::vector<uint32_t> words(hex.size() / 8);
    for (size_t i = 0; i < hex.size() / 2; ++i)
        words[i / 4] |= static_cast<uint32_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16)) << (8 * (i % 4));
    return words;
}

struct KnownAnswer
{
    const char* key;
    const char* plain;
    const char* cipher;
};

// The XXTEA test vectors published by crypt.co.za ("XXTEA test vectors", June 2007),
// built from Wheeler and Needham's reference code. Keys and data are byte strings whose
// 32-bit words are little-endian.
const KnownAnswer kKnownAnswers[] = {
    {"00000000000000000000000000000000", "0000000000000000", "ab043705808c5d57"},
    {"0102040810204080fffefcf8f0e0c080", "0000000000000000", "d1e78be2c746728a"},
    {"9e3779b99b9773e9b979379e6b695156", "ffffffffffffffff", "67ed0ea8e8973fc5"},
    {"0102040810204080fffefcf8f0e0c080", "fffefcf8f0e0c080", "8c3707c01c7fccc4"},
    // Three words: 6 + 52 / 3 = 23 rounds, so the round count follows the length.
    {"ffffffffffffffffffffffffffffffff", "157c13a850ba5e57306d7791", "b2601cefb078b772abccba6a"},
};

TEST(Xxtea, MatchesThePublishedVectorsBothWays)
{
    for (const KnownAnswer& vector : kKnownAnswers)
    {
        SCOPED_TRACE(vector.plain);
        const std::vector<uint32_t> keyWords = Words(vector.key);
        const XxteaKey key = {keyWords[0], keyWords[1], keyWords[2], keyWords[3]};
        std::vector<uint32_t> words = Words(vector.plain);
        XxteaEncrypt(words.data(), words.size(), key);
        EXPECT_EQ(words, Words(vector.cipher));
        XxteaDecrypt(words.data(), words.size(), key);
        EXPECT_EQ(words, Words(vector.plain));
    }
}

TEST(Challenge, CarriesRAndItsComplementEncipheredLeastSignificantByteFirst)
{
    const XxteaKey key = TestSecrets().handshakeKey;
    const Challenge challenge = BuildChallenge(0x1234, key);
    uint32_t words[2] = {};
    for (size_t i = 0; i < challenge.size(); ++i)
        words[i / 4] |= static_cast<uint32_t>(challenge[i]) << (8 * (i % 4));
    XxteaDecrypt(words, 2, key);
    EXPECT_EQ(words[0], 0x1234u);
    EXPECT_EQ(words[1], ~0x1234u);
}

TEST(Challenge, NumbersStayInRangeAndChange)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 50; ++i)
    {
        const uint32_t r = DrawChallengeNumber();
        EXPECT_LE(r, kMaxChallengeNumber);
        seen.insert(r);
    }
    // Fifty equal draws from 32768 values would mean a stuck generator.
    EXPECT_GT(seen.size(), 40u);
}

}  // namespace
