#include "LinkTestDialog.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DataDialogs.h"
#include "Device.h"
#include "DialogCreation.h"
#include "Language.h"
#include "Log.h"

namespace {

constexpr int kTickMs = 100;
constexpr int kGaugeRange = 1000;
constexpr size_t kMaxSamples = 600;
constexpr const char* kPlaceKey = "LinkTest";

wxString FailureText(velmoralib::LinkFailure failure, const velmoralib::LinkTestReport& report)
{
    using velmoralib::LinkFailure;
    switch (failure)
    {
    case LinkFailure::NothingBack: return Translate("nothing came back");
    case LinkFailure::Lost:
        return wxString::Format(Translate("%llu bytes lost"), static_cast<unsigned long long>(report.lost));
    case LinkFailure::Corrupted:
        return wxString::Format(Translate("%llu bytes changed"), static_cast<unsigned long long>(report.corrupted));
    case LinkFailure::Stalled:
        return wxString::Format(Translate("nothing came back for %.2f s"), report.longestGapSeconds);
    case LinkFailure::Slow:
        return wxString::Format(Translate("only %.1f %% of the line's ceiling"),
                                100 * report.throughput / report.ceiling);
    case LinkFailure::ProbesLost:
        return wxString::Format(Translate("%d of %d probes lost"), report.probesSent - report.probesReturned,
                                report.probesSent);
    case LinkFailure::ConnectionLost: return Translate("the connection was lost");
    case LinkFailure::Stopped: return Translate("stopped");
    }
    return wxEmptyString;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(LinkTestDialog, wxDialog)
    EVT_TIMER(wxID_ANY, LinkTestDialog::OnTimer)
    EVT_BUTTON(ID_START_BUTTON, LinkTestDialog::OnStart)
    EVT_BUTTON(ID_STOP_BUTTON, LinkTestDialog::OnStop)
    EVT_BUTTON(ID_CLOSE_BUTTON, LinkTestDialog::OnClose)
    EVT_UPDATE_UI(ID_START_BUTTON, LinkTestDialog::OnUpdateStart)
    EVT_UPDATE_UI(ID_BYTES_TEXT, LinkTestDialog::OnUpdateStart)
    EVT_UPDATE_UI(ID_MODE_CHOICE, LinkTestDialog::OnUpdateStart)
    EVT_UPDATE_UI(ID_PEER_TEXT, LinkTestDialog::OnUpdateStart)
    EVT_UPDATE_UI(ID_LOCAL_PORT_TEXT, LinkTestDialog::OnUpdateStart)
    EVT_UPDATE_UI(ID_STOP_BUTTON, LinkTestDialog::OnUpdateStop)
wxEND_EVENT_TABLE()
// clang-format on

LinkTestDialog::LinkTestDialog(wxWindow* parent, const wxString& deviceName, const DeviceSettings& deviceSettings)
    : settings(deviceSettings), timer(this)
{
    plan = PlanDataPath(settings, {}, velmoralib::LocalIpv4Addresses());
    CreateDialogWindow(*this, parent, ID_LINK_TEST_DIALOG, wxString::Format(Translate("Link Test - %s"), deviceName),
                       wxDefaultPosition, wxDefaultSize,
                       wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL,
                       [this] { BuildControls(); });
    PressOnEscape(*this, ID_CLOSE_BUTTON);
    RestoreDialogPlace(*this, kPlaceKey);
    timer.Start(kTickMs);
}

LinkTestDialog::~LinkTestDialog()
{
    timer.Stop();
    StopTest();
    StoreDialogPlace(*this, kPlaceKey);
}

void LinkTestDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    pathControls.Build(this, *column, ID_PATH_TEXT, ID_MODE_CHOICE, ID_PEER_TEXT, ID_LOCAL_PORT_TEXT);
    column->Add(new wxStaticText(this, wxID_STATIC,
                                 Translate("Put a loopback plug (TX to RX) on the converter's serial port.")),
                0, wxGROW | wxLEFT | wxRIGHT, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row, 0, wxGROW | wxALL, 5);
    row->Add(new wxStaticText(this, wxID_STATIC, Translate("Bytes")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    bytesText = new wxTextCtrl(this, ID_BYTES_TEXT, wxEmptyString, wxDefaultPosition, wxSize(100, -1));
    bytesText->SetHint(Translate("5 s of the line"));
    row->Add(bytesText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    row->Add(new wxButton(this, ID_START_BUTTON, Translate("Start")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    row->Add(new wxButton(this, ID_STOP_BUTTON, Translate("Stop")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);

    gauge = new wxGauge(this, ID_PROGRESS_GAUGE, kGaugeRange, wxDefaultPosition, wxSize(400, -1));
    column->Add(gauge, 0, wxGROW | wxALL, 5);
    plot = new wxPanel(this, ID_PLOT_PANEL, wxDefaultPosition, wxSize(400, 100), wxBORDER_SUNKEN);
    plot->SetBackgroundStyle(wxBG_STYLE_PAINT);
    plot->Bind(wxEVT_PAINT, &LinkTestDialog::OnPaintPlot, this);
    column->Add(plot, 1, wxGROW | wxALL, 5);
    figuresText = new wxStaticText(this, ID_FIGURES_TEXT, wxEmptyString);
    column->Add(figuresText, 0, wxGROW | wxALL, 5);
    verdictText = new wxStaticText(this, ID_VERDICT_TEXT, wxEmptyString);
    verdictText->SetFont(verdictText->GetFont().Bold());
    column->Add(verdictText, 0, wxGROW | wxALL, 5);
    column->Add(new wxButton(this, ID_CLOSE_BUTTON, Translate("Close")), 0, wxALIGN_RIGHT | wxALL, 5);
    ShowPlan();
}

void LinkTestDialog::ShowPlan()
{
    ceiling = velmoralib::LineCeiling(plan.line);
    pathControls.description->SetLabel(
        DescribeDataPlan(plan) + "\n" +
        wxString::Format(Translate("%s: at most %.0f bytes/s"), LineFormatText(plan.line), ceiling));
    verdictText->SetLabel(plan.Ok() ? wxString() : DataPlanProblem(plan));
    Layout();
}

wxString LinkTestDialog::VerdictText() const { return verdictText->GetLabel(); }

wxString LinkTestDialog::FiguresText() const { return figuresText->GetLabel(); }

void LinkTestDialog::StartTest()
{
    if (IsRunning())
        return;
    DataOverride chosen;
    wxString problem;
    if (!pathControls.Read(chosen, problem))
    {
        verdictText->SetLabel(problem);
        return;
    }
    plan = PlanDataPath(settings, chosen, velmoralib::LocalIpv4Addresses());
    ShowPlan();
    if (!plan.Ok())
        return;
    unsigned long bytes = 0;
    if (!bytesText->GetValue().empty() && (!bytesText->GetValue().ToULong(&bytes) || bytes == 0 || bytes > (1ul << 30)))
    {
        verdictText->SetLabel(Translate("Enter the number of bytes, or nothing for 5 s of the line."));
        return;
    }
    velmoralib::LinkTestOptions options;
    options.bytes = bytes;
    options.ceiling = ceiling;
    finished = false;
    stop = false;
    done = false;
    samples.clear();
    gauge->SetValue(0);
    figuresText->SetLabel(wxEmptyString);
    verdictText->SetLabel(Translate("Connecting, please wait..."));
    worker = std::thread([this, options] {
        velmoralib::DataLink link;
        openOutcome = link.Open(plan.endpoint, kDataOpenWaitMs, &stop);
        if (openOutcome.Ok())
            report = velmoralib::RunLinkTest(link, link, options, &stop, [this](const velmoralib::LinkProgress& now) {
                std::lock_guard<std::mutex> hold(progressLock);
                progress = now;
                if (samples.size() < kMaxSamples)
                    samples.push_back(now.bytesPerSecond);
            });
        done = true;
    });
}

void LinkTestDialog::StopTest()
{
    stop = true;
    if (worker.joinable())
        worker.join();
}

void LinkTestDialog::OnTimer(wxTimerEvent&)
{
    if (!IsRunning())
        return;
    {
        std::lock_guard<std::mutex> hold(progressLock);
        if (progress.total > 0)
        {
            gauge->SetValue(static_cast<int>(kGaugeRange * progress.returned / progress.total));
            verdictText->SetLabel(wxString::Format(
                Translate("%llu of %llu bytes back, %.0f bytes/s"), static_cast<unsigned long long>(progress.returned),
                static_cast<unsigned long long>(progress.total), progress.bytesPerSecond));
        }
    }
    plot->Refresh();
    if (done)
        Finish();
}

void LinkTestDialog::Finish()
{
    worker.join();
    finished = true;
    if (!openOutcome.Ok())
    {
        verdictText->SetLabel(DataOutcomeText(openOutcome, plan.endpoint));
        finished = false;
        return;
    }
    gauge->SetValue(kGaugeRange);
    wxString figures;
    figures << wxString::Format(
        Translate("Sent %llu bytes, returned %llu, lost %llu, corrupted %llu"),
        static_cast<unsigned long long>(report.sent), static_cast<unsigned long long>(report.returned),
        static_cast<unsigned long long>(report.lost), static_cast<unsigned long long>(report.corrupted));
    if (report.firstDifference >= 0)
        figures << wxString::Format(Translate(", first difference at byte %lld"),
                                    static_cast<long long>(report.firstDifference));
    figures << "\n"
            << wxString::Format(Translate("Throughput %.0f bytes/s, %.1f %% of the ceiling of %.0f bytes/s"),
                                report.throughput, ceiling > 0 ? 100 * report.throughput / ceiling : 0.0, ceiling)
            << "\n"
            << wxString::Format(Translate("Round trip of %d of %d probes: median %.2f ms, 99th percentile %.2f ms"),
                                report.probesReturned, report.probesSent, report.latencyMedianMs, report.latencyP99Ms);
    figuresText->SetLabel(figures);
    wxString verdict = Translate("Pass");
    if (!report.Passed())
    {
        verdict = Translate("Fail:");
        for (size_t index = 0; index < report.failures.size(); ++index)
            verdict << (index ? "; " : " ") << FailureText(report.failures[index], report);
    }
    verdictText->SetLabel(verdict);
    ::LogMessage(wxString::Format(Translate("Link test: %s"), verdict), !report.Passed());
    Layout();
}

void LinkTestDialog::OnPaintPlot(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(plot);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const wxSize size = plot->GetClientSize();
    if (ceiling <= 0 || size.x < 2 || size.y < 2)
        return;
    // The ceiling is the top line; the throughput of each moment is drawn below it.
    const double top = ceiling * 1.1;
    const auto yOf = [&](double value) {
        return size.y - 1 - static_cast<int>((size.y - 2) * std::min(value, top) / top);
    };
    dc.SetPen(wxPen(*wxLIGHT_GREY, 1, wxPENSTYLE_SHORT_DASH));
    dc.DrawLine(0, yOf(ceiling), size.x, yOf(ceiling));
    std::lock_guard<std::mutex> hold(progressLock);
    if (samples.size() < 2)
        return;
    dc.SetPen(wxPen(wxColour(0, 102, 204), 2));
    const double step = static_cast<double>(size.x - 1) / static_cast<double>(std::max<size_t>(samples.size() - 1, 1));
    for (size_t index = 1; index < samples.size(); ++index)
        dc.DrawLine(static_cast<int>(step * static_cast<double>(index - 1)), yOf(samples[index - 1]),
                    static_cast<int>(step * static_cast<double>(index)), yOf(samples[index]));
}

void LinkTestDialog::OnStart(wxCommandEvent&) { StartTest(); }

void LinkTestDialog::OnStop(wxCommandEvent&) { stop = true; }

void LinkTestDialog::OnClose(wxCommandEvent&) { EndModal(wxID_CLOSE); }

void LinkTestDialog::OnUpdateStart(wxUpdateUIEvent& event) { event.Enable(!IsRunning()); }

void LinkTestDialog::OnUpdateStop(wxUpdateUIEvent& event) { event.Enable(IsRunning()); }

void ShowLinkTest(wxWindow* parent, Device& device)
{
    DeviceSettings settings;
    if (!ReadDataPathSettings(device, settings))
        return;
    LinkTestDialog dialog(parent, device.GetSerialNumber(), settings);
    dialog.ShowModal();
}
