// Frame layout and matching, without sockets.

#include <gtest/gtest.h>

#include <vector>

#include "Frame.h"
#include "TestFrames.h"

using namespace velmoralib;

namespace {

// Checks the request header byte by byte, then the reading side: field offsets, whether a received
// datagram is whole, whether it answers the request at hand, and which result its status gives.
// Answers come from Response() and are altered one field at a time, so that a failing case points
// at the field that was misjudged. This sequence number stands for the outstanding request, and
// kSequence + 1 for an answer to some other one.
constexpr int32_t kSequence = 0x1234;

TEST(RequestHeader, HasTheDocumentedBytes)
{
    uint8_t frame[VELMORALIB_FRAME_SIZE] = {};
    BuildRequestHeader(frame, 0x01020304, VELMORALIB_OP_GET, 0xA1B2C3D4, 17, 0);
    // Magic (2 bytes), operation (1), sequence number (4), device ID (4), attribute (1) and
    // payload length (2) make 14 bytes. The bytes of the two wide numbers all differ, so a swapped
    // order would show.
    const uint8_t expected[] = {0x16, 0x98, 0x02, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 17, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 14), std::vector<uint8_t>(expected, expected + 14));
    EXPECT_EQ(RequestLength(frame), 14);
}

TEST(RequestHeader, LengthIsBigEndianAndGivesTheSentSize)
{
    uint8_t frame[VELMORALIB_FRAME_SIZE] = {};
    BuildRequestHeader(frame, kSequence, VELMORALIB_OP_SET, 1, 6, VELMORALIB_MAX_PAYLOAD);
    // 0x05CE is 1486, the largest payload; with the 14 header bytes it fills the frame of 1500
    // exactly.
    EXPECT_EQ(frame[12], 0x05);
    EXPECT_EQ(frame[13], 0xCE);
    EXPECT_EQ(RequestLength(frame), VELMORALIB_FRAME_SIZE);
}

TEST(ResponseFields, AreReadFromTheirOffsets)
{
    // An answer carries a status byte that a request lacks, so its header is 15 bytes and the
    // payload starts one byte later.
    auto frame = Response(VELMORALIB_OP_GET, kSequence, 0x00010203, 3, 12, {9, 8, 7, 6});
    EXPECT_EQ(ResponseDeviceId(frame.data()), 0x00010203u);
    EXPECT_EQ(ResponseStatus(frame.data()), 3);
    EXPECT_EQ(ResponsePayloadLength(frame.data()), 4);
    EXPECT_EQ(ResponsePayload(frame.data())[0], 9);
}

struct MatchCase
{
    const char* what;
    std::vector<uint8_t> frame;
    bool matches;
};

TEST(MatchResponse, TakesOnlyTheAnswerToThisRequest)
{
    const DeviceId id = 0x0A0B0C0D;
    auto good = Response(VELMORALIB_OP_GET, kSequence, id, 1, 12);
    auto requestMagic = good;
    requestMagic[0] = 0x16;
    requestMagic[1] = 0x98;
    // Every refused row differs from the good answer in a single field. Status is no part of the
    // match: a refusal by the device still answers this request, and ResultFromStatus turns it
    // into an error afterwards.
    const MatchCase cases[] = {
        {"the answer", good, true},
        {"another status still matches", Response(VELMORALIB_OP_GET, kSequence, id, 7, 12), true},
        {"a request frame", requestMagic, false},
        {"another operation", Response(VELMORALIB_OP_SET, kSequence, id, 1, 12), false},
        {"another sequence number", Response(VELMORALIB_OP_GET, kSequence + 1, id, 1, 12), false},
        {"another device", Response(VELMORALIB_OP_GET, kSequence, id + 1, 1, 12), false},
        {"another attribute", Response(VELMORALIB_OP_GET, kSequence, id, 1, 13), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchResponse(c.frame.data(), kSequence, VELMORALIB_OP_GET, id, 12), c.matches) << c.what;
}

TEST(SearchAnswer, IgnoresIdAndAttributeButWantsSuccessWithoutPayload)
{
    // The searcher cannot know the ID beforehand, so 77 and attribute 99 pass, while a wrong
    // status, payload, sequence number or operation does not.
    const MatchCase cases[] = {
        {"any id, any attribute", Response(VELMORALIB_OP_SEARCH, kSequence, 77, 1, 99), true},
        {"status 2", Response(VELMORALIB_OP_SEARCH, kSequence, 77, 2, 0), false},
        {"a payload", Response(VELMORALIB_OP_SEARCH, kSequence, 77, 1, 0, {1}), false},
        {"another sequence number", Response(VELMORALIB_OP_SEARCH, kSequence + 1, 77, 1, 0), false},
        {"a get answer", Response(VELMORALIB_OP_GET, kSequence, 77, 1, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSearchAnswer(c.frame.data(), kSequence), c.matches) << c.what;
}

TEST(IsCompleteResponse, TakesOnlyDatagramsOfTheirAnnouncedLength)
{
    uint8_t frame[VELMORALIB_FRAME_SIZE] = {};
    auto fourBytes = Response(VELMORALIB_OP_GET, kSequence, 1, 1, 3, {1, 2, 3, 4});
    std::copy(fourBytes.begin(), fourBytes.end(), frame);
    const struct
    {
        int received;
        bool whole;
        const char* what;
    } cases[] = {
        {-1, false, "no datagram"},
        {14, false, "shorter than a header"},
        {18, false, "shorter than its announced payload"},
        {19, true, "header and the four bytes announced"},
        {20, false, "one byte more than announced: the field would cut the value"},
        {25, false, "longer than announced"},
        {VELMORALIB_FRAME_SIZE + 1, false, "cut off by the buffer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCompleteResponse(frame, c.received), c.whole) << c.what;

    // A value cut to what a lying length field says: two bytes announced, four sent.
    frame[14] = 2;
    EXPECT_FALSE(IsCompleteResponse(frame, 19));
    EXPECT_TRUE(IsCompleteResponse(frame, 17));
}

TEST(ResultFromStatus, MapsEveryStatus)
{
    EXPECT_EQ(ResultFromStatus(1), VELMORALIB_OK);
    EXPECT_EQ(ResultFromStatus(2), VELMORALIB_ERR_EXECUTE_FAILED);
    EXPECT_EQ(ResultFromStatus(3), VELMORALIB_ERR_PASSWORD_REQUIRED);
    // Values outside 1 to 3 count as failure too, so a zero status is not taken for success.
    for (int status : {0, 4, 7, 255})
        EXPECT_EQ(ResultFromStatus(status), VELMORALIB_ERR_EXECUTE_FAILED) << status;
}

}  // namespace
