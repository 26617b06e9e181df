// Reading ahead: the identity gets of many devices overlapped, so that a list of hundreds
// costs about one device's latency per window instead of one per get; or the many gets of
// one device, so that its settings cost about one latency instead of one per setting. The answers are kept
// and handed, one each, to the ordinary gets that follow, which therefore return exactly
// what they would have returned from the network.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Exchange.h"
#include "Frame.h"
#include "LibState.h"
#include "Payload.h"

using namespace velmoralib;

namespace {

using Clock = std::chrono::steady_clock;

// At most this many requests are outstanding at once, one per device.
constexpr int kWindow = 32;

// What a device list row needs, in the order the rows read it; 0 accepts any length.
struct Step
{
    int attribute;
    int length;
};
const std::vector<Step> kIdentity = {{ATTR_MODEL, 0}, {ATTR_NAME, 0}, {ATTR_IP_ADDRESS, 4}, {ATTR_MAC_ADDRESS, 6}};

struct Answer
{
    int result;
    std::vector<uint8_t> frame;  // empty when no answer came
    int heard;                   // what came instead, as the transaction tells it
    int uses = 1;                // how many gets it serves
};

std::unordered_map<uint64_t, Answer> answers;
// The gets of one device read ahead: one that timed out hearing nothing is asked again on
// its own, so that what the device did instead is told as a lone request tells it. The
// reads stop at the first failure, so that costs one wait at most. A device that answered
// none of them is silent: asking it again would only wait a second time.
bool askAgainAfterTimeout = false;
// The devices that answered any of the gets read ahead.
std::unordered_set<DeviceId> answeredDevices;

uint64_t Key(DeviceId id, int attribute) { return (static_cast<uint64_t>(id) << 8) | static_cast<uint8_t>(attribute); }

// Reads of one device that go one after the other: each only once the one before it was
// answered well.
struct Chain
{
    DeviceId id;
    std::vector<Step> steps;
    int uses = 1;  // of each answer
};

// One chain working through its steps, one request outstanding at a time.
struct Reader
{
    const Chain* chain;
    size_t step;
    int tries;
    Clock::time_point due;
    int heard;  // of the current step
};

class ReadAheadRun
{
public:
    explicit ReadAheadRun(const std::vector<Chain>& chainList) : chains(chainList) {}

    void Run()
    {
        while (next < chains.size() || !readers.empty())
        {
            while (next < chains.size() && static_cast<int>(readers.size()) < kWindow)
                Start(Reader{&chains[next++], 0, 0, {}, VELMORALIB_HEARD_NOTHING});
            if (readers.empty())
                continue;
            // A frame that has begun to arrive may take its own time, as in a transaction.
            int received = ReceiveFrame(MillisecondsToFirstDue(), Deadline(kWaitLimitMs));
            if (CallAbandoned())
                return GiveUp();
            if (received >= kResponseHeaderSize)
                TakeAnswer(IsCompleteResponse(frameBuffer, received));
            Expire();
        }
    }

private:
    void Start(Reader reader)
    {
        reader.tries = 0;
        if (Send(reader))
            readers.push_back(reader);
    }

    // Every read not answered yet, begun or not, is answered with the abandonment.
    void GiveUp()
    {
        for (const Reader& reader : readers)
            Keep(reader, VELMORALIB_ERR_ABANDONED, false);
        readers.clear();
        for (; next < chains.size(); ++next)
            Keep(Reader{&chains[next], 0, 0, {}, VELMORALIB_HEARD_NOTHING}, VELMORALIB_ERR_ABANDONED, false);
    }

    // False when nothing could be sent at all; the device's answer is then that failure.
    bool Send(Reader& reader)
    {
        BuildRequestHeader(frameBuffer, sequenceNumber, VELMORALIB_OP_GET, reader.chain->id, Attribute(reader), 0);
        if (!SendFrame())
        {
            Keep(reader, UnsentResult(), false);
            return false;
        }
        ++reader.tries;
        reader.due = Clock::now() + std::chrono::milliseconds(kSilenceMs);
        return true;
    }

    static int Attribute(const Reader& reader) { return reader.chain->steps[reader.step].attribute; }

    int MillisecondsToFirstDue() const
    {
        Clock::time_point first = readers.front().due;
        for (const Reader& reader : readers)
            first = std::min(first, reader.due);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
        return static_cast<int>(std::max<decltype(left)>(left, 0));
    }

    void Keep(const Reader& reader, int result, bool withFrame)
    {
        Answer& answer = answers[Key(reader.chain->id, Attribute(reader))];
        answer.result = result;
        // A connection that closed or broke meanwhile was noted by the transport for everyone.
        answer.heard = result == VELMORALIB_ERR_TIMEOUT ? std::max(reader.heard, heard) : VELMORALIB_HEARD_NOTHING;
        answer.uses = reader.chain->uses;
        answer.frame.clear();
        if (withFrame)
            answer.frame.assign(frameBuffer, frameBuffer + kResponseHeaderSize + ResponsePayloadLength(frameBuffer));
    }

    // A frame that answers no reader is noted, as a transaction would note it, for the reader
    // whose device ID and attribute it carries: several readers may ask one device at once.
    // A frame of another attribute is noted for the device's first reader. When one device
    // is read, whatever came is its doing, whatever ID the frame carries.
    void NoteUnanswered(bool whole)
    {
        const bool oneDevice = std::all_of(readers.begin(), readers.end(), [&](const Reader& reader) {
            return reader.chain->id == readers[0].chain->id;
        });
        Reader* noted = nullptr;
        for (Reader& reader : readers)
        {
            if (ResponseDeviceId(frameBuffer) != reader.chain->id && !oneDevice)
                continue;
            if (!noted || Attribute(reader) == ResponseAttribute(frameBuffer))
                noted = &reader;
            if (Attribute(reader) == ResponseAttribute(frameBuffer))
                break;
        }
        if (!noted)
            return;
        const int what = whole ? ResponseMismatch(frameBuffer, sequenceNumber, VELMORALIB_OP_GET, noted->chain->id,
                                                  Attribute(*noted))
                         : IsOwnResponse(frameBuffer, sequenceNumber) ? VELMORALIB_HEARD_MALFORMED
                                                                      : VELMORALIB_HEARD_NOTHING;
        noted->heard = std::max(noted->heard, what);
    }

    void TakeAnswer(bool whole)
    {
        if (!whole)
        {
            NoteUnanswered(false);
            return;
        }
        for (size_t i = 0; i < readers.size(); ++i)
        {
            Reader& reader = readers[i];
            const Step& step = reader.chain->steps[reader.step];
            if (!MatchResponse(frameBuffer, sequenceNumber, VELMORALIB_OP_GET, reader.chain->id, step.attribute))
                continue;
            int result = ResultFromStatus(ResponseStatus(frameBuffer));
            answeredDevices.insert(reader.chain->id);
            Keep(reader, result, true);
            // A device's later gets would not be asked for after a failed one.
            bool goOn =
                result == VELMORALIB_OK && (step.length == 0 || ResponsePayloadLength(frameBuffer) == step.length);
            if (goOn && reader.step + 1 < reader.chain->steps.size())
            {
                ++reader.step;
                reader.tries = 0;
                reader.heard = VELMORALIB_HEARD_NOTHING;
                if (Send(reader))
                    return;
            }
            readers.erase(readers.begin() + static_cast<long>(i));
            return;
        }
        NoteUnanswered(true);
    }

    void Expire()
    {
        Clock::time_point now = Clock::now();
        // With no socket left (the last connection dropped) no answer can come, and the
        // wait for one returns at once: waiting until the requests are due would spin.
        const bool answerable = socketList != nullptr;
        for (size_t i = 0; i < readers.size();)
        {
            Reader& reader = readers[i];
            if (reader.due > now && answerable)
            {
                ++i;
                continue;
            }
            if (reader.tries < TriesPerRequest() && Send(reader))
            {
                ++i;
                continue;
            }
            if (reader.tries >= TriesPerRequest())
                Keep(reader, VELMORALIB_ERR_TIMEOUT, false);
            readers.erase(readers.begin() + static_cast<long>(i));
        }
    }

    const std::vector<Chain>& chains;
    size_t next = 0;
    std::vector<Reader> readers;
};

int RunChains(const std::vector<Chain>& chains)
{
    AbandonableCall call;
    heard = VELMORALIB_HEARD_NOTHING;
    ReadAheadRun(chains).Run();
    return VELMORALIB_OK;
}

}  // namespace

namespace velmoralib {

bool TakeReadAhead(int operation, DeviceId id, int attribute, int length, int* result)
{
    if (answers.empty())
        return false;
    auto found = answers.end();
    if (operation == VELMORALIB_OP_GET && length == 0)
        found = answers.find(Key(id, attribute));
    if (found == answers.end())
    {
        // Anything else asked of the devices means the list is being read no more: what
        // was read ahead could be stale by the time it was taken.
        DropReadAhead();
        return false;
    }
    if (found->second.result == VELMORALIB_ERR_TIMEOUT && found->second.heard == VELMORALIB_HEARD_NOTHING &&
        askAgainAfterTimeout && answeredDevices.count(id) != 0)
    {
        DropReadAhead();
        return false;
    }
    *result = found->second.result;
    heard = found->second.heard;
    if (!found->second.frame.empty())
        std::memcpy(frameBuffer, found->second.frame.data(), found->second.frame.size());
    if (--found->second.uses == 0)
        answers.erase(found);
    return true;
}

void DropReadAhead()
{
    answers.clear();
    answeredDevices.clear();
}

}  // namespace velmoralib

int VelmoraLib_ReadAheadIdentities(const DeviceId* ids, int count)
{
    DropReadAhead();
    if (count < 0 || (count > 0 && !ids))
        return VELMORALIB_ERR_PARAMETER;
    std::vector<Chain> chains;
    for (int i = 0; i < count; ++i)
        chains.push_back({ids[i], kIdentity});
    askAgainAfterTimeout = false;
    return RunChains(chains);
}

int VelmoraLib_ReadAheadAttributes(DeviceId id, const int* attributes, int count)
{
    DropReadAhead();
    if (count < 0 || (count > 0 && !attributes))
        return VELMORALIB_ERR_PARAMETER;
    // Each attribute its own chain, so that all are asked at once.
    std::vector<Chain> chains;
    for (int i = 0; i < count; ++i)
    {
        auto same = std::find_if(chains.begin(), chains.end(),
                                 [&](const Chain& chain) { return chain.steps[0].attribute == attributes[i]; });
        if (same != chains.end())
            ++same->uses;
        else
            chains.push_back({id, {{attributes[i], 0}}});
    }
    askAgainAfterTimeout = true;
    return RunChains(chains);
}
