// Reading the devices' identities, or many values of one device, ahead, overlapped, against simulated converters that answer
// late, inside a private network namespace (run-isolated.sh --netns).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "NetLab.h"
#include "VelmoraLib.h"

namespace {

// What the device list learns of one device: the result of each read in the list's order,
// up to the first that failed, what each heard instead of its answer, and the values read.
struct Identity
{
    std::vector<int> results;
    std::vector<int> heard;
    std::string model, name;
    std::vector<int> ip, mac;
    bool operator==(const Identity& other) const
    {
        return results == other.results && heard == other.heard && model == other.model && name == other.name &&
               ip == other.ip && mac == other.mac;
    }
};

std::ostream& operator<<(std::ostream& out, const Identity& identity)
{
    out << "results";
    for (int result : identity.results)
        out << ' ' << result;
    out << " heard";
    for (int heard : identity.heard)
        out << ' ' << heard;
    return out << " model '" << identity.model << "' name '" << identity.name << "' ip " << identity.ip.size()
               << " bytes, mac " << identity.mac.size() << " bytes";
}

// A get counts as failed when the device refused it or sent a value of the wrong size.
bool Failed(int result, Identity& identity)
{
    identity.heard.push_back(VelmoraLib_LastHeard());
    std::vector<int>& results = identity.results;
    results.push_back(VelmoraLib_ValueDelivered() ? result : 100 + result);
    return result != VELMORALIB_OK || !VelmoraLib_ValueDelivered();
}

Identity ReadIdentity(DeviceId id)
{
    Identity identity;
    const char* text = nullptr;
    const uint8_t* bytes = nullptr;
    if (Failed(VelmoraLib_GetModel(id, &text), identity))
        return identity;
    identity.model = text;
    if (Failed(VelmoraLib_GetName(id, &text), identity))
        return identity;
    identity.name = text;
    if (Failed(VelmoraLib_GetIpAddress(id, &bytes), identity))
        return identity;
    identity.ip.assign(bytes, bytes + 4);
    if (Failed(VelmoraLib_GetMacAddress(id, &bytes), identity))
        return identity;
    identity.mac.assign(bytes, bytes + 6);
    return identity;
}

std::vector<Identity> ReadAll(const std::vector<DeviceId>& ids)
{
    std::vector<Identity> identities;
    for (DeviceId id : ids)
        identities.push_back(ReadIdentity(id));
    return identities;
}

class ReadAheadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VelmoraLib_Init();
        const NetLab::Network* network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        // More devices than requests may be outstanding, every answer late, and each kind of
        // failure a read can meet on the way.
        std::vector<std::string> arguments = {"--quiet",
                                              "--fault",
                                              "delay:*:20",
                                              "--device",
                                              "101:name=plain",
                                              "--device",
                                              "102",
                                              "--fault",
                                              "silent:102:6",
                                              "--device",
                                              "103",
                                              "--fault",
                                              "status:103:12:2",
                                              "--device",
                                              "104",
                                              "--fault",
                                              "bad-length:104:10",
                                              "--device",
                                              "105",
                                              "--fault",
                                              "status:105:4:3",
                                              "--device",
                                              "106",
                                              "--fault",
                                              "wrong-seq:106:6",
                                              "--device",
                                              "107",
                                              "--fault",
                                              "length-field:107:12:2",
                                              "--devices",
                                              "36",
                                              "--first-id",
                                              "110"};
        simulator = lab.StartSimulator(network, arguments);
        ASSERT_NE(simulator, nullptr);
        SearchResult* result = nullptr;
        ASSERT_EQ(VelmoraLib_Search(&result), VELMORALIB_OK);
        ids.assign(result->ids, result->ids + result->count);
        ASSERT_EQ(ids.size(), 43u);
    }

    NetLab lab;
    NetLab::Simulator* simulator = nullptr;
    std::vector<DeviceId> ids;
};

TEST_F(ReadAheadTest, TheReadsGetWhatTheyGetOneAtATime)
{
    const std::vector<Identity> oneAtATime = ReadAll(ids);
    ASSERT_EQ(VelmoraLib_ReadAheadIdentities(ids.data(), static_cast<int>(ids.size())), VELMORALIB_OK);
    const std::vector<Identity> readAhead = ReadAll(ids);
    ASSERT_EQ(readAhead.size(), oneAtATime.size());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(readAhead[i], oneAtATime[i]) << "device " << ids[i];

    // The failures are where they belong, whichever way the reads went.
    auto at = [&](DeviceId id) {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id)
                return readAhead[i];
        return Identity{};
    };
    EXPECT_EQ(at(101).results, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(101).name, "plain");
    EXPECT_EQ(at(102).results, (std::vector<int>{0, VELMORALIB_ERR_TIMEOUT}));
    EXPECT_EQ(at(103).results, (std::vector<int>{0, 0, VELMORALIB_ERR_EXECUTE_FAILED}));
    EXPECT_EQ(at(104).results, (std::vector<int>{0, 0, 0, 100}));
    EXPECT_EQ(at(105).results, (std::vector<int>{VELMORALIB_ERR_PASSWORD_REQUIRED}));
    // Answers that are no answer are told apart from silence, read ahead or not.
    EXPECT_EQ(at(102).heard, (std::vector<int>{0, VELMORALIB_HEARD_NOTHING}));
    EXPECT_EQ(at(106).results, (std::vector<int>{0, VELMORALIB_ERR_TIMEOUT}));
    EXPECT_EQ(at(106).heard, (std::vector<int>{0, VELMORALIB_HEARD_OTHER_SEQUENCE}));
    EXPECT_EQ(at(107).results, (std::vector<int>{0, 0, VELMORALIB_ERR_TIMEOUT}));
    EXPECT_EQ(at(107).heard, (std::vector<int>{0, 0, VELMORALIB_HEARD_MALFORMED}));
}

TEST_F(ReadAheadTest, AnyOtherRequestDropsWhatWasReadAhead)
{
    const DeviceId id = 101;
    ASSERT_EQ(VelmoraLib_ReadAheadIdentities(&id, 1), VELMORALIB_OK);
    const char* text = nullptr;
    ASSERT_EQ(VelmoraLib_GetModel(id, &text), VELMORALIB_OK);
    // The device changes between two reads of the list: the second read must not get the
    // name as it was when read ahead.
    ASSERT_EQ(VelmoraLib_SetName(id, "renamed"), VELMORALIB_OK);
    ASSERT_EQ(VelmoraLib_GetName(id, &text), VELMORALIB_OK);
    EXPECT_STREQ(text, "renamed");
}

TEST_F(ReadAheadTest, EachAnswerIsTakenOnce)
{
    const DeviceId id = 101;
    ASSERT_EQ(VelmoraLib_ReadAheadIdentities(&id, 1), VELMORALIB_OK);
    const char* text = nullptr;
    ASSERT_EQ(VelmoraLib_GetName(id, &text), VELMORALIB_OK);
    EXPECT_STREQ(text, "plain");
    // Renamed behind the library's back (through another path to the device would do the
    // same): a second get of the name asks the device again.
    ASSERT_EQ(VelmoraLib_SetName(id, "second"), VELMORALIB_OK);
    const DeviceId again = 101;
    ASSERT_EQ(VelmoraLib_ReadAheadIdentities(&again, 1), VELMORALIB_OK);
    ASSERT_EQ(VelmoraLib_GetName(id, &text), VELMORALIB_OK);
    EXPECT_STREQ(text, "second");
    ASSERT_EQ(VelmoraLib_GetName(id, &text), VELMORALIB_OK);
    EXPECT_STREQ(text, "second");
}

uint64_t FramesSent()
{
    VelmoraLibCounters counters{};
    VelmoraLib_GetCounters(&counters);
    return counters.framesSent;
}

TEST_F(ReadAheadTest, AttributesOfOneDeviceAreAskedAtOnceAndTakenAsIfAsked)
{
    const DeviceId id = 101;
    const char* text = nullptr;
    uint32_t version = 0;
    const ServerList* servers = nullptr;
    ASSERT_EQ(VelmoraLib_GetFirmwareVersion(id, &version), VELMORALIB_OK);
    ASSERT_EQ(VelmoraLib_GetServerList(id, &servers), VELMORALIB_OK);
    const uint32_t serverCount = servers->count;

    // Model, name twice (two gets will want it), firmware version and server list.
    const int attributes[] = {4, 6, 7, 6, 18};
    const uint64_t before = FramesSent();
    ASSERT_EQ(VelmoraLib_ReadAheadAttributes(id, attributes, 5), VELMORALIB_OK);
    EXPECT_EQ(FramesSent() - before, 4u) << "each attribute asked once";

    const uint64_t asked = FramesSent();
    ASSERT_EQ(VelmoraLib_GetServerList(id, &servers), VELMORALIB_OK);
    EXPECT_EQ(servers->count, serverCount);
    for (int twice = 0; twice < 2; ++twice)
    {
        ASSERT_EQ(VelmoraLib_GetName(id, &text), VELMORALIB_OK);
        EXPECT_STREQ(text, "plain");
    }
    uint32_t readAhead = 0;
    ASSERT_EQ(VelmoraLib_GetFirmwareVersion(id, &readAhead), VELMORALIB_OK);
    EXPECT_EQ(readAhead, version);
    ASSERT_EQ(VelmoraLib_GetModel(id, &text), VELMORALIB_OK);
    EXPECT_EQ(FramesSent(), asked) << "every get took its answer, in another order than asked";
    ASSERT_EQ(VelmoraLib_GetName(id, &text), VELMORALIB_OK);
    EXPECT_EQ(FramesSent(), asked + 1) << "a third name was not read ahead";

    // A device that does not answer one of them gets its time-out there, the rest as usual;
    // having answered the others, it is asked that one again on its own.
    const DeviceId silentName = 102;
    const int two[] = {4, 6};
    ASSERT_EQ(VelmoraLib_ReadAheadAttributes(silentName, two, 2), VELMORALIB_OK);
    ASSERT_EQ(VelmoraLib_GetModel(silentName, &text), VELMORALIB_OK);
    const uint64_t beforeName = FramesSent();
    EXPECT_EQ(VelmoraLib_GetName(silentName, &text), VELMORALIB_ERR_TIMEOUT);
    EXPECT_GT(FramesSent(), beforeName) << "asked again on its own";

    // One that answered none of them is silent: asking again would only wait as long again.
    const int nameAlone[] = {6};
    ASSERT_EQ(VelmoraLib_ReadAheadAttributes(silentName, nameAlone, 1), VELMORALIB_OK);
    const uint64_t waited = FramesSent();
    EXPECT_EQ(VelmoraLib_GetName(silentName, &text), VELMORALIB_ERR_TIMEOUT);
    EXPECT_EQ(VelmoraLib_LastHeard(), VELMORALIB_HEARD_NOTHING);
    EXPECT_EQ(FramesSent(), waited) << "not asked again";
}

// A wait handler that gives up the call under way once it has waited 400 ms: long after
// the answers that come (20 ms late), long before a try's time-out (1 s).
struct Abandoner
{
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    static void Wait(void* context)
    {
        if (std::chrono::steady_clock::now() - static_cast<Abandoner*>(context)->start > std::chrono::milliseconds(400))
            VelmoraLib_Abandon();
    }
};

TEST_F(ReadAheadTest, AbandonedFromAWaitEndsTheCallAtOnceAndOnlyThatCall)
{
    // Device 102 never answers a get of its name; over UDP that would be tried three times.
    const DeviceId id = 102;
    const char* text = nullptr;
    Abandoner abandoner;
    VelmoraLib_SetWaitHandler(Abandoner::Wait, &abandoner);
    uint64_t before = FramesSent();
    EXPECT_EQ(VelmoraLib_GetName(id, &text), VELMORALIB_ERR_ABANDONED);
    EXPECT_EQ(FramesSent() - before, 1u) << "nothing sent once given up";
    abandoner.start = std::chrono::steady_clock::now();
    EXPECT_EQ(VelmoraLib_GetModel(id, &text), VELMORALIB_OK) << "the next call starts afresh";

    // A read-ahead keeps what was answered before it was given up, and the abandonment for
    // the rest, which the gets then take without asking again.
    abandoner.start = std::chrono::steady_clock::now();
    const int attributes[] = {4, 6, 12};
    ASSERT_EQ(VelmoraLib_ReadAheadAttributes(id, attributes, 3), VELMORALIB_OK);
    before = FramesSent();
    EXPECT_EQ(VelmoraLib_GetModel(id, &text), VELMORALIB_OK);
    EXPECT_EQ(VelmoraLib_GetName(id, &text), VELMORALIB_ERR_ABANDONED);
    const uint8_t* address = nullptr;
    EXPECT_EQ(VelmoraLib_GetIpAddress(id, &address), VELMORALIB_OK);
    EXPECT_EQ(FramesSent(), before);
    VelmoraLib_SetWaitHandler(nullptr, nullptr);
}

TEST(ReadAheadArguments, AreChecked)
{
    EXPECT_EQ(VelmoraLib_ReadAheadIdentities(nullptr, 1), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_ReadAheadIdentities(nullptr, -1), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_ReadAheadIdentities(nullptr, 0), VELMORALIB_OK);
    EXPECT_EQ(VelmoraLib_ReadAheadAttributes(1, nullptr, 1), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_ReadAheadAttributes(1, nullptr, -1), VELMORALIB_ERR_PARAMETER);
}

}  // namespace
