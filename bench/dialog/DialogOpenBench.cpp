// Figures of opening the configuration dialog for one simulated converter over TCP on
// loopback: the 26 reads alone, then the whole open (building the dialog, the same 26 reads
// through it, filling the pages and showing it), and the dialog's own share of that. Then a
// converter that answers 800 ms late: the whole open, and how long Cancel takes to end the
// dialog while an automatic refresh is under way.
// Needs an X display; run it under tests/support/run-isolated.sh --xvfb.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/eventfilter.h>
#include <wx/image.h>
#include <wx/init.h>

#include "Device.h"
#include "DevicePropertyDialog.h"
#include "DeviceSettings.h"
#include "NetLab.h"
#include "VelmoraLib.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DeviceId kDeviceId = 1;
constexpr int kWarmUp = 5;
constexpr int kRuns = 40;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The reads of a dialog's load without any window: the status page, then every setting.
bool ReadsAlone(Device& device)
{
    try
    {
        DeviceStatus status;
        DeviceSettings settings;
        ReadDeviceStatus(device, status);
        return ReadDeviceSettings(device, settings) == ReadResult::Ok;
    }
    catch (const DeviceFailure&)
    {
        return false;
    }
}

// The phases of one open, in milliseconds.
struct Phases
{
    std::vector<double> build, load, show, whole;
};

// From Setup to the dialog on screen, as the main window does it; closing it afterwards is
// not counted.
bool OpenDialog(Device& device, Phases* phases)
{
    auto start = Clock::now();
    auto* dialog =
        new DevicePropertyDialog(nullptr, 10084, "Device Info", wxDefaultPosition, wxSize(400, 300),
                                 wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    const double build = MillisecondsSince(start);
    start = Clock::now();
    const bool loaded = dialog->LoadDeviceSettings(device);
    const double load = MillisecondsSince(start);
    start = Clock::now();
    if (loaded)
    {
        dialog->Show();
        wxTheApp->Yield(true);
    }
    const double show = MillisecondsSince(start);
    dialog->Destroy();
    wxTheApp->ProcessIdle();
    if (phases)
    {
        phases->build.push_back(build);
        phases->load.push_back(load);
        phases->show.push_back(show);
        phases->whole.push_back(build + load + show);
    }
    return loaded;
}

bool TimeReads(Device& device, std::vector<double>* samples)
{
    const auto start = Clock::now();
    if (!ReadsAlone(device))
        return false;
    if (samples)
        samples->push_back(MillisecondsSince(start));
    return true;
}

constexpr int kLateMs = 800;
constexpr int kSlowRuns = 3;

// Calls `act` at every paint while it lives: during a read only paints and input get through.
class OnEveryPaint : public wxEventFilter
{
public:
    explicit OnEveryPaint(std::function<void()> action) : act(std::move(action)) { wxEvtHandler::AddFilter(this); }
    ~OnEveryPaint() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_PAINT)
        {
            if (auto* window = dynamic_cast<wxWindow*>(event.GetEventObject()))
                window->Refresh();
            act();
        }
        return Event_Skip;
    }

private:
    std::function<void()> act;
};

size_t RequestCount(const std::string& log)
{
    std::ifstream in(log);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Opens the dialog, ticks Auto refresh, and presses Cancel once a refresh has sent its
// requests; the time from the press to the end of the modal loop.
double CancelDuringRefresh(Device& device, const std::string& requestLog)
{
    DevicePropertyDialog dialog(nullptr, 10084, "Device Info", wxDefaultPosition, wxSize(400, 300),
                                wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    if (!dialog.LoadDeviceSettings(device))
        return -1;
    const size_t loadRequests = RequestCount(requestLog);
    Clock::time_point pressed{};
    OnEveryPaint press([&] {
        if (pressed != Clock::time_point{} || RequestCount(requestLog) == loadRequests)
            return;
        pressed = Clock::now();
        wxCommandEvent click(wxEVT_BUTTON, DevicePropertyDialog::ID_CANCEL);
        click.SetEventObject(dialog.FindWindow(DevicePropertyDialog::ID_CANCEL));
        dialog.ProcessWindowEvent(click);
    });
    dialog.CallAfter([&dialog] {
        auto* box = wxStaticCast(dialog.FindWindow(DevicePropertyDialog::ID_AUTO_REFRESH), wxCheckBox);
        box->SetValue(true);
        wxCommandEvent tick(wxEVT_CHECKBOX, DevicePropertyDialog::ID_AUTO_REFRESH);
        tick.SetInt(1);
        tick.SetEventObject(box);
        dialog.ProcessWindowEvent(tick);
    });
    dialog.ShowModal();
    return pressed == Clock::time_point{} ? -1 : MillisecondsSince(pressed);
}

int RunSlow(NetLab& lab)
{
    const std::string requestLog = "/tmp/velmora-dialog-bench-" + std::to_string(getpid()) + ".log";
    NetLab::Simulator* sim =
        lab.StartSimulator(nullptr, {"--no-udp", "--quiet", "--tcp-port", "0", "--request-log", requestLog, "--device",
                                     "2", "--fault", "delay:2:" + std::to_string(kLateMs)});
    if (!sim)
        return 1;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    if (VelmoraLib_Connect(loopback, sim->TcpPort(2)) != VELMORALIB_OK)
        return 1;
    Device device(2);
    std::vector<double> opens, cancels;
    for (int i = 0; i < kSlowRuns; ++i)
    {
        Phases phases;
        if (!OpenDialog(device, &phases))
            return 1;
        opens.push_back(phases.whole.front());
        const double cancel = CancelDuringRefresh(device, requestLog);
        if (cancel < 0)
            return 1;
        cancels.push_back(cancel);
    }
    std::remove(requestLog.c_str());
    const double openMs = Median(opens);
    std::printf("answers %d ms late (%d runs):\n", kLateMs, kSlowRuns);
    std::printf("  whole open:          median %7.0f ms  goal < 2500 ms; %.2f answer delays (26 one after the "
                "other: 26)\n",
                openMs, openMs / kLateMs);
    std::printf("  Cancel during a refresh: median %5.1f ms (max %.1f)  goal < 200 ms\n", Median(cancels),
                *std::max_element(cancels.begin(), cancels.end()));
    return 0;
}

int Run()
{
    NetLab lab;
    NetLab::Simulator* sim = lab.StartSimulator(
        nullptr, {"--no-udp", "--quiet", "--tcp-port", "0", "--device", "1:connections=3,mode=tcp-client"});
    if (!sim)
        return 1;
    VelmoraLib_Init();
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    if (VelmoraLib_Connect(loopback, sim->TcpPort(kDeviceId)) != VELMORALIB_OK)
        return 1;
    Device device(kDeviceId);

    std::vector<double> reads;
    Phases opens;
    for (int i = 0; i < kWarmUp; ++i)
        if (!TimeReads(device, nullptr) || !OpenDialog(device, nullptr))
            return 1;
    // Interleaved, so that a busy moment of the shared machine falls on both alike.
    for (int i = 0; i < kRuns; ++i)
        if (!TimeReads(device, &reads) || !OpenDialog(device, &opens))
            return 1;

    const double readMs = Median(reads);
    const double openMs = Median(opens.whole);
    std::printf("26 reads alone:        median %7.2f ms (min %.2f)\n", readMs,
                *std::min_element(reads.begin(), reads.end()));
    std::printf("whole open:            median %7.2f ms (min %.2f)  goal < 100 ms\n", openMs,
                *std::min_element(opens.whole.begin(), opens.whole.end()));
    std::printf("  of which building    median %7.2f ms\n", Median(opens.build));
    std::printf("  loading (26 reads)   median %7.2f ms\n", Median(opens.load));
    std::printf("  showing              median %7.2f ms\n", Median(opens.show));
    std::printf("dialog's own share:    %7.2f ms  goal < 50 ms\n", openMs - readMs);
    std::printf("open / reads alone:    %7.2f\n", openMs / readMs);
    return RunSlow(lab);
}

}  // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler);
    const int status = Run();
    wxEntryCleanup();
    return status;
}
