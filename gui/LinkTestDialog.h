#pragma once

// The loopback link test of one converter in a dialog: the path and the line's ceiling, a
// progress bar, a small plot of the throughput over time, and the figures and verdict at the
// end. The test runs on a thread of its own; a timer brings its progress to the window.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "DataDialogs.h"
#include "DataPath.h"

class wxGauge;
class wxPanel;
class wxPaintEvent;
class wxStaticText;
class wxTextCtrl;
class wxUpdateUIEvent;

class LinkTestDialog : public wxDialog
{
public:
    enum
    {
        ID_LINK_TEST_DIALOG = 10160,
        ID_PATH_TEXT,
        ID_MODE_CHOICE,
        ID_PEER_TEXT,
        ID_LOCAL_PORT_TEXT,
        ID_BYTES_TEXT,
        ID_START_BUTTON,
        ID_STOP_BUTTON,
        ID_PROGRESS_GAUGE,
        ID_PLOT_PANEL,
        ID_FIGURES_TEXT,
        ID_VERDICT_TEXT,
        ID_CLOSE_BUTTON,
    };

    LinkTestDialog(wxWindow* parent, const wxString& deviceName, const DeviceSettings& settings);
    ~LinkTestDialog() override;

    // Starts a test with the bytes the field holds (empty: five seconds of the line), on the
    // way the device's settings or the path fields give.
    void StartTest();
    bool IsRunning() const { return worker.joinable(); }
    // Once a test has ended: its report.
    const velmoralib::LinkTestReport* Report() const { return finished ? &report : nullptr; }
    wxString VerdictText() const;
    wxString FiguresText() const;

private:
    void BuildControls();
    void OnTimer(wxTimerEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnPaintPlot(wxPaintEvent& event);
    void OnUpdateStart(wxUpdateUIEvent& event);
    void OnUpdateStop(wxUpdateUIEvent& event);
    void Finish();
    void StopTest();

    DeviceSettings settings;
    DataPlan plan;
    double ceiling = 0;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::mutex progressLock;
    velmoralib::LinkProgress progress;    // under progressLock
    std::vector<double> samples;          // bytes a second, under progressLock
    velmoralib::DataOutcome openOutcome;  // the worker's until `done`
    velmoralib::LinkTestReport report;    // the worker's until `done`
    bool finished = false;
    wxTimer timer;

    void ShowPlan();

    PathControls pathControls;
    wxTextCtrl* bytesText = nullptr;
    wxGauge* gauge = nullptr;
    wxPanel* plot = nullptr;
    wxStaticText* figuresText = nullptr;
    wxStaticText* verdictText = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Reads the device's settings and shows its link test.
void ShowLinkTest(wxWindow* parent, Device& device);
