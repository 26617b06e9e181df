// The device layer reading what a converter answers: identities, the status page, every
// setting, and the acknowledgements of a commit that writes the settings back as read. The
// library talks TCP on loopback to a device played by a thread of this target; the device
// reads each request and answers it with the next answer of the input, whose header echoes
// the request (so that the library takes it) and whose status and payload are the input's.
//
// An answer in the input: control byte, status byte, payload length (two bytes, big-endian),
// payload. A control byte of 0xE0..0xEF sends a frame that differs from the answer in one
// header field before it; 0xF0..0xFF sends the answer malformed (see Malformation) and ends
// the session. When the input is used up the device closes its end, so the library fails at
// once instead of waiting for silence.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/init.h>

#include "DeviceSettings.h"
#include "Operations.h"
#include "Payload.h"

using namespace velmoralib;

namespace {

constexpr DeviceId kDevice = 0x00C0FFEE;
constexpr int kRequestHeaderSize = 14;
constexpr int kResponseHeaderSize = 15;
constexpr int kMaxPayload = VELMORALIB_FRAME_SIZE - kResponseHeaderSize;
constexpr uint8_t kStrayControl = 0xE0;
constexpr uint8_t kMalformedControl = 0xF0;

constexpr size_t kServerNameSize = sizeof(ServerEntry::name);

enum class Phase
{
    Identify,
    Status,
    Settings,
    Commit,
};

// How a malformed answer goes wrong; the device closes its end behind it.
enum Malformation
{
    kAnnouncesMore,    // the payload ends before the length announced
    kAnnouncesLess,    // bytes beyond the announced payload follow
    kCutInHeader,      // the header itself ends early
    kAnnouncesTooMuch  // more than a frame holds
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "device_answers: %s\n", what);
    std::abort();
}

void Require(bool holds, const char* what)
{
    if (!holds)
        Fail(what);
}

// One request and what the library received of its answer.
struct Exchange
{
    Phase phase;
    int operation;
    int attribute;
    std::vector<uint8_t> request;  // payload
    bool delivered = false;        // a whole, matching answer reached the library
    int status = 0;
    std::vector<uint8_t> answer;  // payload as the library read it
};

class InputAnswers
{
public:
    InputAnswers(const uint8_t* bytes, size_t size) : data(bytes), left(size) {}

    bool Empty() const { return left == 0; }

    uint8_t Byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *data++;
    }

    std::vector<uint8_t> Bytes(size_t count)
    {
        count = std::min(count, left);
        std::vector<uint8_t> bytes(data, data + count);
        data += count;
        left -= count;
        return bytes;
    }

private:
    const uint8_t* data;
    size_t left;
};

void AppendBe(std::vector<uint8_t>& bytes, uint32_t value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t ReadBe(const uint8_t* bytes, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | bytes[i];
    return value;
}

void SetAnnounced(std::vector<uint8_t>& frame, size_t length)
{
    frame[13] = static_cast<uint8_t>(length >> 8);
    frame[14] = static_cast<uint8_t>(length);
}

bool SendAll(int socket, const std::vector<uint8_t>& bytes)
{
    for (size_t sent = 0; sent < bytes.size();)
    {
        const ssize_t count = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += static_cast<size_t>(count);
    }
    return true;
}

bool ReceiveAll(int socket, uint8_t* buffer, size_t size)
{
    for (size_t received = 0; received < size;)
    {
        const ssize_t count = recv(socket, buffer + received, size - received, 0);
        if (count <= 0)
            return false;
        received += static_cast<size_t>(count);
    }
    return true;
}

// The converter's end of one connection, on its own thread.
class PlayedDevice
{
public:
    PlayedDevice(int connection, const uint8_t* data, size_t size, const std::atomic<Phase>& phase)
        : socket(connection), input(data, size), currentPhase(phase), thread([this] { Play(); })
    {
    }

    // Returns once the library closed its end.
    std::vector<Exchange> Finish()
    {
        thread.join();
        close(socket);
        return exchanges;
    }

private:
    void Play()
    {
        uint8_t header[kRequestHeaderSize];
        while (!input.Empty() && ReceiveAll(socket, header, sizeof header))
        {
            std::vector<uint8_t> payload(ReadBe(header + 12, 2));
            if (!ReceiveAll(socket, payload.data(), payload.size()) || !Answer(header, payload))
                break;
        }
        // A FIN rather than a reset, so that whatever was sent still arrives; then wait for the
        // library to let go.
        shutdown(socket, SHUT_WR);
        uint8_t ignored[256];
        while (recv(socket, ignored, sizeof ignored, 0) > 0)
        {
        }
    }

    // False when the session ends here.
    bool Answer(const uint8_t* request, const std::vector<uint8_t>& requestPayload)
    {
        Exchange exchange{currentPhase.load(), request[2], request[11], requestPayload, false, 0, {}};
        const uint8_t control = input.Byte();
        exchange.status = input.Byte();
        const uint32_t announced = input.Byte() << 8;
        const std::vector<uint8_t> payload = input.Bytes(std::min<uint32_t>(announced | input.Byte(), kMaxPayload));

        std::vector<uint8_t> frame = {0x17, 0x99, request[2]};
        frame.insert(frame.end(), request + 3, request + 11);  // sequence number and device ID
        frame.push_back(static_cast<uint8_t>(exchange.status));
        frame.push_back(request[11]);
        AppendBe(frame, static_cast<uint32_t>(payload.size()), 2);
        frame.insert(frame.end(), payload.begin(), payload.end());

        bool goOn = true;
        if ((control & 0xF0) == kStrayControl)
        {
            // Operation, sequence number, device ID or attribute off by one; the library passes
            // over it and takes the answer behind it.
            static const int kFields[] = {2, 6, 10, 12};
            std::vector<uint8_t> stray = frame;
            ++stray[kFields[control & 3]];
            SendAll(socket, stray);
        }
        if ((control & 0xF0) == kMalformedControl)
        {
            goOn = false;
            switch (control & 3)
            {
            case kAnnouncesMore: SetAnnounced(frame, payload.size() + 1 + (control >> 2 & 3)); break;
            case kAnnouncesLess:
                // The library reads a whole frame of the first half; the rest, or one byte,
                // lies behind it.
                SetAnnounced(frame, payload.size() / 2);
                if (payload.empty())
                    frame.push_back(control);
                exchange.delivered = true;
                exchange.answer.assign(payload.begin(), payload.begin() + payload.size() / 2);
                break;
            case kCutInHeader: frame.resize((control >> 2) % kResponseHeaderSize); break;
            case kAnnouncesTooMuch: SetAnnounced(frame, kMaxPayload + 1); break;
            }
        }
        else
        {
            exchange.delivered = true;
            exchange.answer = payload;
        }
        exchanges.push_back(exchange);
        return SendAll(socket, frame) && goOn;
    }

    int socket;
    InputAnswers input;
    const std::atomic<Phase>& currentPhase;
    std::vector<Exchange> exchanges;
    std::thread thread;
};

const uint8_t kLoopback[4] = {127, 0, 0, 1};
int listener = -1;
int listenerPort = 0;

void Listen()
{
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    Require(listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0,
            "cannot listen on loopback");
    listenerPort = ntohs(address.sin_port);
}

// A text the window can show and the settings file can keep: Unicode scalar values only,
// no NUL, and the same after a trip through UTF-8.
void RequireValidText(const wxString& text)
{
    for (wxUniChar c : text)
    {
        const wxUint32 value = c.GetValue();
        Require(value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF), "invalid character in a text");
    }
    Require(wxString::FromUTF8(text.utf8_str()) == text, "text does not survive UTF-8");
}

void RequireValidTexts(const std::vector<wxString>& texts)
{
    for (const wxString& text : texts)
        RequireValidText(text);
}

void CheckSettingsTexts(const DeviceSettings& s)
{
    RequireValidTexts({s.macAddress, s.ipAddress, s.netMask, s.gateway, s.dns, s.listenPort, s.udp.localPort,
                       s.udp.remotePort, s.udp.address, s.multicast.localPort, s.multicast.remotePort,
                       s.multicast.address, s.name});
    Require(s.servers.size() <= static_cast<size_t>(MaxServers), "more servers than the list holds");
    for (const ServerText& server : s.servers)
        RequireValidTexts({server.host, server.port});
}

// Whether a text payload holds a NUL before its last other byte: read, it is cut there.
bool HoldsInnerNul(const std::vector<uint8_t>& text)
{
    const auto nul = std::find(text.begin(), text.end(), 0);
    return std::any_of(nul, text.end(), [](uint8_t byte) { return byte != 0; });
}

// What writing back the settings as read must send for an attribute, given the payload the
// device answered its get with: the same bytes, except for texts (which end at their first
// NUL, and are never written back cut) and server lists (whose names do, in entries the
// list kept, and which are only taken when their count matches their entries).
std::vector<uint8_t> WrittenBack(int attribute, const std::vector<uint8_t>& read)
{
    if (attribute == ATTR_NAME)
    {
        Require(!HoldsInnerNul(read), "a name read cut at a NUL was written back");
        std::vector<uint8_t> text(read.begin(), std::find(read.begin(), read.end(), 0));
        text.push_back(0);
        return text;
    }
    if (attribute != ATTR_SERVER_LIST)
        return read;
    if (read.empty())
        return {};
    Require(read.size() >= 2 && read.size() == 2 + ReadBe(read.data(), 2) * kServerEntrySize,
            "a server list whose count disagrees with its entries was taken");
    const size_t count = std::min<size_t>(ReadBe(read.data(), 2), static_cast<size_t>(MaxServers));
    if (count == 0)
        return {};
    std::vector<uint8_t> list;
    AppendBe(list, static_cast<uint32_t>(count), 2);
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* entry = read.data() + 2 + i * kServerEntrySize;
        const uint8_t* end = std::find(entry, entry + kServerNameSize, 0);
        list.insert(list.end(), entry, end);
        list.insert(list.end(), static_cast<size_t>(entry + kServerNameSize - end), uint8_t{0});
        list.insert(list.end(), entry + kServerNameSize, entry + kServerEntrySize);
    }
    return list;
}

// The attribute a commit key is written with.
int KeyAttribute(const std::string& key)
{
    static const std::map<std::string, int> kAttributes = {
        {"mac", ATTR_MAC_ADDRESS},
        {"dhcp", ATTR_DHCP},
        {"ip", ATTR_IP_ADDRESS},
        {"netmask", ATTR_NET_MASK},
        {"gateway", ATTR_GATEWAY},
        {"dns", ATTR_DNS},
        {"mode", ATTR_WORKING_MODE},
        {"listen-port", ATTR_LISTEN_PORT},
        {"servers", ATTR_SERVER_LIST},
        {"udp-local-port", ATTR_UDP_SETTINGS},
        {"udp-remote-ip", ATTR_UDP_SETTINGS},
        {"udp-remote-port", ATTR_UDP_SETTINGS},
        {"multicast-local-port", ATTR_UDP_MULTICAST_SETTINGS},
        {"multicast-ip", ATTR_UDP_MULTICAST_SETTINGS},
        {"multicast-remote-port", ATTR_UDP_MULTICAST_SETTINGS},
        {"baudrate", ATTR_BAUD_RATE},
        {"databits", ATTR_DATA_BITS},
        {"stopbits", ATTR_STOP_BITS},
        {"parity", ATTR_PARITY},
        {"flowcontrol", ATTR_FLOW_CONTROL},
        {"name", ATTR_NAME},
        {"password", ATTR_NEW_PASSWORD},
        {"password-protection", ATTR_PASSWORD_ENABLED},
        {"frame-split-interval", ATTR_FRAME_SPLIT},
        {"frame-split-length", ATTR_FRAME_SPLIT},
    };
    const auto found = kAttributes.find(key);
    Require(found != kAttributes.end(), "the commit reports a key it cannot write");
    return found->second;
}

void CheckCommit(const CommitReport& report, const std::optional<SettingsProblem>& validated,
                 const std::vector<Exchange>& exchanges)
{
    std::set<std::string> keys(report.written.begin(), report.written.end());
    keys.insert(report.notWritten.begin(), report.notWritten.end());
    Require(keys.size() == report.written.size() + report.notWritten.size(), "a commit key repeats");
    Require(!report.result.Ok() || report.notWritten.empty(), "commit Ok with keys not written");
    Require(report.problem.has_value() == validated.has_value() &&
                (!validated || report.problem->field == validated->field),
            "the commit checks differently from ValidateSettings");
    Require(!report.problem || (report.written.empty() && report.notWritten.empty()), "refused, yet writes planned");
    // What the tools say of it is made of these.
    RequireValidText(JoinKeys(report.written) + JoinKeys(report.notWritten) + report.result.message);

    // The device must see the values it gave, and the report must name exactly the writes it
    // acknowledged.
    std::map<int, std::vector<uint8_t>> read;
    std::vector<int> acknowledged;
    for (const Exchange& e : exchanges)
    {
        if (e.phase == Phase::Settings && e.operation == VELMORALIB_OP_GET && e.delivered && e.status == 1)
        {
            read[e.attribute] = e.answer;
            if (e.attribute == ATTR_SERVER_LIST)
                WrittenBack(e.attribute, e.answer);  // its checks: a list read whole
        }
        if (e.phase != Phase::Commit)
            continue;
        Require(e.operation == VELMORALIB_OP_SET, "a commit sent something other than a set");
        Require(!report.problem, "a refused commit wrote to the device");
        const auto value = read.find(e.attribute);
        Require(value != read.end(), "a commit wrote a value it never read");
        Require(e.request == WrittenBack(e.attribute, value->second), "a commit wrote other bytes than it read");
        if (e.delivered && e.status == 1)
            acknowledged.push_back(e.attribute);
    }
    std::vector<int> reported;
    for (const std::string& key : report.written)
        if (reported.empty() || reported.back() != KeyAttribute(key))
            reported.push_back(KeyAttribute(key));
    Require(reported == acknowledged, "the written keys are not the writes the device acknowledged");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wxInitialize();
    StartDeviceAccess();
    Listen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseTcp();
    Require(ConnectTcp(kLoopback, listenerPort).Ok(), "cannot connect on loopback");
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    Require(connection >= 0, "cannot accept on loopback");
    // Answers follow one another without waiting for the library's acknowledgements.
    int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::atomic<Phase> phase{Phase::Identify};
    PlayedDevice played(connection, data, size, phase);

    const Identities identities = IdentifyDevices({kDevice, kDevice + 1});
    Device device(kDevice);
    phase = Phase::Status;
    DeviceStatus status;
    try
    {
        ReadDeviceStatus(device, status);
    }
    catch (const DeviceFailure& failure)
    {
        Require(!failure.result.Ok(), "a failure thrown without what failed");
    }
    phase = Phase::Settings;
    DeviceSettings settings;
    bool read = false;
    try
    {
        read = ReadDeviceSettings(device, settings) == ReadResult::Ok;
    }
    catch (const DeviceFailure& failure)
    {
        Require(!failure.result.Ok(), "a failure thrown without what failed");
    }
    const DeviceSettings loaded = settings;
    ValidateSettings(settings);  // every value as new: only that nothing breaks
    const std::optional<SettingsProblem> validated = ValidateSettings(settings, &loaded);
    phase = Phase::Commit;
    // The dialog commits only what it read whole.
    const CommitReport report = read ? CommitSettings(device, settings, &loaded, false) : CommitReport();

    // Closing the library's end lets the device's thread end.
    UseBroadcast();
    const std::vector<Exchange> exchanges = played.Finish();

    Require(identities.listed.size() + identities.failed.size() == 2, "an identity went missing");
    for (const IdentifyFailure& failure : identities.failed)
        Require(!failure.result.Ok(), "an identity failed without what failed");
    for (const DeviceIdentity& identity : identities.listed)
        RequireValidTexts({identity.model, identity.name, identity.ipAddress, identity.macAddress});
    Require(status.valuesRead >= 0 && status.valuesRead <= StatusValueCount, "status values read out of range");
    RequireValidTexts(std::vector<wxString>(status.values.begin(), status.values.end()));
    Require(status.connections.addresses.size() == status.connections.ports.size(), "connection texts differ");
    RequireValidTexts(status.connections.addresses);
    RequireValidTexts(status.connections.ports);
    CheckSettingsTexts(settings);
    if (read)
        CheckCommit(report, validated, exchanges);
    return 0;
}
