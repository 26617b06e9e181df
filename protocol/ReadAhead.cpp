// Reading ahead: the identity gets of many devices overlapped, so that a list of hundreds
// costs about one device's latency per window instead of one per get. The answers are kept
// and handed, one each, to the ordinary gets that follow, which therefore return exactly
// what they would have returned from the network.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>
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
constexpr Step kIdentity[] = {{ATTR_MODEL, 0}, {ATTR_NAME, 0}, {ATTR_IP_ADDRESS, 4}, {ATTR_MAC_ADDRESS, 6}};
constexpr int kIdentitySteps = sizeof kIdentity / sizeof kIdentity[0];

struct Answer
{
    int result;
    std::vector<uint8_t> frame;  // empty when no answer came
    int heard;                   // what came instead, as the transaction tells it
};

std::unordered_map<uint64_t, Answer> answers;

uint64_t Key(DeviceId id, int attribute) { return (static_cast<uint64_t>(id) << 8) | static_cast<uint8_t>(attribute); }

// One device working through its steps, one request outstanding at a time.
struct Reader
{
    DeviceId id;
    int step;
    int tries;
    Clock::time_point due;
    int heard;  // of the current step
};

class ReadAheadRun
{
public:
    ReadAheadRun(const DeviceId* idList, int idCount) : ids(idList), count(idCount) {}

    void Run()
    {
        while (next < count || !readers.empty())
        {
            while (next < count && static_cast<int>(readers.size()) < kWindow)
                Start(Reader{ids[next++], 0, 0, {}, VELMORALIB_HEARD_NOTHING});
            if (readers.empty())
                continue;
            // A frame that has begun to arrive may take its own time, as in a transaction.
            int received = ReceiveFrame(MillisecondsToFirstDue(), Deadline(kWaitLimitMs));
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

    // False when nothing could be sent at all; the device's answer is then that failure.
    bool Send(Reader& reader)
    {
        BuildRequestHeader(frameBuffer, sequenceNumber, VELMORALIB_OP_GET, reader.id, kIdentity[reader.step].attribute,
                           0);
        if (!SendFrame())
        {
            Keep(reader, UnsentResult(), false);
            return false;
        }
        ++reader.tries;
        reader.due = Clock::now() + std::chrono::milliseconds(kSilenceMs);
        return true;
    }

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
        Answer& answer = answers[Key(reader.id, kIdentity[reader.step].attribute)];
        answer.result = result;
        answer.heard = result == VELMORALIB_ERR_TIMEOUT ? reader.heard : VELMORALIB_HEARD_NOTHING;
        answer.frame.clear();
        if (withFrame)
            answer.frame.assign(frameBuffer, frameBuffer + kResponseHeaderSize + ResponsePayloadLength(frameBuffer));
    }

    // A frame that answers no reader is noted, as a transaction would note it, for the reader
    // whose device ID it carries.
    void NoteUnanswered(bool whole)
    {
        for (Reader& reader : readers)
        {
            if (ResponseDeviceId(frameBuffer) != reader.id)
                continue;
            const int attribute = kIdentity[reader.step].attribute;
            const int what =
                whole ? ResponseMismatch(frameBuffer, sequenceNumber, VELMORALIB_OP_GET, reader.id, attribute)
                : IsOwnResponse(frameBuffer, sequenceNumber) ? VELMORALIB_HEARD_MALFORMED
                                                             : VELMORALIB_HEARD_NOTHING;
            reader.heard = std::max(reader.heard, what);
            return;
        }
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
            const Step& step = kIdentity[reader.step];
            if (!MatchResponse(frameBuffer, sequenceNumber, VELMORALIB_OP_GET, reader.id, step.attribute))
                continue;
            int result = ResultFromStatus(ResponseStatus(frameBuffer));
            Keep(reader, result, true);
            // A device's later gets would not be asked for after a failed one.
            bool goOn =
                result == VELMORALIB_OK && (step.length == 0 || ResponsePayloadLength(frameBuffer) == step.length);
            if (goOn && reader.step + 1 < kIdentitySteps)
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

    const DeviceId* ids;
    int count;
    int next = 0;
    std::vector<Reader> readers;
};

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
    *result = found->second.result;
    heard = found->second.heard;
    if (!found->second.frame.empty())
        std::memcpy(frameBuffer, found->second.frame.data(), found->second.frame.size());
    answers.erase(found);
    return true;
}

void DropReadAhead() { answers.clear(); }

}  // namespace velmoralib

int VelmoraLib_ReadAheadIdentities(const DeviceId* ids, int count)
{
    DropReadAhead();
    if (count < 0 || (count > 0 && !ids))
        return VELMORALIB_ERR_PARAMETER;
    ReadAheadRun(ids, count).Run();
    return VELMORALIB_OK;
}
