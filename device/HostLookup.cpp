#include "HostLookup.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

#include "TextRules.h"

struct HostLookup::State
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
    uint8_t address[4] = {};
};

namespace {

void Resolve(const std::string& name, HostLookup::State& state)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const bool ok = getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0 && list != nullptr;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (ok)
    {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
        std::memcpy(state.address, &ipv4->sin_addr.s_addr, 4);
        state.found = true;
    }
    if (list)
        freeaddrinfo(list);
    state.finished = true;
    state.done.notify_all();
}

}  // namespace

HostLookup::HostLookup(const std::string& name) : state(std::make_shared<State>())
{
    // Text the classic conversion reads as an address ("10.020.1.8", "0x7f.1"), digits and
    // dots ("256.0.0.1") and IPv6 text are an address a person typed, not a host name: it
    // counts only as four plain decimals, and no name server hears of it. Checked here, on
    // the caller's thread.
    const wxString text = wxString::FromUTF8(name);
    if (ReadsAsAddress(text) || IsIpv6Text(text))
    {
        state->found = ParseIpAddress(text, state->address);
        state->finished = true;
        return;
    }
    // The thread owns a share of the state, so an abandoned lookup writes into memory
    // that is still alive.
    try
    {
        std::thread([name, shared = state] { Resolve(name, *shared); }).detach();
    }
    catch (const std::system_error&)
    {
        Resolve(name, *state);  // no thread to be had: look it up here, blocking
    }
}

bool HostLookup::WaitFor(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->done.wait_for(lock, limit, [this] { return state->finished; });
}

bool HostLookup::Result(uint8_t address[4]) const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->finished || !state->found)
        return false;
    std::memcpy(address, state->address, 4);
    return true;
}
