// velmora-sim: simulated serial-to-Ethernet converters, the device side of the protocol.
#include "DeviceSetup.h"
#include "Options.h"
#include "Simulator.h"

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv)
{
    sim::Options options;
    std::string error;
    if (!sim::ParseOptions(argc, argv, options, error))
    {
        if (!error.empty())
            std::fprintf(stderr, "velmora-sim: %s\n", error.c_str());
        std::fputs(sim::kUsage, error.empty() ? stdout : stderr);
        return error.empty() ? 0 : 2;
    }
    std::vector<sim::DeviceSetup> setups(options.devices.size());
    for (std::size_t index = 0; index < options.devices.size(); ++index)
    {
        const sim::DeviceSpec& device = options.devices[index];
        if (!sim::BuildDeviceSetup(device.id, index, device.keys, options.password, setups[index], error))
        {
            std::fprintf(stderr, "velmora-sim: %s\n%s", error.c_str(), sim::kUsage);
            return 2;
        }
    }

    // The signals are let in only while the loop waits, so a stop is never missed between
    // checking the flag and starting to wait.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action
    {
    };
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sim::Simulator simulator(std::move(options), setups);
    if (!simulator.Open(error))
    {
        std::fprintf(stderr, "velmora-sim: %s\n", error.c_str());
        return 1;
    }
    return simulator.Run(stopRequested, waitMask);
}
