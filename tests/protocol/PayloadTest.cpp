// Attribute payload layouts and the search's ID list, without sockets.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Payload.h"
#include "SearchList.h"
#include "TestFrames.h"

using namespace velmoralib;

namespace {

// Runs the payload encoders and decoders on hand-made bytes, then the SearchList that gathers the
// IDs answering a search. Decoders take the received length and refuse a wrong one or, for lists,
// keep just the entries that arrived whole; their output goes into this area, aligned to 8 bytes
// so that list structures can lie over it. Encoders are compared with literal bytes, which pins
// the layout itself and not merely that both directions agree. SearchList needs Start before Add,
// and fills the SearchResult handed to Start.
struct ResultArea
{
    alignas(8) uint8_t bytes[VELMORALIB_RESULT_SIZE];
};

// Builds a server list as a device would send it: a 2-byte count, then 130 bytes per entry, a name
// padded with NUL to 128 and a 2-byte port. Count and entries are set apart so that the count can
// lie: ServerBytes(2, 1) announces two servers in 132 bytes.
std::vector<uint8_t> ServerBytes(int announced, int sent)
{
    std::vector<uint8_t> payload;
    AppendBe(payload, uint32_t(announced), 2);
    for (int i = 0; i < sent; ++i)
    {
        std::string name = "server" + std::to_string(i);
        name.resize(128, '\0');
        payload.insert(payload.end(), name.begin(), name.end());
        AppendBe(payload, uint32_t(1000 + i), 2);
    }
    return payload;
}

TEST(DecodeUnsigned, IsBigEndianAndWantsTheExactWidth)
{
    const uint8_t payload[] = {0x12, 0x34, 0x56, 0x78};
    uint32_t value = 7;
    EXPECT_TRUE(DecodeUnsigned(payload, 4, 4, &value));
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_TRUE(DecodeUnsigned(payload, 2, 2, &value));
    EXPECT_EQ(value, 0x1234u);
    EXPECT_TRUE(DecodeUnsigned(payload, 1, 1, &value));
    EXPECT_EQ(value, 0x12u);
    // Set back to a known value, so that a refused decode that still wrote something would show in
    // the last check.
    value = 7;
    EXPECT_FALSE(DecodeUnsigned(payload, 2, 4, &value));
    EXPECT_FALSE(DecodeUnsigned(payload, 4, 2, &value));
    EXPECT_FALSE(DecodeUnsigned(payload, 0, 1, &value));
    EXPECT_EQ(value, 7u) << "a payload of another length leaves the value untouched";
}

TEST(DecodeAddress, CopiesExactlyTheWidth)
{
    ResultArea result;
    // The filler shows where writing stopped: byte 6, just past the address, must still hold 0xEE.
    std::memset(result.bytes, 0xEE, sizeof result.bytes);
    const uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_TRUE(DecodeAddress(mac, 6, 6, result.bytes));
    EXPECT_EQ(0, std::memcmp(result.bytes, mac, 6));
    EXPECT_EQ(result.bytes[6], 0xEE);
    EXPECT_FALSE(DecodeAddress(mac, 6, 4, result.bytes));
}

TEST(UdpSettingsPayload, RoundTripsThroughTheDocumentedLayout)
{
    UdpSettings settings{1983, 0x1234, {192, 168, 1, 7}};
    uint8_t payload[kUdpSettingsSize];
    EncodeUdpSettings(settings, payload);
    // Local port, remote port, then the address: 1983 is 0x07BF, high byte first.
    const uint8_t expected[] = {0x07, 0xBF, 0x12, 0x34, 192, 168, 1, 7};
    EXPECT_EQ(0, std::memcmp(payload, expected, sizeof expected));

    UdpSettings decoded{};
    EXPECT_TRUE(DecodeUdpSettings(payload, 8, &decoded));
    EXPECT_EQ(decoded.localPort, 1983);
    EXPECT_EQ(decoded.remotePort, 0x1234);
    EXPECT_EQ(0, std::memcmp(decoded.address, settings.address, 4));
    EXPECT_FALSE(DecodeUdpSettings(payload, 7, &decoded));
}

TEST(FrameSplitPayload, RoundTripsThroughTheDocumentedLayout)
{
    uint8_t payload[kFrameSplitSize];
    // 0xFFFE has its top bit set, so a value passed through a signed 16-bit type on the way would
    // come back wrong.
    EncodeFrameSplit(0x0102, 0xFFFE, payload);
    const uint8_t expected[] = {0x01, 0x02, 0xFF, 0xFE};
    EXPECT_EQ(0, std::memcmp(payload, expected, sizeof expected));
    uint16_t interval = 0, length = 0;
    EXPECT_TRUE(DecodeFrameSplit(payload, 4, &interval, &length));
    EXPECT_EQ(interval, 0x0102);
    EXPECT_EQ(length, 0xFFFE);
    EXPECT_FALSE(DecodeFrameSplit(payload, 5, &interval, &length));
}

TEST(DecodeText, TakesTheWholePayloadAndEndsIt)
{
    ResultArea result;
    // With no zero byte in the area beforehand, the strings can end only where the decoder put a
    // terminator.
    std::memset(result.bytes, 'x', sizeof result.bytes);
    const uint8_t name[] = {'a', 'b', 'c'};
    EXPECT_STREQ(DecodeText(name, 3, result.bytes), "abc");
    EXPECT_STREQ(DecodeText(name, 0, result.bytes), "");
    // All three bytes are taken, but a C string ends at the NUL within them.
    const uint8_t inner[] = {'a', 0, 'c'};
    EXPECT_STREQ(DecodeText(inner, 3, result.bytes), "a");
}

TEST(DecodeText, TellsAValueCutAtAnInnerNul)
{
    const struct
    {
        std::vector<uint8_t> payload;
        bool whole;
        const char* what;
    } cases[] = {
        {{}, true, "empty"},
        {{'A', 'B'}, true, "no NUL at all"},
        {{'A', 'B', 0}, true, "ended by its NUL, as a set sends it"},
        {{'A', 'B', 0, 0, 0}, true, "padded with NULs"},
        {{0}, true, "only a NUL"},
        {{'A', 'B', 0, 'C', 'D'}, false, "a NUL inside: the copy would end at AB"},
        {{'A', 'B', 0, 'C', 'D', 0}, false, "a NUL inside, another at the end"},
        {{0, 'A'}, false, "a NUL first, the value behind it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWholeText(c.payload.data(), int(c.payload.size())), c.whole) << c.what;
}

TEST(DecodeServerList, EmptyPayloadGivesNoList)
{
    ResultArea result;
    const ServerList* list = reinterpret_cast<const ServerList*>(1);
    EXPECT_TRUE(DecodeServerList(nullptr, 0, result.bytes, &list));
    EXPECT_EQ(list, nullptr);
}

TEST(DecodeServerList, ReadsElevenEntries)
{
    ResultArea result;
    auto payload = ServerBytes(11, 11);
    ASSERT_EQ(payload.size(), 1432u);
    const ServerList* list = nullptr;
    ASSERT_TRUE(DecodeServerList(payload.data(), int(payload.size()), result.bytes, &list));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 11u);
    EXPECT_STREQ(list->entries[0].name, "server0");
    EXPECT_EQ(list->entries[0].port, 1000);
    EXPECT_STREQ(list->entries[10].name, "server10");
    EXPECT_EQ(list->entries[10].port, 1010);
}

// A list taken at a count the bytes do not bear out would be written back so: count 0 with
// two entries present would wipe both.
TEST(DecodeServerList, RefusesACountTheBytesDoNotMatch)
{
    struct Case
    {
        int announced, sent, trailing;
        bool taken;
        uint32_t kept;
    } cases[] = {
        {2, 2, 0, true, 2},        // as it should be
        {1, 1, 0, true, 1},        // one entry
        {0, 2, 0, false, 0},       // count 0, two entries present
        {1, 2, 0, false, 0},       // count smaller than the entries sent
        {2, 1, 0, false, 0},       // count larger than the entries sent
        {2, 1, 129, false, 0},     // the second entry cut short by one byte
        {2, 2, 1, false, 0},       // one byte behind the last entry
        {65535, 11, 0, false, 0},  // a count no frame can carry
        {0, 0, 0, true, 0},        // a count of none, and none sent
    };
    for (const auto& c : cases)
    {
        ResultArea result;
        auto payload = ServerBytes(c.announced, c.sent);
        payload.resize(payload.size() + c.trailing, 'z');
        const ServerList* untouched = reinterpret_cast<const ServerList*>(result.bytes + 8);
        const ServerList* list = untouched;
        EXPECT_EQ(DecodeServerList(payload.data(), int(payload.size()), result.bytes, &list), c.taken)
            << c.announced << " announced, " << c.sent << " sent, " << c.trailing << " more bytes";
        if (c.taken)
            EXPECT_EQ(list->count, c.kept) << c.announced << " announced";
        else
            EXPECT_EQ(list, untouched) << "a refused list leaves the output alone";
    }
    ResultArea result;
    const ServerList* list = nullptr;
    const uint8_t oneByte[] = {0};
    EXPECT_FALSE(DecodeServerList(oneByte, 1, result.bytes, &list)) << "half a count";
}

TEST(DecodeServerList, NeverMoreThanTheResultBufferHolds)
{
    ResultArea result;
    auto payload = ServerBytes(20, 20);
    const ServerList* list = nullptr;
    ASSERT_TRUE(DecodeServerList(payload.data(), int(payload.size()), result.bytes, &list));
    EXPECT_EQ(list->count, kMaxKeptServers);
    EXPECT_EQ(kMaxKeptServers, 15u);
}

TEST(DecodeConnectionList, ReadsEntriesAndBoundsTheCount)
{
    // One count byte, then 6 bytes per entry: address and port. The 13 bytes hold two entries
    // though the first byte says three; 0x04D2 is 1234 and 0x162E is 5678.
    std::vector<uint8_t> payload = {3, 10, 0, 0, 1, 0x04, 0xD2, 10, 0, 0, 2, 0x16, 0x2E};
    ResultArea result;
    const ConnectionList* list = DecodeConnectionList(payload.data(), int(payload.size()), result.bytes);
    ASSERT_EQ(list->count, 2u) << "three announced, two received";
    EXPECT_EQ(list->entries[0].address[3], 1);
    EXPECT_EQ(list->entries[0].port, 1234);
    EXPECT_EQ(list->entries[1].address[3], 2);
    EXPECT_EQ(list->entries[1].port, 5678);

    EXPECT_EQ(DecodeConnectionList(payload.data(), 1, result.bytes)->count, 0u);
    // Unlike the server list, an empty payload here gives a list of none, not null.
    EXPECT_EQ(DecodeConnectionList(payload.data(), 0, result.bytes)->count, 0u);
    payload[0] = 1;
    EXPECT_EQ(DecodeConnectionList(payload.data(), int(payload.size()), result.bytes)->count, 1u);
}

TEST(EncodeServerList, ZeroPadsNamesAndWritesPortsBigEndian)
{
    // In memory the count takes 4 bytes, on the wire 2; an entry is 130 bytes in both.
    std::vector<uint8_t> listBytes(4 + 130 * kMaxSentServers);
    auto* list = reinterpret_cast<ServerList*>(listBytes.data());
    list->count = kMaxSentServers;
    for (uint32_t i = 0; i < list->count; ++i)
    {
        std::snprintf(list->entries[i].name, sizeof list->entries[i].name, "host%u", i);
        list->entries[i].port = uint16_t(0x0100 + i);
    }
    // Filled with 0xEE, so that the zeros checked below must have been written by the encoder.
    std::vector<uint8_t> payload(VELMORALIB_MAX_PAYLOAD, 0xEE);
    int length = EncodeServerList(*list, payload.data());
    EXPECT_EQ(length, 1432);
    EXPECT_EQ(payload[0], 0);
    EXPECT_EQ(payload[1], 11);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&payload[2])), "host0");
    EXPECT_EQ(payload[2 + 5], 0) << "the name is padded with NUL";
    EXPECT_EQ(payload[2 + 127], 0);
    EXPECT_EQ(payload[2 + 128], 0x01);
    EXPECT_EQ(payload[2 + 129], 0x00);
    // Byte 1431, the last one: the low byte of the eleventh port, 0x010A.
    EXPECT_EQ(payload[2 + 130 * 10 + 129], 10);
}

// Starts the list on the fixture's result before each test. Add writes through that pointer, so
// the tests read the kept IDs straight from result.
class SearchListTest : public testing::Test
{
protected:
    std::unique_ptr<SearchList> list = std::make_unique<SearchList>();
    SearchResult result;

    void SetUp() override { list->Start(&result); }
};

TEST_F(SearchListTest, KeepsFirstAnswerOrderAndListsEachIdOnce)
{
    for (DeviceId id : {5u, 3u, 5u, 9u, 3u})
        list->Add(id);
    ASSERT_EQ(result.count, 3u);
    EXPECT_EQ(result.ids[0], 5u);
    EXPECT_EQ(result.ids[1], 3u);
    EXPECT_EQ(result.ids[2], 9u);

    uint8_t payload[VELMORALIB_MAX_PAYLOAD];
    // Three IDs of 4 bytes each, big-endian, in the order they were first heard.
    ASSERT_EQ(list->ListIds(payload), 12);
    const uint8_t expected[] = {0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 9};
    EXPECT_EQ(0, std::memcmp(payload, expected, sizeof expected));
}

TEST_F(SearchListTest, BoundsKeptAndListedIdsAndCountsDistinctExtras)
{
    const uint32_t answering = VELMORALIB_MAX_SEARCH_IDS + 40;
    // The second pass repeats every ID, the 40 beyond the limit included. Counting answers instead
    // of distinct IDs would give an overflow of 80.
    for (int pass = 0; pass < 2; ++pass)
        for (DeviceId id = 1; id <= answering; ++id)
            list->Add(id);
    EXPECT_EQ(result.count, uint32_t(VELMORALIB_MAX_SEARCH_IDS));
    EXPECT_EQ(result.ids[VELMORALIB_MAX_SEARCH_IDS - 1], DeviceId(VELMORALIB_MAX_SEARCH_IDS));
    EXPECT_EQ(list->Overflow(), 40u) << "each extra ID counts once, however often it answers";

    uint8_t payload[VELMORALIB_MAX_PAYLOAD];
    // A payload of 1486 bytes has room for 371 whole IDs, 1484 bytes, so fewer may be listed than
    // are kept.
    EXPECT_EQ(list->ListIds(payload), 4 * 371);

    // Starting again on the same result must clear both the kept IDs and the overflow, or a second
    // search would inherit the first one's.
    list->Start(&result);
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(list->Overflow(), 0u);
}

// Beyond the extras told apart the count is only a floor; an extra answering again is no
// new one, even once the count is full.
TEST_F(SearchListTest, SaysWhenMoreAnsweredThanItCounts)
{
    const uint32_t counted = VELMORALIB_MAX_SEARCH_IDS + SearchList::kMaxOverflowIds;
    const struct
    {
        uint32_t answering;
        uint32_t overflow;
        bool capped;
    } cases[] = {
        {VELMORALIB_MAX_SEARCH_IDS, 0, false},         {counted - 1, SearchList::kMaxOverflowIds - 1, false},
        {counted, SearchList::kMaxOverflowIds, false}, {counted + 1, SearchList::kMaxOverflowIds, true},
        {5000, SearchList::kMaxOverflowIds, true},
    };
    for (const auto& c : cases)
    {
        list->Start(&result);
        for (int pass = 0; pass < 2; ++pass)
            for (DeviceId id = 1; id <= c.answering; ++id)
                list->Add(id);
        EXPECT_EQ(list->Overflow(), c.overflow) << c.answering << " answering";
        EXPECT_EQ(list->OverflowCapped(), c.capped) << c.answering << " answering";
    }
    list->Start(&result);
    EXPECT_FALSE(list->OverflowCapped()) << "a new search starts over";
}

}  // namespace
