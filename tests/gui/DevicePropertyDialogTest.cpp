// The configuration dialog against simulated converters reached over TCP on loopback: the
// real windows, run modally, with their message boxes and prompts answered by wxWidgets'
// testing hooks, and the simulator's own record of every request it received.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choicebk.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/eventfilter.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listbook.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "BatchProgressDialog.h"
#include "Device.h"
#include "DevicePropertyDialog.h"
#include "GuiTestSupport.h"
#include "IpConnectDialog.h"
#include "Language.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "ScreenCapture.h"
#include "ServerInfoDialog.h"
#include "Settings.h"
#include "VelmoraLib.h"
#include "VelmoraProcess.h"

namespace {

using Dialog = DevicePropertyDialog;

// The ID StartDevice gives its one simulated device, and the default of Open and Stored. The fault
// strings ("raw:77:22:28") and the expected texts ("00077", "Converter 77") spell it out, so a
// change here has to be made in those as well.
constexpr DeviceId kId = 77;
// What RunModal returns when the actions left the dialog open.
constexpr int kStillOpen = 4242;
// The window style handed to the dialogs these tests construct themselves, both the property
// dialog and the server dialog. Dialogs opened through the main window's Setup command do not pass
// through here.
constexpr long kDialogStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;

// Finds a control by its ID at any depth below `window` and returns it as its own class, so that a
// test can read or set it directly. The type is the caller's claim; wxStaticCast checks it in
// debug builds of wxWidgets.
template <class T>
T* Control(wxWindow* window, int id)
{
    wxWindow* found = window->FindWindow(id);
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return from the function
    // without a value and so fit only functions returning void.
    EXPECT_NE(found, nullptr) << "no control " << id;
    return wxStaticCast(found, T);
}

// Sends the command event a control sends when the user changes it.
void Notify(wxWindow* control, wxEventType type, int value = 0)
{
    // A missing control is reported and ends Notify alone; the test that called it goes on, since
    // an ASSERT leaves just the function it stands in.
    ASSERT_NE(control, nullptr);
    wxCommandEvent event(type, control->GetId());
    // The source is set as a real control would set it, so a handler can ask the event which
    // control it came from.
    event.SetEventObject(control);
    event.SetInt(value);
    // Handlers run inside this call, not later. When one opens a message box, the box is answered
    // before Notify returns, which is why clicks that lead to a question stand inside
    // wxTEST_DIALOG.
    control->ProcessWindowEvent(event);
}

// Presses a button by its event alone, without the mouse. Nothing here looks at whether the button
// is enabled or on the visible page, so tests of the enabled state have to ask IsEnabled
// themselves.
void Click(wxWindow* window, int id) { Notify(window->FindWindow(id), wxEVT_BUTTON); }

// SetValue changes the box without sending an event, so the handler would never learn of it; the
// notification afterwards completes what a user's click does. The value comes first because a
// handler may read the box instead of the event.
void Check(wxWindow* window, int id, bool checked)
{
    Control<wxCheckBox>(window, id)->SetValue(checked);
    Notify(window->FindWindow(id), wxEVT_CHECKBOX, checked);
}

// Sets the button and then tells the dialog, as in Check. wxWidgets clears the other buttons of
// the same group, so a test never unchecks one by hand.
void ChooseRadio(wxWindow* window, int id)
{
    Control<wxRadioButton>(window, id)->SetValue(true);
    Notify(window->FindWindow(id), wxEVT_RADIOBUTTON, 1);
}

// Picks an item by its index, counted from 0, and then sends the selection event that SetSelection
// leaves out. The index is often also the value the device gets: choosing data bits item 2 later
// reads back as "02".
void Choose(wxWindow* window, int id, int index)
{
    Control<wxComboBox>(window, id)->SetSelection(index);
    Notify(window->FindWindow(id), wxEVT_COMBOBOX, index);
}

// Replaces the whole text. ChangeValue, unlike SetValue, sends no text event, so handlers that
// react to typing stay quiet; a test of those has to use WriteText or Remove, as
// TextLimitsAndRanges does.
void Type(wxWindow* window, int id, const wxString& text) { Control<wxTextCtrl>(window, id)->ChangeValue(text); }

// The key is delivered straight to the dialog as a wxEVT_CHAR_HOOK, the event in which wxWidgets
// offers a key to a window before its ordinary handling. No window needs the focus for this.
void PressEscape(wxDialog* dialog)
{
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = WXK_ESCAPE;
    event.SetEventObject(dialog);
    dialog->ProcessWindowEvent(event);
}

// Shows `dialog` modally and runs `act` inside its loop, as a user would act on it.
int RunModal(wxDialog* dialog, const std::function<void()>& act)
{
    // ShowModal does not return until the dialog ends, so the work is queued beforehand and the
    // dialog's own event loop picks it up. Both captures are copies, which keeps them valid
    // however late the loop gets to them.
    dialog->CallAfter([dialog, act] {
        act();
        // An action such as a successful OK has already ended the dialog, and EndModal may be
        // called only while it is modal. Where it is still open, the special code ends it, and the
        // caller can tell "left open" from each way the dialog closes by itself.
        if (dialog->IsModal())
            dialog->EndModal(kStillOpen);
    });
    return dialog->ShowModal();
}

// The server dialog, filled in and accepted (its own checks are tested on their own).
ExpectDialog<ServerInfoDialog> AcceptServer(const wxString& host, const wxString& port,
                                            std::function<void(ServerInfoDialog*)> inspect = nullptr)
{
    // Everything is captured by value, as the returned expectation is used after this function has
    // ended.
    return ExpectDialog<ServerInfoDialog>([=](ServerInfoDialog* dialog) {
        // The inspection runs before the fields are filled, so it sees what the dialog offered:
        // empty fields for Add, the row's own texts for Edit.
        if (inspect)
            inspect(dialog);
        // The server is set through the dialog's interface and 0 is returned as its result, the
        // accepted outcome. The OK button is not pressed. A test that wants a cancelled server
        // dialog returns -1 from its own ExpectDialog instead.
        dialog->SetServer(host, port);
        return 0;
    });
}

// The question of a command that changes the device, with the device's model, name, ID
// and IP; answered with `answer`. No must be the default, so that Enter does not confirm.
class ExpectConfirmation : public wxExpectModalBase<wxMessageDialog, ExpectConfirmation>
{
public:
    // The expected text is the question, an empty line and the device's lines as DeviceLines
    // builds them. It is compared whole, so a change in the wording or order of any line fails the
    // tests that use it.
    ExpectConfirmation(const wxString& question, const wxString& device, int answer)
        : text(question + "\n\n" + device), answerId(answer)
    {
    }

protected:
    // wxWidgets' testing hook calls this in place of showing the box; the value returned is what
    // the dialog's ShowModal call receives as the answer.
    int OnInvoked(wxMessageDialog* box) const override
    {
        EXPECT_EQ(box->GetMessage().utf8_string(), text.utf8_string());
        // The caption is translated here, so one class serves both the English and the Chinese
        // windows. The question itself has to be handed in already translated.
        EXPECT_EQ(box->GetCaption(), Translate("Confirm"));
        // The mask picks out the buttons and the default and leaves other style bits, such as an
        // icon, out of the comparison.
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxYES_NO | wxNO_DEFAULT), wxYES_NO | wxNO_DEFAULT);
        return answerId;
    }
    // wxWidgets uses this text in its failure message when the expected box does not appear or
    // another one comes instead.
    wxString GetDefaultDescription() const override { return "confirmation \"" + text + "\""; }

private:
    wxString text;
    int answerId;
};

// The message of a commit that wrote everything and reset the device: success, then what
// came of waiting for the device after its restart: verified (over a route that varies with
// each simulator), or `afterRestart` when given.
class ExpectCommitted : public wxExpectModalBase<wxMessageDialog, ExpectCommitted>
{
public:
    // Just the pointer is kept, so the text must live until the box has been answered. String
    // literals do; VerifiesTheDeviceAfterItsRestart passes the c_str() of a local string that
    // outlives its RunModal call.
    explicit ExpectCommitted(const char* after = nullptr) : afterRestart(after) {}

protected:
    int OnInvoked(wxMessageDialog* box) const override
    {
        const std::string text = box->GetMessage().utf8_string();
        const std::string success = "Operation completed successfully!\n\nAfter the restart: ";
        // With a given text the whole message must match. Without one, only its beginning is
        // compared, up to and including "verified ", because the address that follows holds a port
        // that differs from run to run; rfind(prefix, 0) == 0 means "starts with".
        if (afterRestart)
            EXPECT_EQ(text, success + afterRestart);
        else
            EXPECT_EQ(text.rfind(success + "verified ", 0), 0u) << text;
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override { return "the message of a commit"; }

private:
    // Null stands for a device that came back and was found to hold what was written.
    const char* afterRestart;
};

// Builds the device's part of a confirmation in English. The ID is given as the dialog shows it,
// in five digits, such as "00077" for device 77.
wxString DeviceLines(const wxString& model, const wxString& name, const wxString& id, const wxString& ip)
{
    return "Model: " + model + "\nName: " + name + "\nID: " + id + "\nIP: " + ip;
}

// The English questions are also the keys of the translation tables: the Chinese test passes
// kFactoryQuestion through Translate to get the text it expects.
const char* const kResetQuestion = "Are you sure to reset current device?";
const char* const kFactoryQuestion = "Reset all settings to factory default?";

// Runs the event loop for `duration`, so that timers fire.
void RunEventsFor(std::chrono::milliseconds duration)
{
    // The steady clock, so that a change of the system time can neither cut the wait short nor
    // stretch it.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
    {
        // The argument makes a nested Yield return quietly instead of raising an assertion. That
        // matters here, as tests call this from inside modal loops and prompts that may themselves
        // be handling events.
        wxTheApp->Yield(true);
        // The pause keeps the loop from using a whole processor while it waits. A timer may
        // therefore fire some 10 ms late, so tests leave a margin: 1300 ms for one tick of 1000
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The common ground of the dialog tests: a main window as parent, simulated devices reached over
// TCP, and one property dialog at a time. A test starts devices, calls Open, and acts within
// RunModal; TakeLog, TakeRequests and Stored then tell what the window said, what the device was
// asked and what it holds. A test that runs several simulators destroys the dialog, sets `dialog`
// to null and stops the simulator between cases.
class DeviceDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before any device is started, since opening a main window starts the library
        // afresh and would drop the connections StartDevices makes.
        frame = OpenMainFrame("en_us");
        // Counts the tests of this process. Together with the process ID in the name it gives each
        // test a log of its own, even when several test processes share the temporary folder.
        static int serial = 0;
        requestLog =
            testing::TempDir() + "velmora-requests-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    }
    void TearDown() override
    {
        // The dialog goes before the frame, which is its parent. A test that already destroyed its
        // dialog has set the pointer to null, so it is not destroyed twice.
        if (dialog)
            dialog->Destroy();
        DestroyNow(frame);
        // The library's mode belongs to the whole process, not to a window; left on TCP it would
        // carry over into whichever test runs next.
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        std::remove(requestLog.c_str());
    }

    // Simulated converters, each on a TCP port of its own on loopback; `devices` as given to
    // --device. The library is switched to TCP and connected to every one of them.
    void StartDevices(const std::vector<std::string>& devices, const std::vector<std::string>& faults = {})
    {
        // TCP port 0 leaves the choice of a free port to the system, so tests running side by side
        // do not collide. The port actually taken is asked from the simulator with TcpPort.
        std::vector<std::string> arguments = {"--no-udp", "--tcp-port", "0", "--quiet", "--request-log", requestLog};
        for (const std::string& device : devices)
            arguments.insert(arguments.end(), {"--device", device});
        for (const std::string& fault : faults)
            arguments.insert(arguments.end(), {"--fault", fault});
        // No lab network is named, so the simulator is reached on loopback, unlike the tests that
        // search for devices.
        sim = lab.StartSimulator(nullptr, arguments);
        ASSERT_NE(sim, nullptr);
        // The IDs are collected anew each time, as a test may start one simulator after another
        // and Connect must address just the devices of the current one.
        deviceIds.clear();
        // stoul reads the leading digits and stops at the first other character, so both "77" and
        // "77:mode=udp,baud=12" give 77.
        for (const std::string& device : devices)
            deviceIds.push_back(static_cast<DeviceId>(std::stoul(device)));
        Connect();
    }
    // Opening a main window starts the library afresh: connect again after that.
    void Connect()
    {
        // The mode is chosen before the first connection, as these connections belong to TCP mode.
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        const uint8_t loopback[4] = {127, 0, 0, 1};
        // One connection for each device, because each listens on a port of its own. A failed
        // connection ends this function and is reported there, rather than showing up later as a
        // timeout.
        for (DeviceId id : deviceIds)
            ASSERT_EQ(VelmoraLib_Connect(loopback, sim->TcpPort(id)), VELMORALIB_OK);
    }
    void StartDevice(const std::string& keys, const std::vector<std::string>& faults = {})
    {
        // With no keys the argument is the bare ID, "77", and the simulator's own defaults apply;
        // with keys it becomes "77:name=Hall" and so on.
        StartDevices({std::to_string(kId) + (keys.empty() ? "" : ":" + keys)}, faults);
    }

    // The dialog as the main window makes it; false when loading failed.
    bool Open(DeviceId id = kId)
    {
        // A test may call Open several times to start from a fresh load. The earlier dialog is
        // given up here, together with whatever was typed in it.
        if (dialog)
            dialog->Destroy();
        // The device is handed to the dialog by reference, so it is kept in the fixture until the
        // test is over, longer than any dialog that might still refer to it. The unique_ptr keeps
        // its address fixed while the vector grows.
        ownedDevices.push_back(std::make_unique<Device>(id));
        dialog = new Dialog(frame, MainFrame::ID_DEVICE_DIALOG, "Device Info", wxDefaultPosition, wxSize(400, 300),
                            kDialogStyle);
        const bool loaded = dialog->LoadDeviceSettings(*ownedDevices.back());
        // Swallows the reads of the load, so that a test's next TakeRequests or TakeWrites reports
        // just what its own actions caused. It also brings requestsSeen up to date, which the
        // tests of a slow device use to count the load's requests.
        TakeRequests();
        return loaded;
    }

    // Reading the log empties it, so each call returns the lines added since the last one. Tests
    // call it once after Open to drop the lines of the load before comparing those of a command.
    std::vector<wxString> TakeLog()
    {
        std::vector<wxString> lines = SplitLines(frame->GetLogText()->GetValue());
        frame->GetLogText()->Clear();
        return lines;
    }

    // The requests received since the last call, as "op=3 attr=16 hex=02" (device ID left out).
    std::vector<std::string> TakeRequests()
    {
        // The file is read from its start each time, and the count of lines already returned
        // decides which are new. The simulator goes on writing to it meanwhile, so a request just
        // sent may show up only in the next call.
        std::ifstream log(requestLog);
        std::vector<std::string> lines;
        // Drops the first word, the device's ID. A line without a space stays whole: find then
        // returns npos, and adding 1 to that gives 0.
        for (std::string line; std::getline(log, line);)
            lines.push_back(line.substr(line.find(' ') + 1));
        // The smaller of the two counts keeps the start within the lines, even if the log holds
        // fewer than it did at the last call.
        std::vector<std::string> fresh(lines.begin() + std::min(lines.size(), requestsSeen), lines.end());
        requestsSeen = lines.size();
        return fresh;
    }
    // The attributes written (operation 3) since the last call; waits for a reset, which
    // has no answer, to reach the log when `untilReset` is set.
    std::vector<int> TakeWrites(bool untilReset = false)
    {
        std::vector<int> writes;
        // Bounds the wait for a reset at three seconds. When it runs out, the writes seen so far
        // are returned, and the comparison in the test shows what is missing instead of the test
        // hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;)
        {
            // The writes are gathered over several passes, as TakeRequests returns each request
            // only once. From "op=3 attr=16 hex=02" this takes 16: the number starts five
            // characters after "attr=" is found, and stoi stops at the space.
            for (const std::string& request : TakeRequests())
                if (request.rfind("op=3 ", 0) == 0)
                    writes.push_back(std::stoi(request.substr(request.find("attr=") + 5)));
            // Attribute 1 is the reset, the last write of a commit, so its arrival means the
            // sequence is complete. Without `untilReset` a single pass is enough, as a write that
            // was answered has already been logged.
            if (!untilReset || (!writes.empty() && writes.back() == 1) || std::chrono::steady_clock::now() > deadline)
                return writes;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The value last written to `attribute`, in hex, from the simulator's state.
    std::string Stored(int attribute, DeviceId id = kId) const
    {
        // Asks for the state line that starts with this ID and attribute and gets what follows
        // "hex=". It is what the device holds, which can differ from what it answers: a "raw"
        // fault changes the answers and leaves this alone.
        return sim->State("id=" + std::to_string(id) + " attr=" + std::to_string(attribute) + " hex=");
    }

    NetLab lab;
    // The simulator started last, or null before the first one. It is replaced by each
    // StartDevices call, so a test stops the old one before it starts another.
    NetLab::Simulator* sim = nullptr;
    MainFrame* frame = nullptr;
    // The dialog opened last. Destroying it goes together with setting this to null, since Open
    // and TearDown destroy whatever it still points to.
    Dialog* dialog = nullptr;
    std::vector<std::unique_ptr<Device>> ownedDevices;
    std::vector<DeviceId> deviceIds;
    std::string requestLog;
    // How many lines of the request log have been handed out. Only TakeRequests moves it, directly
    // or by way of Open and TakeWrites.
    size_t requestsSeen = 0;
};

// The whole log of a load without trouble. Lines start with "* " for a plain message and "[ERROR]
// " for a failure, and tests compare the complete list, so an extra line fails them too.
const std::vector<wxString> kLoadLog = {"* Getting device parameters.", "* Updating controls...", "* Done."};

}  // namespace

TEST_F(DeviceDialogTest, LoadShowsEachWorkingModeOnItsPageAndButton)
{
    // Modes 0 to 2 share the TCP page and differ in the radio button. Modes 3 and 4 have pages of
    // their own; the TCP page behind them falls back to the auto button, which is why both the
    // listen port and the server list count as enabled there.
    const struct
    {
        const char* mode;
        int radio;
        int socketPage;
        bool listenPort;
        bool serverList;
    } cases[] = {
        {"0", Dialog::ID_TCP_SERVER, 0, true, false}, {"1", Dialog::ID_TCP_CLIENT, 0, false, true},
        {"2", Dialog::ID_TCP_AUTO, 0, true, true},    {"3", Dialog::ID_TCP_AUTO, 1, true, true},
        {"4", Dialog::ID_TCP_AUTO, 2, true, true},
    };
    std::vector<std::string> arguments;
    // Device IDs are the row's index plus 1, so one simulator serves all the cases and Open picks
    // the mode by ID.
    for (size_t i = 0; i < std::size(cases); ++i)
        arguments.push_back(std::to_string(i + 1) + ":mode=" + cases[i].mode);
    StartDevices(arguments);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].mode);
        ASSERT_TRUE(Open(static_cast<DeviceId>(i + 1)));
        EXPECT_EQ(TakeLog(), kLoadLog);
        // Compares each of the three buttons with the expected one, which also proves that the
        // other two are off.
        for (int radio : {Dialog::ID_TCP_AUTO, Dialog::ID_TCP_SERVER, Dialog::ID_TCP_CLIENT})
            EXPECT_EQ(Control<wxRadioButton>(dialog, radio)->GetValue(), radio == cases[i].radio) << radio;
        EXPECT_EQ(Control<wxChoicebook>(dialog, Dialog::ID_SOCKETS_BOOK)->GetSelection(), cases[i].socketPage);
        EXPECT_EQ(dialog->GetPageBook()->GetSelection(), Dialog::PAGE_STATUS);
        // Read straight after Open, without the UpdateWindowUI call other tests make: the states
        // must be right as soon as the dialog is filled.
        EXPECT_EQ(dialog->FindWindow(Dialog::ID_LISTEN_PORT)->IsEnabled(), cases[i].listenPort);
        for (int id : {Dialog::ID_SERVER_LIST, Dialog::ID_ADD_SERVER, Dialog::ID_EDIT_SERVER, Dialog::ID_REMOVE_SERVER,
                       Dialog::ID_CLEAR_SERVERS})
            EXPECT_EQ(dialog->FindWindow(id)->IsEnabled(), cases[i].serverList) << id;
    }
}

TEST_F(DeviceDialogTest, LoadFillsEveryPage)
{
    // Most values differ from the defaults seen in other tests, so a field that was filled from a
    // default instead of the device stands out. The MAC address is given in lower case and is
    // expected in capitals.
    StartDevice("name=Pump room,model=VS-300,ip=10.1.2.3,mask=255.255.0.0,gateway=10.1.0.1,dns=10.1.0.2,"
                "mac=02-56-4d-0a-0b-0c,dhcp=0,baud=12,port=5020,connections=3,password=secret,firmware=207,"
                "uptime=3725");
    ASSERT_TRUE(Open());
    EXPECT_EQ(TakeLog(), kLoadLog);

    // The Status page's values have no IDs; they are told from their captions by their blue colour
    // and taken in the order in which the page created them.
    std::vector<wxString> status;
    wxWindow* statusPage = dialog->FindWindow(Dialog::ID_STATUS_PAGE);
    for (wxWindow* child : statusPage->GetChildren().front()->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetForegroundColour() == *wxBLUE)
            status.push_back(text->GetLabel());
    ASSERT_EQ(status.size(), 7u);
    EXPECT_EQ(status[0], "Pump room");
    EXPECT_EQ(status[1], "VS-300");
    EXPECT_EQ(status[2], "00077");
    EXPECT_EQ(status[3], "2.07");
    // An uptime of 3725 seconds is 1 hour, 2 minutes and 5 seconds. The seconds are left out of
    // the comparison because the simulated clock runs on between its start and the read.
    EXPECT_TRUE(status[4].StartsWith("01:02:")) << status[4];
    // The device counts 37 bytes sent and 53 received a second.
    EXPECT_LT(wxAtol(status[5]), wxAtol(status[6]));
    // A lower bound, 137825 bytes after 3725 seconds, as the counter also goes on growing.
    EXPECT_GE(wxAtol(status[5]), 37 * 3725);

    // The device's connections, its last one on top.
    Device device(kId);
    // Read a second time with a Device of the test's own, so the list is compared with what the
    // device itself reports instead of with fixed texts.
    const ConnectionTexts connections = device.GetConnections();
    ASSERT_EQ(connections.addresses.size(), 3u);
    auto* connectionList = Control<wxListCtrl>(dialog, Dialog::ID_CONNECTION_LIST);
    ASSERT_EQ(connectionList->GetItemCount(), 3);
    // Device order and row order run against each other: with three connections, row 0 shows entry
    // 2 and row 2 shows entry 0.
    for (int row = 0; row < 3; ++row)
    {
        EXPECT_EQ(connectionList->GetItemText(row, 0), connections.addresses[2 - row]);
        EXPECT_EQ(connectionList->GetItemText(row, 1), connections.ports[2 - row]);
    }

    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_MAC_ADDRESS)->GetValue(), "02-56-4D-0A-0B-0C");
    EXPECT_EQ(Control<wxComboBox>(dialog, Dialog::ID_DHCP)->GetValue(), "Disabled");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_IP_ADDRESS)->GetValue(), "10.1.2.3");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_NET_MASK)->GetValue(), "255.255.0.0");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_GATEWAY)->GetValue(), "10.1.0.1");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_DNS)->GetValue(), "10.1.0.2");
    // The baud rate was given as list index 12, and the box must show the text of that item. The
    // other four were not given and show the simulator's defaults.
    const std::pair<int, const char*> serial[] = {{Dialog::ID_BAUD_RATE, "115200"},
                                                  {Dialog::ID_DATA_BITS, "8"},
                                                  {Dialog::ID_STOP_BITS, "1"},
                                                  {Dialog::ID_PARITY, "none"},
                                                  {Dialog::ID_FLOW_CONTROL, "none"}};
    for (const auto& [id, text] : serial)
        EXPECT_EQ(Control<wxComboBox>(dialog, id)->GetValue(), text) << id;
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_LISTEN_PORT)->GetValue(), "5020");

    // The server rows in the device's order.
    auto* servers = Control<wxListCtrl>(dialog, Dialog::ID_SERVER_LIST);
    ASSERT_EQ(servers->GetItemCount(), 2);
    EXPECT_EQ(servers->GetItemText(0, 0), "192.168.1.2");
    EXPECT_EQ(servers->GetItemText(0, 1), "4001");
    EXPECT_EQ(servers->GetItemText(1, 0), "logger.example.com");
    EXPECT_EQ(servers->GetItemText(1, 1), "9000");

    // The pages of the other working modes are filled as well, so that a person who switches to
    // one starts from the device's own settings for it.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_UDP_LOCAL_PORT)->GetValue(), "4001");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_UDP_REMOTE_IP)->GetValue(), "192.168.1.2");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_UDP_REMOTE_PORT)->GetValue(), "4002");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_MULTICAST_IP)->GetValue(), "239.0.0.1");

    // A protected device: the status says so, but nothing of its password is shown.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_DEVICE_NAME)->GetValue(), "Pump room");
    // Item 1 is "protected". The box beside it starts unchecked, and the two password fields stay
    // empty and disabled until somebody asks to change the password.
    EXPECT_EQ(Control<wxComboBox>(dialog, Dialog::ID_PASSWORD_STATUS)->GetSelection(), 1);
    EXPECT_FALSE(Control<wxCheckBox>(dialog, Dialog::ID_MODIFY_PASSWORD)->GetValue());
    for (int id : {Dialog::ID_NEW_PASSWORD, Dialog::ID_CONFIRM_PASSWORD})
    {
        EXPECT_EQ(Control<wxTextCtrl>(dialog, id)->GetValue(), "");
        EXPECT_FALSE(dialog->FindWindow(id)->IsEnabled());
    }
    EXPECT_EQ(Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_INTERVAL)->GetValue(), 50);
    EXPECT_EQ(Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_LENGTH)->GetValue(), 1024);
}

TEST_F(DeviceDialogTest, LoadLeavesAValueOutsideItsListUnselected)
{
    // A baud-rate index of 40 and a parity of 9: no item is the device's value.
    StartDevice("mode=udp", {"raw:77:22:28", "raw:77:25:09"});
    // Loading succeeds in spite of the two values: they are reported as errors in the log, but the
    // dialog opens and the remaining settings can be edited.
    ASSERT_TRUE(Open());
    EXPECT_EQ(TakeLog(), (std::vector<wxString>{
                             "* Getting device parameters.",
                             "[ERROR] The device reports baud rate 40, which is not in the list: nothing is selected.",
                             "[ERROR] The device reports parity 9, which is not in the list: nothing is selected.",
                             "* Updating controls...", "* Done."}));
    // Both the index and the text are checked, so that neither a first item chosen by default nor
    // a stray number shown in the box would pass.
    for (int id : {Dialog::ID_BAUD_RATE, Dialog::ID_PARITY})
    {
        EXPECT_EQ(Control<wxComboBox>(dialog, id)->GetSelection(), wxNOT_FOUND) << id;
        EXPECT_EQ(Control<wxComboBox>(dialog, id)->GetValue(), "") << id;
    }
    EXPECT_EQ(Control<wxComboBox>(dialog, Dialog::ID_DATA_BITS)->GetValue(), "8");

    // Left alone, neither is written; the data bits the user picks are, and nothing else.
    const int result = RunModal(dialog, [this] {
        Choose(dialog, Dialog::ID_DATA_BITS, 2);
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted());
    });
    EXPECT_EQ(result, 0);
    // Each said once, though the write is planned more than once.
    EXPECT_EQ(TakeLog(), (std::vector<wxString>{"* Validating changes...",
                                                "* Validation has been completed, committing changes...",
                                                "* No baud rate selected: the device keeps its own.",
                                                "* No parity selected: the device keeps its own.",
                                                "* Settings committed successfully!", "* Resetting device..."}));
    // Attribute 23, the data bits, and then the reset. The two boxes without a selection
    // contribute no write, where an index of -1 must not reach the device.
    EXPECT_EQ(TakeWrites(true), (std::vector<int>{23, 1}));
    EXPECT_EQ(Stored(23), "02");
    // The fault altered only what the device answers, so the simulator's state still has the real
    // index 6, and it shows that nothing was written over it.
    EXPECT_EQ(Stored(22), "06") << "the device keeps its own baud rate";
    EXPECT_EQ(Stored(25), "00") << "and its own parity";
}

TEST_F(DeviceDialogTest, LoadKeepsWhatNoControlCanShow)
{
    // A name longer than the field's 15 characters, one that is not UTF-8, and a frame-split
    // length of 2000 (the control stops at 1024): shown whole or said, and an untouched OK
    // writes nothing at all: nothing can be lost on the way back.
    auto hex = [](const std::string& bytes) {
        // The loop variable is unsigned on purpose: a signed char would turn the byte E9 into a
        // negative number, and the format would give "ffffffe9" instead of "e9".
        std::string text;
        for (unsigned char byte : bytes)
            text += wxString::Format("%02x", byte).ToStdString();
        return text;
    };
    // A null `shown` means that no exact text is expected: how bytes that are not UTF-8 appear is
    // left open, as long as the field is not empty.
    const struct
    {
        std::string name;  // the device's bytes
        const char* shown;
    } cases[] = {
        {"A name much longer than fifteen", "A name much longer than fifteen"},
        {"caf\xE9", nullptr},
    };
    // The width of the dialog of a device that needs no note.
    StartDevice("mode=tcp-server");
    ASSERT_TRUE(Open());
    // Measured from an ordinary device first, so that the comparison below does not depend on the
    // fonts or theme of the machine.
    const int plainWidth = dialog->GetSize().GetWidth();
    dialog->Destroy();
    dialog = nullptr;
    sim->Stop();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The two zeros are the NUL that ends a name on the device.
        const std::string nameHex = hex(c.name) + "00";
        // Attribute 29 holds the split interval and then the length, two bytes each. Both are 07d0
        // here, which is 2000: within the interval's range up to 65535, but above the length's
        // 1024.
        StartDevice("mode=tcp-server", {"raw:77:6:" + nameHex, "raw:77:29:07d007d0"});
        ASSERT_TRUE(Open());
        if (c.shown)
        {
            EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_DEVICE_NAME)->GetValue(), c.shown);
        }
        EXPECT_FALSE(Control<wxTextCtrl>(dialog, Dialog::ID_DEVICE_NAME)->GetValue().empty());
        bool saidBeside = false;
        // The note has no ID, so it is looked for among the labels two levels below the page: the
        // children of the page and their children.
        for (wxWindow* child : dialog->GetPageBook()->GetPage(Dialog::PAGE_DEVICE)->GetChildren())
            for (wxWindow* inner : child->GetChildren())
                if (auto* label = dynamic_cast<wxStaticText*>(inner))
                    saidBeside = saidBeside || label->GetLabel().Contains("2000");
        EXPECT_TRUE(saidBeside) << "the length the control cannot show is said beside it";
        EXPECT_EQ(dialog->GetSize().GetWidth(), plainWidth) << "the note does not widen the dialog";
        // OK with nothing to write tells the person so and then closes with 0, the same result as
        // a commit, but without a reset.
        const int result = RunModal(
            dialog, [this] { wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectMessage("Nothing to write")); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(TakeWrites(), std::vector<int>{}) << "no write and no reset";
        dialog->Destroy();
        dialog = nullptr;
        sim->Stop();
    }
}

// A name that holds a NUL ("AB", NUL, "CD") shows as far as the NUL. OK leaves it as the
// device holds it, rather than writing "AB" in its place; a name typed there is written.
TEST_F(DeviceDialogTest, LoadedNameCutAtANulIsWrittenOnlyWhenChanged)
{
    // The same device is opened twice, once left alone and once renamed, so that the two outcomes
    // stand side by side.
    for (const bool rename : {false, true})
    {
        SCOPED_TRACE(rename ? "renamed" : "left as read");
        // The bytes are "A", "B", NUL, "C", "D". The simulator really holds "Hall" and answers
        // these bytes for every read of the name, which lets Stored tell whether a write reached
        // it.
        StartDevice("mode=tcp-server,name=Hall", {"raw:77:6:4142004344"});
        ASSERT_TRUE(Open());
        EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_DEVICE_NAME)->GetValue(), "AB");
        // Left as read, the name differs from nothing: nothing is due. Renamed, the part after
        // the NUL is lost, which the person is asked about first.
        const int result = RunModal(dialog, [this, rename] {
            if (rename)
            {
                Type(dialog, Dialog::ID_DEVICE_NAME, "Store");
                wxTEST_DIALOG(Click(dialog, Dialog::ID_OK),
                              ExpectMessage("The device's name goes on after a NUL character, which this dialog does "
                                            "not show. Writing the name loses that part.\n\nWrite anyway?",
                                            "Confirm", wxID_YES),
                              // Every read answers the same bytes: the new name is not found after the restart.
                              ExpectCommitted("not as written: name is AB, not Store"));
            }
            else
                wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectMessage("Nothing to write"));
        });
        EXPECT_EQ(result, 0);
        // When the name is left as read no reset ever comes, so this waits out the full three
        // seconds. That also gives a late, unwanted write time to appear.
        const std::vector<int> writes = TakeWrites(true);
        EXPECT_EQ(std::count(writes.begin(), writes.end(), 6), rename ? 1 : 0);
        EXPECT_EQ(writes.empty(), !rename) << "left as read, nothing is written and the device is not reset";
        // "53746f726500" is "Store" with its closing NUL; "48616c6c00" is "Hall", the name the
        // device was started with.
        EXPECT_EQ(Stored(6), rename ? "53746f726500" : "48616c6c00");
        dialog->Destroy();
        dialog = nullptr;
        sim->Stop();
    }
}

// Each page enables its controls at idle time, as its own selections decide.
TEST_F(DeviceDialogTest, ControlStatesFollowTheSelections)
{
    StartDevice("mode=tcp-auto,password=secret");
    ASSERT_TRUE(Open());
    // The columns follow four rules. The addresses need DHCP off; the listen port is off for a TCP
    // client alone, the server list for a TCP server alone; the modify box needs password status
    // 1; and the password fields need both that status and a checked modify box.
    const struct
    {
        int dhcp;
        int radio;
        int passwordStatus;
        bool modify;
        bool addresses, listenPort, serverList, modifyBox, passwordFields;
    } cases[] = {
        {0, Dialog::ID_TCP_AUTO, 0, false, true, true, true, false, false},
        {1, Dialog::ID_TCP_AUTO, 0, false, false, true, true, false, false},
        {0, Dialog::ID_TCP_SERVER, 0, false, true, true, false, false, false},
        {0, Dialog::ID_TCP_CLIENT, 0, false, true, false, true, false, false},
        {1, Dialog::ID_TCP_SERVER, 0, false, false, true, false, false, false},
        {0, Dialog::ID_TCP_CLIENT, 1, false, true, false, true, true, false},
        {0, Dialog::ID_TCP_AUTO, 0, true, true, true, true, false, false},
        {0, Dialog::ID_TCP_AUTO, 1, true, true, true, true, true, true},
        {1, Dialog::ID_TCP_AUTO, 0, true, false, true, true, false, false},
        {1, Dialog::ID_TCP_CLIENT, 1, true, false, false, true, true, true},
        {1, Dialog::ID_TCP_SERVER, 1, false, false, true, false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.dhcp << " " << c.radio << " " << c.passwordStatus << " " << c.modify);
        // All four selections are set for each row, so no row depends on what the one before it
        // left. Check works on the modify box even while it is disabled, which is how the rows
        // with status 0 and a checked box come about.
        Choose(dialog, Dialog::ID_DHCP, c.dhcp);
        ChooseRadio(dialog, c.radio);
        Choose(dialog, Dialog::ID_PASSWORD_STATUS, c.passwordStatus);
        Check(dialog, Dialog::ID_MODIFY_PASSWORD, c.modify);
        // What idle time does in a dialog on screen.
        dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        for (int id : {Dialog::ID_IP_ADDRESS, Dialog::ID_NET_MASK, Dialog::ID_GATEWAY, Dialog::ID_DNS})
            EXPECT_EQ(dialog->FindWindow(id)->IsEnabled(), c.addresses) << id;
        EXPECT_TRUE(dialog->FindWindow(Dialog::ID_MAC_ADDRESS)->IsEnabled());
        EXPECT_EQ(dialog->FindWindow(Dialog::ID_LISTEN_PORT)->IsEnabled(), c.listenPort);
        for (int id : {Dialog::ID_SERVER_LIST, Dialog::ID_ADD_SERVER, Dialog::ID_EDIT_SERVER, Dialog::ID_REMOVE_SERVER,
                       Dialog::ID_CLEAR_SERVERS})
            EXPECT_EQ(dialog->FindWindow(id)->IsEnabled(), c.serverList) << id;
        EXPECT_EQ(dialog->FindWindow(Dialog::ID_MODIFY_PASSWORD)->IsEnabled(), c.modifyBox);
        EXPECT_EQ(dialog->FindWindow(Dialog::ID_NEW_PASSWORD)->IsEnabled(), c.passwordFields);
        EXPECT_EQ(dialog->FindWindow(Dialog::ID_CONFIRM_PASSWORD)->IsEnabled(), c.passwordFields);
    }
    // A disabled field keeps its text.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_IP_ADDRESS)->GetValue(), "192.168.1.10");
}

// Whether a shown label anywhere in `window` reads `text` (wrapped over lines or not).
bool ShowsLabel(wxWindow* window, const wxString& text)
{
    // Goes through the children depth first and stops at the first match. The window passed in is
    // not examined itself.
    for (wxWindow* child : window->GetChildren())
    {
        auto* label = dynamic_cast<wxStaticText*>(child);
        wxString shown = label ? label->GetLabel() : wxString();
        // Wrapping a label puts line breaks into its text, so they are turned back into spaces
        // before the comparison.
        shown.Replace("\n", " ");
        // Visibility counts for the label alone, not for the windows around it; a hint that exists
        // but is hidden does not match.
        if ((label && label->IsShown() && shown == text) || ShowsLabel(child, text))
            return true;
    }
    return false;
}

TEST_F(DeviceDialogTest, TextLimitsAndRanges)
{
    StartDevice("");
    ASSERT_TRUE(Open());
    // The hints appear as a reaction to typing, so the checks run inside the dialog's own loop.
    // The result is not used, as nothing here closes the dialog.
    RunModal(dialog, [this] {
        const struct
        {
            int id;
            size_t limit;
            const char* said;  // beside the field once it is full
        } limits[] = {
            {Dialog::ID_DEVICE_NAME, 15, "The name may have at most 15 characters, without control characters."},
            {Dialog::ID_NEW_PASSWORD, 12, "Password length should between 1-12 characters!"},
            {Dialog::ID_CONFIRM_PASSWORD, 12, "Password length should between 1-12 characters!"},
        };
        for (const auto& [id, limit, said] : limits)
        {
            auto* field = Control<wxTextCtrl>(dialog, id);
            // The password fields start disabled, and their limits are tested without going
            // through the selections that would enable them.
            field->Enable();
            field->Clear();
            // Typed one character at a time, because the limit and its hint react to each
            // insertion. For the name, the fifteenth "x" still fits without a word.
            for (size_t typed = 0; typed < limit; ++typed)
                field->WriteText("x");
            EXPECT_FALSE(ShowsLabel(dialog, said)) << id << ": nothing to say before the limit";
            // One character too many: it must be dropped, leaving the length at the limit, and the
            // hint must come at once rather than at OK.
            field->WriteText("y");
            EXPECT_EQ(field->GetValue().length(), limit) << id;
            EXPECT_TRUE(ShowsLabel(dialog, said)) << id << ": the person learns at once";
            field->Remove(0, 1);
            EXPECT_FALSE(ShowsLabel(dialog, said)) << id << ": gone once the text changes";
        }
        auto* interval = Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_INTERVAL);
        // The ranges keep both numbers within the two bytes each has on the device. A length of 0
        // is shut out, whereas an interval of 0 is allowed.
        EXPECT_EQ(interval->GetMin(), 0);
        EXPECT_EQ(interval->GetMax(), 65535);
        auto* length = Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_LENGTH);
        EXPECT_EQ(length->GetMin(), 1);
        EXPECT_EQ(length->GetMax(), 1024);
    });
}

TEST_F(DeviceDialogTest, RefusedFieldIsShownAndNothingIsWritten)
{
    StartDevice("mode=tcp-server");
    ASSERT_TRUE(Open());
    // Each row spoils one field of an otherwise valid dialog and names the page on which that
    // field lives, the message of the box and, for one case, a further line in the log.
    const struct
    {
        int field;
        const char* text;
        int page;
        const char* message;
        const char* logged = nullptr;  // the log's line beside the box, if any
    } cases[] = {
        {Dialog::ID_MAC_ADDRESS, "00:11:22:33:44:55", Dialog::PAGE_NETWORK, "Mac address format error!"},
        {Dialog::ID_NET_MASK, "0.0.0.0", Dialog::PAGE_NETWORK, "Net mask format error!",
         "[ERROR] The first byte of IP address should not be 0."},
        {Dialog::ID_DNS, "10.0.0.300", Dialog::PAGE_NETWORK, "DNS format error!"},
        // Addresses no device holds as its own, and a network with no room for a gateway.
        {Dialog::ID_IP_ADDRESS, "127.0.0.5", Dialog::PAGE_NETWORK,
         "The IP address must not be a loopback (127.x.x.x), multicast (224-239.x.x.x) or reserved (240-255.x.x.x) "
         "address."},
        {Dialog::ID_IP_ADDRESS, "239.1.1.1", Dialog::PAGE_NETWORK,
         "The IP address must not be a loopback (127.x.x.x), multicast (224-239.x.x.x) or reserved (240-255.x.x.x) "
         "address."},
        {Dialog::ID_NET_MASK, "255.255.255.255", Dialog::PAGE_NETWORK,
         "The net mask 255.255.255.255 leaves no address beside the device's own, not even for a gateway."},
        // The accessor would keep only the low 16 bits of this: 4464.
        {Dialog::ID_LISTEN_PORT, "70000", Dialog::PAGE_SOCKETS, "Port should be between 1-65535"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A fresh dialog for every case, so that a field spoiled earlier cannot be the one that is
        // refused now. Loading adds log lines, which is why the log is emptied afterwards.
        ASSERT_TRUE(Open());
        TakeLog();
        const int result = RunModal(dialog, [&] {
            const wxString before = Control<wxTextCtrl>(dialog, c.field)->GetValue();
            Type(dialog, c.field, c.text);
            wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectMessage(c.message));
            // The dialog opens on the Status page, so reaching the field's page shows that the
            // refusal itself turned to it.
            EXPECT_EQ(dialog->GetPageBook()->GetSelection(), c.page);
            auto* field = Control<wxTextCtrl>(dialog, c.field);
            // The refused field has the focus and its whole text selected, from 0 to its length,
            // so the person can type the correction straight over it.
            EXPECT_EQ(wxWindow::FindFocus(), field);
            long from = -1, to = -1;
            field->GetSelection(&from, &to);
            EXPECT_EQ(from, 0);
            EXPECT_EQ(to, static_cast<long>(strlen(c.text)));
            Type(dialog, c.field, before);
        });
        EXPECT_EQ(result, kStillOpen);
        // The line saying that validation has been completed must be absent: the refusal comes
        // before anything is committed.
        std::vector<wxString> log = {"* Validating changes..."};
        if (c.logged)
            log.emplace_back(c.logged);
        EXPECT_EQ(TakeLog(), log);
        EXPECT_TRUE(TakeRequests().empty()) << "nothing sent, not even the password status";
    }
}

TEST_F(DeviceDialogTest, CommitWritesWhatChangedWithWhatTheModeNeedsAndResets)
{
    // Only what differs goes out: a new working mode takes the settings its page uses along;
    // settings of an unchanged mode go only when changed.
    const std::vector<int> tail = {6, 29, 1};
    // Every case renames the device and changes the frame split, so each sequence ends with 6
    // (name), 29 (split) and 1 (reset). `middle` holds what the working mode adds ahead of these:
    // 16 is the mode, 17 the listen port, 18 the server list, 19 the UDP and 20 the multicast
    // settings.
    const struct
    {
        const char* name;
        const char* keys;
        std::function<void(Dialog*)> edit;
        std::vector<int> middle;  // before the name
        std::string mode;         // the working mode the device holds, hex
        int socketAttribute = 0;  // and what the mode's page wrote there
        std::string socketValue = "";
    } cases[] = {
        {"tcp client unchanged", "mode=tcp-client", nullptr, {}, "01"},
        {"tcp server with its listen port, not the server list",
         "mode=tcp-client",
         [](Dialog* d) { ChooseRadio(d, Dialog::ID_TCP_SERVER); },
         {16, 17},
         "00"},
        {"tcp auto", "mode=tcp-server", [](Dialog* d) { ChooseRadio(d, Dialog::ID_TCP_AUTO); }, {16, 17, 18}, "02"},
        // The page decides, whatever radio button the TCP page still shows.
        {"udp page over a tcp server",
         "mode=tcp-server",
         [](Dialog* d) { Control<wxChoicebook>(d, Dialog::ID_SOCKETS_BOOK)->SetSelection(1); },
         {16, 19},
         "03"},
        {"multicast page over a tcp client",
         "mode=tcp-client",
         [](Dialog* d) {
             Control<wxChoicebook>(d, Dialog::ID_SOCKETS_BOOK)->SetSelection(2);
             Type(d, Dialog::ID_MULTICAST_IP, "224.0.1.7");
         },
         {16, 20},
         "04"},
        {"udp settings of the same mode",
         "mode=udp",
         [](Dialog* d) {
             Type(d, Dialog::ID_UDP_LOCAL_PORT, "5001");
             Type(d, Dialog::ID_UDP_REMOTE_PORT, "5002");
             Type(d, Dialog::ID_UDP_REMOTE_IP, "10.0.0.9");
         },
         {19},
         "03",
         19,
         "1389138a0a000009"},
        {"multicast settings of the same mode",
         "mode=multicast",
         [](Dialog* d) {
             Type(d, Dialog::ID_MULTICAST_LOCAL_PORT, "6001");
             Type(d, Dialog::ID_MULTICAST_REMOTE_PORT, "6002");
             Type(d, Dialog::ID_MULTICAST_IP, "224.0.1.0");
         },
         {20},
         "04",
         20,
         "17711772e0000100"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartDevice(c.keys);
        ASSERT_TRUE(Open());
        TakeLog();
        const int result = RunModal(dialog, [&] {
            // A null edit leaves the mode alone. That case shows the least a commit can send here,
            // the common tail by itself.
            if (c.edit)
                c.edit(dialog);
            Type(dialog, Dialog::ID_DEVICE_NAME, "Renamed");
            Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_INTERVAL)->SetValue(300);
            Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_LENGTH)->SetValue(512);
            wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted());
        });
        EXPECT_EQ(result, 0);
        // The order is compared too, not just the set: the mode, then its settings, then the rest,
        // with the reset at the very end.
        std::vector<int> expected = c.middle;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(TakeWrites(true), expected);
        EXPECT_EQ(Stored(16), c.mode);
        if (c.socketAttribute)
        {
            // For the UDP case, 1389 is 5001, 138a is 5002 and 0a000009 is 10.0.0.9. For
            // multicast, 1771 is 6001, 1772 is 6002 and e0000100 is 224.0.1.0.
            EXPECT_EQ(Stored(c.socketAttribute), c.socketValue) << "local port, remote port, address";
        }
        EXPECT_EQ(Stored(6), "52656e616d656400");
        // 300 is 012c and 512 is 0200, each as two bytes.
        EXPECT_EQ(Stored(29), "012c0200") << "interval, then length, both big-endian";
        const std::vector<wxString> log = TakeLog();
        // Just the first two and last two lines are fixed, so further lines may stand between
        // them.
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[0], "* Validating changes...");
        EXPECT_EQ(log[1], "* Validation has been completed, committing changes...");
        EXPECT_EQ(log[log.size() - 2], "* Settings committed successfully!");
        EXPECT_EQ(log.back(), "* Resetting device...");
        dialog->Destroy();
        dialog = nullptr;
        sim->Stop();
    }
}

TEST_F(DeviceDialogTest, CommitWithDhcpSkipsTheAddresses)
{
    StartDevice("dhcp=1,mode=udp");
    ASSERT_TRUE(Open());
    // The address fields are not checked either, nor written.
    const int result = RunModal(dialog, [this] {
        // An empty address is what the check of this field would refuse if it ran, and it also
        // differs from the loaded one, so it would be due for writing if DHCP were off.
        Type(dialog, Dialog::ID_IP_ADDRESS, "");
        Type(dialog, Dialog::ID_DEVICE_NAME, "Renamed");
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted());
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TakeWrites(true), (std::vector<int>{6, 1}));
}

TEST_F(DeviceDialogTest, CommitThatFailsIsReportedAndKeepsTheEdits)
{
    // The device takes the baud rate and goes silent at the name, which it does not keep:
    // the box says what was written and what was not, the edits stay, and OK can be pressed
    // again once the device is back.
    StartDevice("", {"silent:77:set-6"});
    // The fault sits at the write of attribute 6 alone: reads are answered, so the load succeeds
    // and the trouble starts in the middle of the commit.
    ASSERT_TRUE(Open());
    TakeLog();
    const int result = RunModal(dialog, [this] {
        Choose(dialog, Dialog::ID_BAUD_RATE, 12);
        Type(dialog, Dialog::ID_DEVICE_NAME, "Edited");
        // With the baud rate already on the device and the name not, the message has to name both.
        // It also says that there was no reset, as the device goes on with its old baud rate until
        // one comes.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK),
                      ExpectMessage("Command Timeout, device offline?\n\nWritten: baudrate\nNot written: name\n"
                                    "The device was not reset; the settings written take effect at its next reset."));
        EXPECT_TRUE(dialog->IsModal()) << "the dialog stays open";
        EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_DEVICE_NAME)->GetValue(), "Edited");
    });
    EXPECT_EQ(result, kStillOpen);
    // The write of the name is in the log although it was never answered: the simulator records
    // requests as they arrive.
    EXPECT_EQ(TakeWrites(), (std::vector<int>{22, 6}));
    // A reset has no answer to wait for, so one sent by mistake could reach the log a little
    // later; this gives it the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{}) << "nothing after the failed write, no reset";
    const std::vector<wxString> log = TakeLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "[ERROR] Set device parameter error.");
}

TEST_F(DeviceDialogTest, ADeviceFailingAtAWriteIsReportedSettingBySetting)
{
    // The baud rate and the name change; the device fails one of the two writes. An answer
    // lost on the way back is read back at once: carried out, it counts as written.
    const std::string notReset = "The device was not reset; the settings written take effect at its next reset.";
    // Four ways to fail, set by the fault: an answer lost after the setting was carried out, or a
    // refusal with status 2, each at the first write (22) or at the last (6). `closes` tells
    // whether the commit still counts as complete.
    const struct
    {
        const char* fault;
        std::string message;
        bool closes;
        std::vector<int> writes;
    } cases[] = {
        {"lost-answer:77:set-6", "", true, {22, 6, 1}},  // empty: written, reset and verified
        {"lost-answer:77:set-22",
         "Command Timeout, device offline?\n\nWritten: baudrate\nNot written: name\n" + notReset,
         false,
         {22}},
        {"status:77:set-22:2", "Command Execute Failed!", false, {22}},
        {"status:77:set-6:2",
         "Command Execute Failed!\n\nWritten: baudrate\nNot written: name\n" + notReset,
         false,
         {22, 6}},
    };
    // When the answer to the last write is lost and the read-back finds the value, nothing is left
    // to do and the commit goes on to the reset. When it happens at the first, the value counts as
    // written but the name is no longer attempted. A refusal at the first write leaves nothing
    // written, so the message has no lists.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        StartDevice("", {c.fault});
        ASSERT_TRUE(Open());
        TakeRequests();
        const int result = RunModal(dialog, [&] {
            Choose(dialog, Dialog::ID_BAUD_RATE, 12);
            Type(dialog, Dialog::ID_DEVICE_NAME, "Edited");
            if (c.message.empty())
            {
                wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted());
            }
            else
            {
                wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectMessage(c.message));
            }
        });
        EXPECT_EQ(result, c.closes ? 0 : kStillOpen);
        // The wait for a reset is asked for only where one is due; elsewhere it would spend three
        // seconds on each case.
        EXPECT_EQ(TakeWrites(c.closes), c.writes);
        ASSERT_NE(dialog->GetLastWrite(), nullptr);
        // The report stays available after the dialog has ended, until the dialog itself is
        // destroyed. The main window can thus learn what became of the write.
        EXPECT_EQ(dialog->GetLastWrite()->reset, c.closes);
        dialog->Destroy();
        dialog = nullptr;
        sim->Stop();
    }
}

// After OK the device is waited for while it restarts, under a progress that keeps
// painting, and read back: a device that comes back late over a new connection is verified
// there; one that acknowledged the baud rate and did not keep it is named with what it holds.
TEST_F(DeviceDialogTest, VerifiesTheDeviceAfterItsRestart)
{
    // The first device drops its connection at the reset and returns late, the second answers at
    // once but has lost the new value. The second case is why a write that was acknowledged is
    // still read back.
    const struct
    {
        const char* name;
        std::vector<std::string> faults;
        std::string after;  // "PORT" stands for the device's port
        bool verified;
        int holdsBaudRate;
    } cases[] = {
        {"back late, its connection dropped",
         {"reboot:77:800", "reset-drops:77"},
         "verified at 127.0.0.1:PORT",
         true,
         12},
        {"acknowledged, not kept", {"not-kept:77:22"}, "not as written: baudrate is 9600, not 115200", false, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartDevice("", c.faults);
        ASSERT_TRUE(Open());
        std::string after = c.after;
        // The port is known only after the simulator has started, so the placeholder is filled in
        // here. The other text has no placeholder and stays as it is.
        if (const size_t port = after.find("PORT"); port != std::string::npos)
            after.replace(port, 4, std::to_string(sim->TcpPort(kId)));
        int waitingPaints = 0;
        // Called for the paints of the progress window with the message it shows; comparing gives
        // 1 or 0, so only paints during the wait are counted. A progress that is shown but frozen
        // would stay near zero.
        ProgressPaints watch([&waitingPaints](BatchProgressDialog&, const wxString& message) {
            waitingPaints += message == "Waiting for the device to come back after its restart...";
        });
        const int result = RunModal(dialog, [&] {
            Choose(dialog, Dialog::ID_BAUD_RATE, 12);
            wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted(after.c_str()));
        });
        EXPECT_EQ(result, 0);
        // Only the restarting device keeps the dialog waiting long enough for several paints, so
        // the other case is not held to a number.
        if (c.faults.front().rfind("reboot", 0) == 0)
        {
            EXPECT_GE(waitingPaints, 3) << "no progress painted while the device restarted";
        }
        // The pointer leads into the dialog, so it is used before the dialog is destroyed below.
        const WriteReport* report = dialog->GetLastWrite();
        ASSERT_NE(report, nullptr);
        // Checked for presence before its value: an empty `verified` would mean that no verdict
        // was reached, which is different from a device found not to hold what was written.
        ASSERT_TRUE(report->verified.has_value());
        EXPECT_EQ(*report->verified, c.verified);
        ASSERT_TRUE(report->holds);
        // Index 12 is the 115200 that was chosen; 6 is the 9600 the second device fell back to.
        // The report gives the value read after the restart, not the one that was sent.
        EXPECT_EQ(report->holds->baudRate, c.holdsBaudRate) << "what the device holds after its restart";
        dialog->Destroy();
        dialog = nullptr;
        sim->Stop();
    }
}

TEST_F(DeviceDialogTest, ADeviceChangedSinceItWasLoadedIsNotWrittenAndCanBeReloaded)
{
    StartDevice("");
    ASSERT_TRUE(Open());
    // Another person sets the baud rate while the dialog is open.
    Device(kId).SetBaudRate(3);
    // The write of the other person is taken out of the log here, so that the checks below count
    // the dialog's writes alone.
    TakeRequests();
    int result = RunModal(dialog, [this] {
        Choose(dialog, Dialog::ID_BAUD_RATE, 12);
        // Before writing, the dialog compares the device with what it had loaded and finds the
        // baud rate changed from outside. Yes reloads within the same click, so the chosen index
        // 12 has given way to the device's 3 when the click returns.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK),
                      ExpectMessage("The device's settings changed since they were read: baudrate\n\nReload the "
                                    "settings from the device?",
                                    "Confirm", wxID_YES));
        EXPECT_EQ(Control<wxComboBox>(dialog, Dialog::ID_BAUD_RATE)->GetSelection(), 3) << "reloaded";
    });
    EXPECT_EQ(result, kStillOpen);
    EXPECT_EQ(TakeWrites(), std::vector<int>{}) << "nothing written over the other change";
    // After the reload the controls and the device agree again, so a second OK finds nothing due.
    // This shows that the reload also renewed the values a change is measured against.
    result =
        RunModal(dialog, [this] { wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectMessage("Nothing to write")); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TakeWrites(), std::vector<int>{});
    EXPECT_EQ(Stored(22), "03");
}

TEST_F(DeviceDialogTest, CancelAndEscapeWriteNothing)
{
    StartDevice("");
    ASSERT_TRUE(Open());
    EXPECT_EQ(dialog->GetDefaultItem(), nullptr) << "Enter in a field would press it";
    // Enter in a field moves on and writes nothing, whatever was typed.
    const int afterEnter = RunModal(dialog, [&] {
        Type(dialog, Dialog::ID_DEVICE_NAME, "Changed");
        for (int field : {Dialog::ID_DEVICE_NAME, Dialog::ID_IP_ADDRESS, Dialog::ID_SPLIT_LENGTH})
        {
            wxKeyEvent enter(wxEVT_CHAR_HOOK);
            enter.m_keyCode = WXK_RETURN;
            // The key goes to the field itself, as it would for a person typing there, and can
            // travel up to the dialog's handlers from it.
            enter.SetEventObject(dialog->FindWindow(field));
            dialog->FindWindow(field)->ProcessWindowEvent(enter);
            ProcessPendingEvents();
        }
    });
    // The dialog was still open after three Enters, so none of them acted as OK or as Cancel.
    EXPECT_EQ(afterEnter, kStillOpen);
    EXPECT_TRUE(TakeRequests().empty());
    // Three ways out that must behave the same: the button, the key and the window's own close
    // box. Each gets a new dialog with a changed name, so there is something that could be written
    // by mistake.
    const std::pair<const char*, std::function<void(Dialog*)>> ways[] = {
        {"Cancel", [](Dialog* d) { Click(d, Dialog::ID_CANCEL); }},
        {"Escape", [](Dialog* d) { PressEscape(d); }},
        {"title-bar close", [](Dialog* d) { d->Close(); }},
    };
    for (const auto& [name, close] : ways)
    {
        ASSERT_TRUE(Open());
        const int result = RunModal(dialog, [&] {
            Type(dialog, Dialog::ID_DEVICE_NAME, "Changed");
            close(dialog);
        });
        // Two checks because there are two ways to be wrong: 0 would claim a commit, and
        // kStillOpen would mean that the dialog ignored the request to close.
        EXPECT_NE(result, 0) << name;
        EXPECT_NE(result, kStillOpen) << name;
        EXPECT_TRUE(TakeRequests().empty()) << name;
    }
}

TEST_F(DeviceDialogTest, PasswordIsAskedOnceAndNeverLogged)
{
    StartDevice("password=Secret-42");
    ASSERT_TRUE(Open());
    TakeLog();
    // Thirteen characters: the length message and a fresh prompt; then a wrong password of
    // twelve, which is sent: "Password error!", and nothing written. Protection is known
    // from the load: only the verification goes out.
    int result = RunModal(dialog, [this] {
        Choose(dialog, Dialog::ID_BAUD_RATE, 12);
        // The boxes are answered in the order listed. The first password is refused for its length
        // before it is sent, and the person is asked again; the second has a permitted length, so
        // the device judges it.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), AnswerPassword("abcdefghijklm"),
                      ExpectMessage("Password length should between 1-12 characters!"), AnswerPassword("abcdefghijkl"),
                      ExpectMessage("Password error!"));
    });
    EXPECT_EQ(result, kStillOpen);
    std::vector<std::string> requests = TakeRequests();
    // The hex text is "abcdefghijkl" with its closing NUL. It is the only request, which proves
    // that the password of thirteen characters never left the program and that no write followed
    // the refusal.
    EXPECT_EQ(requests, std::vector<std::string>{"op=1 attr=0 hex=6162636465666768696a6b6c00"});

    // A cancelled prompt stops there too.
    result = RunModal(dialog, [this] { wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), AnswerPassword(nullptr)); });
    EXPECT_EQ(result, kStillOpen);
    EXPECT_EQ(TakeWrites(), std::vector<int>{});

    // The dialog is shown for the third time. The chosen baud rate survived both failed attempts,
    // and only the password has to be given again.
    result = RunModal(dialog, [this] {
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), AnswerPassword("Secret-42"), ExpectCommitted());
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TakeWrites(true), (std::vector<int>{22, 1})) << "the baud rate alone, then the reset";
    const std::vector<wxString> log = TakeLog();
    // The log mentions that the password was accepted, but no line may hold the password itself,
    // neither the right one nor the wrong one tried earlier.
    EXPECT_NE(std::find(log.begin(), log.end(), "* Password verified successfully!"), log.end());
    for (const wxString& line : log)
        EXPECT_FALSE(line.Contains("Secret-42") || line.Contains("abcdefghijkl")) << line;
}

TEST_F(DeviceDialogTest, NewPasswordMustBeTypedTwice)
{
    StartDevice("");
    ASSERT_TRUE(Open());
    const int result = RunModal(dialog, [this] {
        // Protection is turned on first: the password fields count only with status 1 and the
        // modify box checked.
        Choose(dialog, Dialog::ID_PASSWORD_STATUS, 1);
        Check(dialog, Dialog::ID_MODIFY_PASSWORD, true);
        Type(dialog, Dialog::ID_NEW_PASSWORD, "first");
        Type(dialog, Dialog::ID_CONFIRM_PASSWORD, "First");
        // The two differ only in the case of one letter, so the comparison has to be an exact one.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectMessage("Two password field not match!"));
        EXPECT_EQ(dialog->GetPageBook()->GetSelection(), Dialog::PAGE_DEVICE);
        EXPECT_EQ(wxWindow::FindFocus(), dialog->FindWindow(Dialog::ID_NEW_PASSWORD));
        Type(dialog, Dialog::ID_CONFIRM_PASSWORD, "first");
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted());
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TakeWrites(true), (std::vector<int>{9, 8, 1})) << "the new password before protection";
    // "first" with its closing NUL, in the spelling that both fields agreed on in the end.
    EXPECT_EQ(Stored(9), "666972737400");
    EXPECT_EQ(Stored(8), "01");
}

TEST_F(DeviceDialogTest, FactoryDefaultAndResetAskFirstAndAlwaysClose)
{
    // `sent` lists the writes in order: 1 is the reset, 2 the factory default, which is followed
    // by a reset when it succeeds. `end` is the dialog's result, through which the caller can tell
    // the three outcomes apart.
    const struct
    {
        std::vector<std::string> faults;
        int button;
        const char* question;
        std::vector<int> sent;
        int end;
        std::vector<wxString> log;
    } cases[] = {
        {{}, Dialog::ID_RESET_DEVICE, kResetQuestion, {1}, Dialog::END_RESET, {"* Resetting device..."}},
        {{},
         Dialog::ID_FACTORY_DEFAULT,
         kFactoryQuestion,
         {2, 1},
         Dialog::END_FACTORY_DEFAULT,
         {"* Return to default and reset device."}},
        {{"status:77:2:2"},
         Dialog::ID_FACTORY_DEFAULT,
         kFactoryQuestion,
         {2},
         Dialog::END_COMMAND_FAILED,
         {"* Return to default and reset device.", "[ERROR] Command Execute Failed!",
          "[ERROR] Failed to set device to factory default."}},
    };
    // The values as they were loaded. The name typed below must not appear in the question, since
    // the device does not know it yet.
    const wxString device = DeviceLines("VS-300", "Pump room", "00077", "10.1.2.3");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.question << " " << c.faults.size());
        StartDevice("name=Pump room,model=VS-300,ip=10.1.2.3", c.faults);
        ASSERT_TRUE(Open());
        TakeLog();
        int result = RunModal(dialog, [&] {
            // A name typed but not written is not the device's name.
            Type(dialog, Dialog::ID_DEVICE_NAME, "Unsaved");
            wxTEST_DIALOG(Click(dialog, c.button), ExpectConfirmation(c.question, device, wxID_NO));
        });
        // Answering No leaves the dialog open with nothing sent, and the same dialog is then used
        // again for the Yes.
        EXPECT_EQ(result, kStillOpen);
        EXPECT_EQ(TakeWrites(), std::vector<int>{});
        result = RunModal(
            dialog, [&] { wxTEST_DIALOG(Click(dialog, c.button), ExpectConfirmation(c.question, device, wxID_YES)); });
        EXPECT_EQ(result, c.end) << "closes even when the device failed, and says which";
        EXPECT_EQ(TakeWrites(c.sent.back() == 1), c.sent) << "no reset after a failed factory default";
        // The log was last emptied before the No, so an exact match also shows that a declined
        // question leaves no line behind.
        EXPECT_EQ(TakeLog(), c.log);
        dialog->Destroy();
        dialog = nullptr;
        sim->Stop();
    }
}

TEST_F(DeviceDialogTest, FactoryDefaultConfirmationInChinese)
{
    // The window is reopened in Chinese before the devices are started, because the connections
    // have to be made after the main window is opened. TearDown then closes the new frame in place
    // of the first.
    DestroyNow(frame);
    frame = OpenMainFrame("zh_tw");
    StartDevice("name=Pump room,model=VS-300,ip=10.1.2.3");
    ASSERT_TRUE(Open());
    const int result = RunModal(dialog, [this] {
        // Question and captions are translated, with full-width colons, while the name, model, ID
        // and address stay as the device gave them. The answer is No, so nothing is sent.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_FACTORY_DEFAULT),
                      ExpectConfirmation(Translate(kFactoryQuestion),
                                         wxString::FromUTF8("型號：VS-300\n名稱：Pump room\nID：00077\nIP：10.1.2.3"),
                                         wxID_NO));
    });
    EXPECT_EQ(result, kStillOpen);
    EXPECT_EQ(TakeWrites(), std::vector<int>{});
}

// A device may report a name or model of any length, or with a line break in it: the dialog
// keeps the size it has for any device, with OK and Cancel in reach, shows such a text on one
// line cut short, and has the whole text in the tooltip; the confirmations cut it short too.
TEST_F(DeviceDialogTest, LongDeviceTextsStayWithinTheDialog)
{
    std::string longName;
    while (longName.size() < 1000)
        longName += "Long name ";
    // The phrase has ten characters, so the loop already ends at exactly 1000; the cut keeps that
    // length if the phrase is ever changed.
    longName.resize(1000);
    std::string longModel;  // 999 bytes without a place to break the line
    for (int i = 0; i < 333; ++i)
        longModel += "型";
    StartDevices({"1", "2:name=" + longName + ",model=" + longModel, "3:name=Line one\nLine two"});
    ASSERT_TRUE(Open(1));
    // The first device has ordinary texts, and the size of its dialog is the measure for the other
    // two.
    const wxSize usual = dialog->GetSize();
    // A cut text is 47 characters and an ellipsis. The model's characters take three bytes each in
    // UTF-8, so its cut falls at 47 * 3 = 141 bytes; any other number would split a character.
    const wxString shortName = wxString::FromUTF8(longName.substr(0, 47)) + wxString::FromUTF8("…");
    const wxString shortModel = wxString::FromUTF8(longModel.substr(0, 47 * 3)) + wxString::FromUTF8("…");
    // In a confirmation the line break in the third device's name becomes a "?", so that the name
    // cannot pose as a further line of the question. Its model fits and has no tooltip.
    const struct
    {
        DeviceId id;
        wxString name;
        wxString nameTip;
        wxString modelTip;
        wxString confirmedName;
        wxString confirmedModel;
    } cases[] = {
        {2, wxString::FromUTF8(longName), wxString::FromUTF8(longName), wxString::FromUTF8(longModel), shortName,
         shortModel},
        {3, "Line one\nLine two", "Line one\nLine two", "", "Line one?Line two", "VS-100"},
    };
    const wxRect display = wxGetClientDisplayRect();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(Open(c.id));
        const int result = RunModal(dialog, [&] {
            // Positions on the screen mean something only once the window is really there, so the
            // geometry is not looked at before that.
            WaitUntil([this] { return dialog->IsShownOnScreen(); });
            EXPECT_EQ(dialog->GetSize(), usual);
            const wxRect shown = dialog->GetScreenRect();
            // Both the whole dialog within the screen and its two closing buttons within the
            // dialog are required: a dialog grown by a long name could push the buttons out of
            // reach.
            EXPECT_TRUE(display.Contains(shown))
                << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
            for (int id : {Dialog::ID_OK, Dialog::ID_CANCEL})
                EXPECT_TRUE(shown.Contains(dialog->FindWindow(id)->GetScreenRect())) << id;

            std::vector<wxStaticText*> values;
            wxWindow* statusPage = dialog->FindWindow(Dialog::ID_STATUS_PAGE);
            for (wxWindow* child : statusPage->GetChildren().front()->GetChildren())
                if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetForegroundColour() == *wxBLUE)
                    values.push_back(text);
            // Ends the lambda alone when it fails; RunModal still closes the dialog afterwards.
            ASSERT_EQ(values.size(), 7u);
            const wxRect page = statusPage->GetScreenRect();
            for (wxStaticText* value : values)
                EXPECT_TRUE(page.Contains(value->GetScreenRect())) << value->GetLabelText();
            EXPECT_EQ(values[0]->GetToolTipText(), c.nameTip);
            EXPECT_EQ(values[1]->GetToolTipText(), c.modelTip);
            EXPECT_EQ(values[2]->GetToolTipText(), "") << "a text that fits needs no tooltip";
            EXPECT_FALSE(values[0]->GetLabelText().Contains("\n"));
            // The Device page's field holds the whole name, so that it goes back unchanged.
            EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_DEVICE_NAME)->GetValue().utf8_string(),
                      c.name.utf8_string());

            // The question is answered with No, so that this device's dialog can be checked
            // without resetting the simulator shared by the three.
            wxTEST_DIALOG(
                Click(dialog, Dialog::ID_RESET_DEVICE),
                ExpectConfirmation(kResetQuestion,
                                   DeviceLines(c.confirmedModel, c.confirmedName, wxString::Format("%05u", c.id),
                                               Control<wxTextCtrl>(dialog, Dialog::ID_IP_ADDRESS)->GetValue()),
                                   wxID_NO));
        });
        EXPECT_EQ(result, kStillOpen);
    }
}

TEST_F(DeviceDialogTest, WrongPasswordSendsNoReset)
{
    StartDevice("password=right");
    ASSERT_TRUE(Open());
    const int result = RunModal(dialog, [this] {
        // No confirmation is expected in this list: the password is asked for first, and after a
        // wrong one the question about the reset does not come at all.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_RESET_DEVICE), AnswerPassword("wrong"),
                      ExpectMessage("Password error!"));
    });
    EXPECT_EQ(result, kStillOpen);
    EXPECT_EQ(TakeWrites(), std::vector<int>{});
}

TEST_F(DeviceDialogTest, ServerListEditing)
{
    StartDevice("mode=tcp-client");
    ASSERT_TRUE(Open());
    TakeLog();
    auto* list = Control<wxListCtrl>(dialog, Dialog::ID_SERVER_LIST);
    // Each row as "host:port", so that order and content can be compared in one go.
    auto rows = [list] {
        std::vector<wxString> texts;
        for (long row = 0; row < list->GetItemCount(); ++row)
            texts.push_back(list->GetItemText(row, 0) + ":" + list->GetItemText(row, 1));
        return texts;
    };
    // Clears every row before selecting the given ones, as the list allows several at a time and
    // would keep earlier selections. An empty list of rows leaves nothing selected.
    auto selectOnly = [list](std::initializer_list<long> selected) {
        for (long row = 0; row < list->GetItemCount(); ++row)
            list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (long row : selected)
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    };
    const int result = RunModal(dialog, [&] {
        // The simulator starts with two servers, so six more fill the list to its limit of eight.
        // Each time the dialog must open with an empty host, not with the one entered before.
        for (int i = 3; i <= 8; ++i)
            wxTEST_DIALOG(Click(dialog, Dialog::ID_ADD_SERVER),
                          AcceptServer(wxString::Format("host %d", i), wxString::Format("%d", 1000 + i),
                                       [](ServerInfoDialog* d) { EXPECT_EQ(d->GetHostText()->GetValue(), ""); }));
        ASSERT_EQ(list->GetItemCount(), 8);
        // At eight rows the click leads to a message instead of the server dialog, and the list
        // stays as it is.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_ADD_SERVER), ExpectMessage("Server list is full!"));
        EXPECT_EQ(list->GetItemCount(), 8);

        // Remove and Edit act on the topmost selected row.
        selectOnly({1, 3});
        Click(dialog, Dialog::ID_REMOVE_SERVER);
        EXPECT_EQ(TakeLog(), std::vector<wxString>{"* Item deleted."});
        // Row 1, logger.example.com, is gone and "host 3" has moved up into its place. Row 3, also
        // selected, was left alone.
        EXPECT_EQ(rows()[1], "host 3:1003");
        wxTEST_DIALOG(Click(dialog, Dialog::ID_ADD_SERVER), AcceptServer("last", "7"));
        selectOnly({2, 4});
        // After the removal, row 2 is "host 4", the upper one of the two selected. The inspection
        // confirms that the dialog opened with this row's own texts.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_EDIT_SERVER), AcceptServer("edited", "8080", [](ServerInfoDialog* d) {
                          EXPECT_EQ(d->GetHostText()->GetValue(), "host 4");
                          EXPECT_EQ(d->GetPortText()->GetValue(), "1004");
                      }));
        // A double click edits; cancelling keeps the row.
        selectOnly({0});
        // The event carries no row, so the edit goes by the selection, which was set to row 0 just
        // before.
        wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, Dialog::ID_SERVER_LIST);
        activated.SetEventObject(list);
        wxTEST_DIALOG(list->ProcessWindowEvent(activated), ExpectDialog<ServerInfoDialog>([](ServerInfoDialog* d) {
                          EXPECT_EQ(d->GetHostText()->GetValue(), "192.168.1.2");
                          d->GetHostText()->ChangeValue("dropped");
                          return -1;
                      }));
        EXPECT_EQ(rows(), (std::vector<wxString>{"192.168.1.2:4001", "host 3:1003", "edited:8080", "host 5:1005",
                                                 "host 6:1006", "host 7:1007", "host 8:1008", "last:7"}));
        selectOnly({});
        // With nothing selected, each of the two buttons leaves a line in the log and opens no
        // dialog; an unexpected dialog would have no answer prepared here.
        Click(dialog, Dialog::ID_EDIT_SERVER);
        Click(dialog, Dialog::ID_REMOVE_SERVER);
        EXPECT_EQ(TakeLog(), (std::vector<wxString>{"* Nothing selected.", "* Nothing selected."}));
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted());
    });
    EXPECT_EQ(result, 0);
    // Waits for the reset to be logged, so that the write of the list is certainly complete before
    // the stored value is read. The attribute numbers themselves are not of interest here.
    TakeWrites(true);
    // Eight rows written, in the list's order: "edited" third, with its port.
    const std::string stored = Stored(18);
    // The value starts with the number of rows in two bytes, 0008.
    EXPECT_EQ(stored.substr(0, 4), "0008");
    EXPECT_NE(stored.find("6564697465640000"), std::string::npos);
    // "686f73742033" is "host 3" and "656469746564" is "edited"; the first has to come before the
    // second, as it does in the list.
    EXPECT_LT(stored.find("686f73742033"), stored.find("6564697465640000"));
}

TEST_F(DeviceDialogTest, ClearedServerListIsWrittenEmpty)
{
    StartDevice("mode=tcp-client");
    ASSERT_TRUE(Open());
    const int result = RunModal(dialog, [this] {
        // Clearing asks no question, and like every other edit it touches only the control until
        // OK is pressed.
        Click(dialog, Dialog::ID_CLEAR_SERVERS);
        EXPECT_EQ(Control<wxListCtrl>(dialog, Dialog::ID_SERVER_LIST)->GetItemCount(), 0);
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted());
    });
    EXPECT_EQ(result, 0);
    TakeWrites(true);
    EXPECT_EQ(Stored(18), "");
}

TEST_F(DeviceDialogTest, ServerDialogChecksItsFields)
{
    // The rows mark the line between a host name and an address. A text with spaces passes as a
    // name, while four numbers with dots have to be a proper address: no leading zero, no part
    // above 255, no 0 in front. A port may have a leading zero, but no sign, space or letter.
    const struct
    {
        const char* host;
        const char* port;
        const char* message;  // null: accepted
        bool portSelected;
    } cases[] = {
        {"", "80", "Please input URL or IP adress.", false},
        {"host", "0", "Port should be between 1-65535", true},
        {"host", "-5", "Port number format error!", true},
        {"host", "80a", "Port number format error!", true},
        {"host", "", "Port number format error!", true},
        {"a host with spaces", "65535", nullptr, false},
        {"h", " +80", "Port number format error!", true},
        {"h", "080", nullptr, false},
        {"10.020.1.8", "80", "IP address format error!", false},
        {"256.0.0.1", "80", "IP address format error!", false},
        {"0.1.2.3", "80", "IP address format error!", false},
        {"::1", "80", "The converters speak IPv4 only: an IPv6 address cannot be used.", false},
        {"[2001:db8::1]", "80", "The converters speak IPv4 only: an IPv6 address cannot be used.", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.host << "/" << c.port);
        // Lives on the stack for one case each, so nothing has to be destroyed by hand.
        ServerInfoDialog server(frame, Dialog::ID_SERVER_DIALOG, "Server Information", wxDefaultPosition,
                                wxSize(400, 300), kDialogStyle);
        // Known values from before, which must come back unchanged when the input is refused.
        server.SetServer("before", "1");
        const int result = RunModal(&server, [&] {
            server.GetHostText()->ChangeValue(c.host);
            server.GetPortText()->ChangeValue(c.port);
            // An accepted pair opens no box, so it is clicked without an expectation; one would
            // fail for want of a dialog.
            if (!c.message)
            {
                Click(&server, ServerInfoDialog::ID_OK_BUTTON);
                return;
            }
            wxTEST_DIALOG(Click(&server, ServerInfoDialog::ID_OK_BUTTON), ExpectMessage(c.message));
            if (c.portSelected)
            {
                EXPECT_EQ(wxWindow::FindFocus(), server.GetPortText());
                long from = -1, to = -1;
                server.GetPortText()->GetSelection(&from, &to);
                // The whole port must be selected for overtyping. For an empty port both ends are
                // equal and the difference is 0, which matches its length.
                EXPECT_EQ(to - from, static_cast<long>(strlen(c.port)));
            }
        });
        EXPECT_EQ(result, c.message ? kStillOpen : 0);
        // What the dialog gives out changes with an accepted OK and not with the typing. The port
        // "080" is handed back as typed, not turned into 80.
        EXPECT_EQ(server.GetServerHost(), c.message ? "before" : c.host);
        EXPECT_EQ(server.GetServerPort(), c.message ? "1" : c.port);
    }
    ServerInfoDialog server(frame, Dialog::ID_SERVER_DIALOG, "Server Information", wxDefaultPosition, wxSize(400, 300),
                            kDialogStyle);
    // Here Enter may press OK, in contrast to the property dialog, which has no default button:
    // accepting a server writes nothing to a device.
    EXPECT_EQ(server.GetDefaultItem(), server.FindWindow(ServerInfoDialog::ID_OK_BUTTON));
    server.SetServer("kept", "10");
    EXPECT_EQ(RunModal(&server,
                       [&] {
                           // Far more is typed than fits. Five characters are enough for the
                           // highest port, 65535.
                           for (auto [field, limit] :
                                {std::make_pair(server.GetHostText(), 126u), std::make_pair(server.GetPortText(), 5u)})
                           {
                               field->Clear();
                               for (int typed = 0; typed < 200; ++typed)
                                   field->WriteText("7");
                               EXPECT_EQ(field->GetValue().length(), limit);
                           }
                           PressEscape(&server);
                       }),
              -1);
    // Escape came after the fields had been overwritten with sevens, and the server set before is
    // still the one given out.
    EXPECT_EQ(server.GetServerHost(), "kept");
}

TEST_F(DeviceDialogTest, AutoRefreshStopsWhenTheDeviceGoesSilent)
{
    StartDevice("");
    ASSERT_TRUE(Open());
    TakeLog();
    // Refresh reads the status page once: six values (the serial number is the ID) and the
    // connections.
    Click(dialog, Dialog::ID_REFRESH);
    EXPECT_EQ(TakeRequests().size(), 7u);
    EXPECT_FALSE(dialog->GetStatusTimer().IsRunning());
    Check(dialog, Dialog::ID_AUTO_REFRESH, true);
    EXPECT_TRUE(dialog->GetStatusTimer().IsRunning());
    // In milliseconds: one refresh a second.
    EXPECT_EQ(dialog->GetStatusTimer().GetInterval(), 1000);
    // Long enough for one tick and the answers to its requests, but short of a second tick.
    RunEventsFor(std::chrono::milliseconds(1300));
    EXPECT_GE(TakeRequests().size(), 7u) << "one tick refreshed the status page";
    EXPECT_TRUE(TakeLog().empty());

    ASSERT_TRUE(sim->Stop());
    auto* box = Control<wxCheckBox>(dialog, Dialog::ID_AUTO_REFRESH);
    // A silent device is noticed only when a request runs into its timeout, so several seconds are
    // allowed. The loop ends as soon as the box clears itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (box->GetValue() && std::chrono::steady_clock::now() < deadline)
        RunEventsFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(box->GetValue());
    EXPECT_FALSE(dialog->GetStatusTimer().IsRunning());
    const std::vector<wxString> log = TakeLog();
    // One line with the reason and one for the refresh as a whole. A single failure is reported
    // once, not again for each value of the page.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].StartsWith("[ERROR] ")) << log[0];
    EXPECT_EQ(log[1], "[ERROR] Refresh status page error.");
    // Longer than the timer's interval, so a timer still running would have produced another pair
    // of errors by now.
    RunEventsFor(std::chrono::milliseconds(1200));
    EXPECT_TRUE(TakeLog().empty()) << "stopped for good";
    // Checking the box again starts it again; clearing it stops it.
    Check(dialog, Dialog::ID_AUTO_REFRESH, true);
    EXPECT_TRUE(dialog->GetStatusTimer().IsRunning());
    Check(dialog, Dialog::ID_AUTO_REFRESH, false);
    EXPECT_FALSE(dialog->GetStatusTimer().IsRunning());
}

TEST_F(DeviceDialogTest, AutoRefreshWaitsWhileAPromptIsOpen)
{
    StartDevice("password=right");
    ASSERT_TRUE(Open());
    TakeLog();
    const int result = RunModal(dialog, [this] {
        Check(dialog, Dialog::ID_AUTO_REFRESH, true);
        // Two seconds inside the prompt: the timer ticks, but no refresh interleaves.
        auto waitInPrompt = [this] {
            // More than two intervals of the timer pass inside the prompt. The one request in the
            // log is the reset command's own question about protection, sent before the prompt
            // opened.
            RunEventsFor(std::chrono::milliseconds(2200));
            EXPECT_EQ(TakeRequests(), std::vector<std::string>{"op=2 attr=8 hex="});
        };
        wxTEST_DIALOG(Click(dialog, Dialog::ID_RESET_DEVICE), AnswerPassword("right", waitInPrompt),
                      ExpectConfirmation(kResetQuestion, DeviceLines("VS-100", "Converter 77", "00077", "192.168.1.10"),
                                         wxID_NO));
        // The timer was never stopped, it was only held back, so there is nothing to start again
        // after the command.
        EXPECT_TRUE(dialog->GetStatusTimer().IsRunning()) << "ticks resume after the command";
    });
    EXPECT_EQ(result, kStillOpen);
    const std::vector<wxString> log = TakeLog();
    // An exact match: a refresh that had got in between and failed would have left an error here.
    EXPECT_EQ(log, std::vector<wxString>{"* Password verified successfully!"});
}

// The texts a person reads in a window: labels, page titles, column headings and choice
// items; not what the user types or what the device reports.
void CollectLabels(wxWindow* window, std::vector<wxString>& labels)
{
    // Each window is taken by the first kind that fits, and its children are visited in any case,
    // so a book gives its page titles and then everything on its pages. Text fields match no
    // branch; what they hold comes from the user or the device.
    if (auto* list = dynamic_cast<wxListCtrl*>(window))
    {
        for (int column = 0; column < list->GetColumnCount(); ++column)
        {
            wxListItem heading;
            heading.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(column, heading);
            labels.push_back(heading.GetText());
        }
    }
    else if (auto* book = dynamic_cast<wxBookCtrlBase*>(window))
    {
        for (size_t page = 0; page < book->GetPageCount(); ++page)
            labels.push_back(book->GetPageText(page));
    }
    else if (auto* choice = dynamic_cast<wxComboBox*>(window))
    {
        for (unsigned int item = 0; item < choice->GetCount(); ++item)
            labels.push_back(choice->GetString(item));
    }
    else if (auto* text = dynamic_cast<wxStaticText*>(window))
    {
        // The Status page's values, in blue, are the device's own.
        if (text->GetForegroundColour() != wxColour(0, 0, 255))
            labels.push_back(text->GetLabel());
    }
    else if (dynamic_cast<wxButton*>(window) || dynamic_cast<wxCheckBox*>(window) ||
             dynamic_cast<wxRadioButton*>(window) || dynamic_cast<wxStaticBox*>(window))
    {
        labels.push_back(window->GetLabel());
    }
    for (wxWindow* child : window->GetChildren())
        CollectLabels(child, labels);
}

// A text still in English in a Chinese window has no row in the translation tables.
TEST_F(DeviceDialogTest, LoadShowsNoEnglishLabelInAChineseWindow)
{
    // Names and numbers that read the same in every language.
    const std::set<wxString> sameInEveryLanguage = {"Xon / Xoff", "DHCP", "DNS"};
    // As in the other Chinese test, the window comes first and the devices after it.
    DestroyNow(frame);
    frame = OpenMainFrame("zh_cn");
    StartDevice("mode=tcp-client");
    ASSERT_TRUE(Open());
    // Never shown: its labels exist as soon as it has been constructed, which is all the
    // collection needs.
    ServerInfoDialog server(frame, Dialog::ID_SERVER_DIALOG, Translate("Server Information"), wxDefaultPosition,
                            wxSize(400, 300), kDialogStyle);
    std::vector<wxString> labels;
    CollectLabels(dialog, labels);
    CollectLabels(&server, labels);
    // A floor for the number of labels. Without it a walk that found nothing would leave the loop
    // below with nothing to complain about.
    EXPECT_GT(labels.size(), 80u);
    for (const wxString& label : labels)
    {
        // A translated text has characters beyond ASCII. Plain numbers such as "115200" are ASCII
        // too but have no letters, so both conditions are needed to recognise an English text.
        const bool englishWords =
            label.IsAscii() &&
            label.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != wxString::npos;
        EXPECT_FALSE(englishWords && !sameInEveryLanguage.count(label)) << "no translation for \"" << label << "\"";
    }
}

// A picture of one page for a person to look at, one per process (the screen of Xvfb is
// read reliably only once): VELMORA_SCREENSHOT=DIR/NAME.png:LANGUAGE:PAGE, where PAGE 0-4 are
// the list-book pages, 5 and 6 the UDP and multicast pages of Sockets, 7 the server dialog.
TEST_F(DeviceDialogTest, Screenshot)
{
    const char* request = std::getenv("VELMORA_SCREENSHOT");
    if (!request)
        GTEST_SKIP() << "VELMORA_SCREENSHOT not set";
    // Split at every colon, so the path of the picture cannot contain one.
    const wxArrayString parts = wxSplit(request, ':');
    ASSERT_EQ(parts.size(), 3u);
    const int page = wxAtoi(parts[2]);
    DestroyNow(frame);
    frame = OpenMainFrame(parts[1].utf8_str());
    StartDevice("name=Workshop,mode=tcp-client,connections=3,password=secret");
    ASSERT_TRUE(Open());
    // Pages 5 to 7 are no pages of the list book; for them the Sockets page is turned up instead.
    dialog->GetPageBook()->SetSelection(page < Dialog::PAGE_COUNT ? page : Dialog::PAGE_SOCKETS);
    // Turns 5 into choice 1, the UDP page, and 6 into choice 2, the multicast page.
    if (page == 5 || page == 6)
        Control<wxChoicebook>(dialog, Dialog::ID_SOCKETS_BOOK)->SetSelection(page - 4);
    // A local owner, so the server dialog is deleted at the end of the test, before TearDown
    // destroys the frame that is its parent.
    std::unique_ptr<ServerInfoDialog> server;
    wxWindow* shown = dialog;
    if (page == 7)
    {
        server = std::make_unique<ServerInfoDialog>(frame, Dialog::ID_SERVER_DIALOG, Translate("Server Information"),
                                                    wxDefaultPosition, wxSize(400, 300), kDialogStyle);
        shown = server.get();
    }
    shown->Show();
    // Gives the window system time to place the window and draw it; a picture taken at once could
    // show what was there before.
    RunEventsFor(std::chrono::milliseconds(500));
    const wxRect rect = shown->GetScreenRect();
    wxBitmap picture(rect.width, rect.height);
    wxMemoryDC memory(picture);
    wxScreenDC screen;
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    // A bitmap still selected into a device context must not be used elsewhere, so it is released
    // before it is saved.
    memory.SelectObject(wxNullBitmap);
    EXPECT_TRUE(picture.SaveFile(parts[0], wxBITMAP_TYPE_PNG));
}

// The main window's Setup: the dialog for the selected row, and the row after it.
class SetupCommandTest : public DeviceDialogTest
{
protected:
    void Command(int id)
    {
        // Sends what a menu item would send, and then lets events that the command queued run, so
        // the test sees its full effect.
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        ProcessPendingEvents();
    }
    void AddIp(DeviceId id)
    {
        // Fills in loopback and this device's own port, then runs the dialog's check of its
        // fields. 0 accepts; -1 cancels when the check refuses them, and the device would then be
        // missing from the list.
        auto fill = [this, id](IpConnectDialog* address) {
            Control<wxTextCtrl>(address, IpConnectDialog::ID_HOST_TEXT)->ChangeValue("127.0.0.1");
            Control<wxTextCtrl>(address, IpConnectDialog::ID_PORT_TEXT)
                ->ChangeValue(wxString::Format("%d", sim->TcpPort(id)));
            return address->ValidateInput() ? 0 : -1;
        };
        wxTEST_DIALOG(Command(MainFrame::ID_ADD_IP), ExpectDialog<IpConnectDialog>(fill));
    }
    // Runs Setup on `row` with `act` working on the dialog while it is shown.
    void Setup(long row, const std::function<void(Dialog*)>& act)
    {
        wxListCtrl* list = frame->GetDeviceList();
        // Selects this row and clears the others, since the command works on the selection.
        for (long i = 0; i < list->GetItemCount(); ++i)
            list->SetItemState(i, i == row ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        bool acted = false;
        // Queued before the command, because Setup stays in the dialog's loop until it closes. The
        // lambda refers to this function's locals, so it has to run before the function returns,
        // with or without a dialog.
        wxTheApp->CallAfter([&] {
            // The main window creates the dialog itself, so it is found among the top-level
            // windows as the property dialog that is modal at the moment.
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* shown = dynamic_cast<Dialog*>(window); shown && shown->IsModal())
                {
                    acted = true;
                    act(shown);
                    // Closes a dialog that the action left open; otherwise the command would never
                    // return.
                    if (shown->IsModal())
                        shown->EndModal(kStillOpen);
                }
        });
        Command(MainFrame::ID_SETUP);
        // If the device could not be loaded, no modal loop ran, and the queued lambda is still
        // waiting. It runs here, while the variables it refers to exist, and finds no dialog.
        ProcessPendingEvents();
        shownDialog = acted;
    }
    wxString Cell(long row, int column) const
    {
        // Translates a column into the place where it is shown. With the order 3, 0, 1, 2 the
        // name, column 1, is found at position 2.
        const auto& order = frame->GetColumnOrder();
        return frame->GetDeviceList()->GetItemText(row, std::find(order.begin(), order.end(), column) - order.begin());
    }

    // Whether the last Setup brought up a dialog. It guards against a test passing because its
    // action never ran.
    bool shownDialog = false;
};

TEST_F(SetupCommandTest, CommitGreysTheRowAndShowsTheNewTexts)
{
    // Columns in the order MAC, model, name, IP: the cells follow their columns.
    DestroyNow(frame);
    // The order is read from the settings when the main window opens, so the first window is
    // closed, the order stored, and a new window opened after that.
    wxMemoryBuffer order;
    const unsigned char bytes[] = {3, 0, 1, 2};
    order.AppendData(bytes, sizeof bytes);
    OpenSettings()->Write("ColumnIndex", order);
    frame = OpenMainFrame("en_us");
    StartDevices({"1:name=One,ip=10.0.0.1", "2:name=Two,ip=10.0.0.2", "3:name=Three,ip=10.0.0.3"});
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);  // Add IP makes its own connections
    for (DeviceId id : {1, 2, 3})
        AddIp(id);
    wxListCtrl* list = frame->GetDeviceList();
    ASSERT_EQ(list->GetItemCount(), 3);
    // Texts and colour from before the commit, for the rows and the column that it must leave
    // alone.
    const wxString firstName = Cell(0, 1);
    const wxColour normal = list->GetItemBackgroundColour(0);
    const wxString thirdModel = Cell(2, 0);

    Setup(2, [](Dialog* d) {
        Type(d, Dialog::ID_DEVICE_NAME, "Renamed");
        Type(d, Dialog::ID_IP_ADDRESS, "10.9.9.9");
        Type(d, Dialog::ID_NET_MASK, "255.255.255.0");
        Type(d, Dialog::ID_GATEWAY, "10.9.9.1");
        Type(d, Dialog::ID_MAC_ADDRESS, "02-00-00-00-00-09");
        // The new address lies in a network this PC has no route to, so the write succeeds, but
        // the device cannot be looked up there after its restart. The message says so, and the row
        // still takes the new values.
        wxTEST_DIALOG(Click(d, Dialog::ID_OK),
                      ExpectCommitted("cannot verify: 10.9.9.9 is not reachable from this PC"));
    });
    EXPECT_TRUE(shownDialog);
    // Grey marks a row whose device has been written since the search.
    EXPECT_EQ(list->GetItemBackgroundColour(2), wxColour(192, 192, 192));
    EXPECT_EQ(list->GetItemText(2, 2), "Renamed") << "display position 2 shows the name";
    EXPECT_EQ(Cell(2, 1), "Renamed");
    EXPECT_EQ(Cell(2, 2), "10.9.9.9");
    EXPECT_EQ(Cell(2, 3), "02-00-00-00-00-09");
    // The model is no setting, so a commit cannot change it.
    EXPECT_EQ(Cell(2, 0), thirdModel);
    EXPECT_EQ(Cell(0, 1), firstName);
    EXPECT_EQ(list->GetItemBackgroundColour(0), normal);

    // Cancel changes nothing in the list.
    Setup(0, [](Dialog* d) {
        Type(d, Dialog::ID_DEVICE_NAME, "Not kept");
        Click(d, Dialog::ID_CANCEL);
    });
    EXPECT_TRUE(shownDialog);
    EXPECT_EQ(Cell(0, 1), firstName);
    EXPECT_EQ(list->GetItemBackgroundColour(0), normal);
}

// A row marked for an address that another device shares turns grey like any other on a
// commit that moves it away, and stays so: sorting and selecting do not mark it again. The
// other device, alone at the address now, loses its mark without a new search.
TEST_F(SetupCommandTest, CommitGreysARowMarkedForASharedAddress)
{
    StartDevices({"1:name=One,ip=10.0.0.1", "2:name=Two,ip=10.0.0.1"});
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);  // Add IP makes its own connections
    AddIp(1);
    AddIp(2);
    wxListCtrl* list = frame->GetDeviceList();
    ASSERT_EQ(list->GetItemCount(), 2);
    // Amber marks a device that shares its address with another; both rows have it at first.
    const wxColour amber(255, 236, 179), grey(192, 192, 192);
    EXPECT_EQ(list->GetItemBackgroundColour(0), amber);
    EXPECT_EQ(list->GetItemBackgroundColour(1), amber);
    // The item data names the device behind a row. It moves along when the rows are sorted, unlike
    // the row number, so it serves to find both devices again.
    const wxUIntPtr committed = list->GetItemData(0);
    const wxUIntPtr other = list->GetItemData(1);

    Setup(0, [](Dialog* d) {
        Type(d, Dialog::ID_DEVICE_NAME, "Annex");  // first by name: last when sorted down
        Type(d, Dialog::ID_IP_ADDRESS, "10.9.9.9");
        Type(d, Dialog::ID_NET_MASK, "255.255.255.0");
        Type(d, Dialog::ID_GATEWAY, "10.9.9.1");
        wxTEST_DIALOG(Click(d, Dialog::ID_OK),
                      ExpectCommitted("cannot verify: 10.9.9.9 is not reachable from this PC"));
    });
    ASSERT_TRUE(shownDialog);
    // By name from the end of the alphabet: "Two" comes first and "Annex" second, which moves the
    // written device from row 0 to row 1.
    frame->SortRows(1, false);
    ASSERT_EQ(list->GetItemData(1), committed) << "sorting by name moved the rows";
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ProcessPendingEvents();
    EXPECT_EQ(list->GetItemBackgroundColour(list->FindItem(-1, committed)), grey);
    EXPECT_EQ(list->GetItemBackgroundColour(list->FindItem(-1, other)), list->GetBackgroundColour());
    // Neither sorting nor selecting the row brings back the note about a shared address.
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR), "");
}

// Two devices never end up at one address: a commit that would move a device onto an
// address another listed device holds is refused, and the dialog stays open.
TEST_F(SetupCommandTest, CommitRefusesAnAddressAnotherListedDeviceHolds)
{
    StartDevices({"1:name=One,ip=10.0.0.1,gateway=10.0.0.254", "2:name=Two,ip=10.0.0.2,gateway=10.0.0.254",
                  "3:name=Three,ip=10.0.0.1"});
    // Devices 1 and 3 start at the same address, and device 2 has one of its own that device 1
    // will try to take.
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);  // Add IP makes its own connections
    for (DeviceId id : {1, 2, 3})
        AddIp(id);
    wxListCtrl* list = frame->GetDeviceList();
    ASSERT_EQ(list->GetItemCount(), 3);
    TakeRequests();

    // Keeping an address it shares is no move: the name alone changes.
    Setup(frame->DeviceRow(3), [&](Dialog* d) {
        Type(d, Dialog::ID_DEVICE_NAME, "Renamed");
        wxTEST_DIALOG(Click(d, Dialog::ID_OK), ExpectCommitted());
    });
    ASSERT_TRUE(shownDialog);
    // The reset at the end shows that the commit went through although device 3 still shares its
    // address with device 1.
    EXPECT_EQ(TakeWrites(true).back(), 1);

    Setup(frame->DeviceRow(1), [&](Dialog* d) {
        Type(d, Dialog::ID_IP_ADDRESS, "10.0.0.2");
        TakeRequests();  // the dialog's reads
        wxTEST_DIALOG(Click(d, Dialog::ID_OK),
                      ExpectMessage("The IP address 10.0.0.2 is already held by device 00002 in the list."));
        // The refusal is handled like a badly written address: the dialog stays open, turns to the
        // Network page and puts the focus in the field.
        EXPECT_TRUE(d->IsModal());
        EXPECT_EQ(d->GetPageBook()->GetSelection(), Dialog::PAGE_NETWORK);
        EXPECT_EQ(wxWindow::FindFocus(), d->FindWindow(Dialog::ID_IP_ADDRESS));
        EXPECT_TRUE(TakeRequests().empty()) << "nothing sent, not even the password status";
        // Another address goes through.
        Type(d, Dialog::ID_IP_ADDRESS, "10.0.0.9");
        wxTEST_DIALOG(Click(d, Dialog::ID_OK),
                      ExpectCommitted("cannot verify: 10.0.0.9 is not reachable from this PC"));
    });
    ASSERT_TRUE(shownDialog);
    EXPECT_EQ(Stored(12, 1), "0a000009");
    EXPECT_EQ(Cell(frame->DeviceRow(1), 2), "10.0.0.9");
    // Waits until the reset has been logged and drops these writes, so that the check for device 2
    // starts from nothing.
    TakeWrites(true);

    // The list knows the address the commit gave: device 1's old one is free, its new one is not.
    Setup(frame->DeviceRow(2), [&](Dialog* d) {
        Type(d, Dialog::ID_IP_ADDRESS, "10.0.0.9");
        wxTEST_DIALOG(Click(d, Dialog::ID_OK),
                      ExpectMessage("The IP address 10.0.0.9 is already held by device 00001 in the list."));
        Click(d, Dialog::ID_CANCEL);
    });
    ASSERT_TRUE(shownDialog);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(Stored(12, 2), "0a000002");
}

// Only a commit marks a row. After a reset or a factory default the row keeps what the
// search found, not the texts typed in the dialog, and the status bar says to search again.
TEST_F(SetupCommandTest, ResetAndFactoryDefaultLeaveTheRowAndSaySo)
{
    StartDevices({"1:name=One,ip=10.0.0.1", "2:name=Two,ip=10.0.0.2"});
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    AddIp(1);
    AddIp(2);
    wxListCtrl* list = frame->GetDeviceList();
    ASSERT_EQ(list->GetItemCount(), 2);
    // The note contains the place where the device's serial number goes; it is filled in below for
    // the row in question.
    const struct
    {
        long row;
        int button;
        const char* question;
        const char* note;
    } cases[] = {
        {0, Dialog::ID_RESET_DEVICE, kResetQuestion, "Device %s was reset; search again to see its current values."},
        {1, Dialog::ID_FACTORY_DEFAULT, kFactoryQuestion,
         "Device %s was returned to its factory settings; search again to see its current values."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.question);
        const wxString serial = frame->GetDevices().DeviceAt(list->GetItemData(c.row)).GetSerialNumber();
        // Taken before the command for two uses: the question has to quote these values, and the
        // row has to show them afterwards.
        const wxString before[4] = {Cell(c.row, 0), Cell(c.row, 1), Cell(c.row, 2), Cell(c.row, 3)};
        const wxColour normal = list->GetItemBackgroundColour(c.row);
        TakeLog();
        Setup(c.row, [&](Dialog* d) {
            Type(d, Dialog::ID_DEVICE_NAME, "Unsaved");
            Type(d, Dialog::ID_IP_ADDRESS, "10.9.9.9");
            Type(d, Dialog::ID_MAC_ADDRESS, "02-00-00-00-00-09");
            // Name, address and MAC address have been typed but not written, so the question still
            // has the old ones. The answer is Yes: the device is really reset here.
            wxTEST_DIALOG(
                Click(d, c.button),
                ExpectConfirmation(c.question, DeviceLines(before[0], before[1], serial, before[2]), wxID_YES));
        });
        EXPECT_TRUE(shownDialog);
        EXPECT_EQ(list->GetItemBackgroundColour(c.row), normal);
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(Cell(c.row, column).utf8_string(), before[column].utf8_string()) << column;
        const std::string note = wxString::Format(c.note, serial).utf8_string();
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR).utf8_string(), note);
        // The same sentence goes to the status bar and to the log, where it has the mark of a
        // plain message, not of an error.
        EXPECT_EQ(TakeLog().back().utf8_string(), "* " + note);
    }
    // The next command clears the note.
    Command(MainFrame::ID_SHOW_LOG);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR), "");
}

TEST_F(SetupCommandTest, DeviceThatCannotBeLoadedShowsNoDialog)
{
    // The first device gives no answer when asked for attribute 29; the second reports working
    // mode 7, where the dialog knows 0 to 4. Both are found again by ID, so their order in the
    // list does not matter.
    const struct
    {
        DeviceId id;
        const char* fault;
        const char* dialogLine;  // the dialog's own line before the main window's
    } cases[] = {
        {1, "silent:1:29", "[ERROR] Get device parameter error."},
        {2, "raw:2:16:07", "[ERROR] Working mode error, should not happen!"},
    };
    StartDevices({"1", "2"}, {cases[0].fault, cases[1].fault});
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    AddIp(1);
    AddIp(2);
    wxListCtrl* list = frame->GetDeviceList();
    ASSERT_EQ(list->GetItemCount(), 2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        long row = 0;
        while (row < list->GetItemCount() && frame->GetDevices().DeviceAt(list->GetItemData(row)).GetId() != c.id)
            ++row;
        TakeLog();
        // The action is a trap: it runs only if a property dialog is shown, and then it fails the
        // test.
        Setup(row, [](Dialog*) { ADD_FAILURE() << "shown"; });
        EXPECT_FALSE(shownDialog);
        const std::vector<wxString> log = TakeLog();
        ASSERT_GE(log.size(), 2u);
        // Two lines in this order: the dialog's own reason and then the main window's. Lines
        // before them are not compared.
        EXPECT_EQ(log[log.size() - 2], c.dialogLine);
        EXPECT_EQ(log.back(), "[ERROR] Get device data error.");
        EXPECT_NE(list->GetItemBackgroundColour(row), wxColour(192, 192, 192));
    }
}

namespace {

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// the function returns and another program can read it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Save Profile's question: Yes, No (the default) or Cancel, which Escape gives.
class ExpectNetworkQuestion : public wxExpectModalBase<wxMessageDialog, ExpectNetworkQuestion>
{
public:
    explicit ExpectNetworkQuestion(int answer) : answerId(answer) {}

protected:
    int OnInvoked(wxMessageDialog* box) const override
    {
        // Only the beginning of the question is fixed here; the rest of its wording may change
        // without touching the tests.
        EXPECT_TRUE(box->GetMessage().StartsWith("Include the network addresses")) << box->GetMessage();
        EXPECT_EQ(box->GetCaption(), "Save Profile");
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxYES_NO | wxCANCEL | wxNO_DEFAULT),
                  wxYES_NO | wxCANCEL | wxNO_DEFAULT);
        return answerId;
    }
    wxString GetDefaultDescription() const override { return "the question about network addresses"; }

private:
    int answerId;
};

// Save Profile's second question, about password protection as the device now has it.
ExpectMessage ProtectionQuestion(const char* state, int answer)
{
    // The state appears in the question as the dialog shows it, "Disabled" for a device without
    // protection. The comparison covers the whole text, both lines of it.
    return ExpectMessage(wxString("Include password protection (now ") + state +
                             ") in the profile?\nApplied, the profile sets it so on every device it goes to.",
                         "Save Profile", answer);
}

}  // namespace

// velmora's side of the profile exchange, against the same simulated converters.
class DeviceProfileTest : public DeviceDialogTest
{
protected:
    VelmoraRun Velmora(std::vector<std::string> arguments, DeviceId id)
    {
        // The program gets the device's port as an argument, since each simulated device listens
        // on its own. It runs as a separate process with a connection of its own beside the
        // dialog's.
        arguments.insert(arguments.end(), {"--tcp", "127.0.0.1:" + std::to_string(sim->TcpPort(id))});
        return RunVelmora(arguments);
    }
    // Reads a device's settings with the program and returns them as JSON, for comparison with a
    // profile. The network addresses are included only on request, as in the dialog.
    nlohmann::json Export(DeviceId id, bool includeIp = false)
    {
        const VelmoraRun run =
            Velmora(includeIp ? std::vector<std::string>{"export", std::to_string(id), "--include-ip"}
                              : std::vector<std::string>{"export", std::to_string(id)},
                    id);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Parsed with exceptions turned off: output that is no JSON gives a discarded value, which
        // then fails the comparison in the test instead of ending it with an exception.
        return nlohmann::json::parse(run.out, nullptr, false);
    }
};

TEST_F(DeviceProfileTest, SavedInTheDialogIsAppliedByVelmora)
{
    // Device 77 is the source and device 78 the target. They differ in mode and baud rate, so an
    // apply that did nothing would be noticed.
    StartDevices({"77:mode=tcp-client,baud=12,ip=10.1.2.3,mask=255.255.0.0,gateway=10.1.0.1,dns=10.1.0.2",
                  "78:mode=tcp-server,baud=6,ip=10.9.9.9"});
    const struct
    {
        int answer;
        bool withAddresses;
    } cases[] = {{wxID_NO, false}, {wxID_YES, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.withAddresses);
        ASSERT_TRUE(Open(77));
        const std::string path = HomeFile(c.withAddresses ? "with-addresses.json" : "without-addresses.json");
        const int result = RunModal(dialog, [&] {
            // Edited and not yet written: the profile holds what the controls show.
            Choose(dialog, Dialog::ID_PARITY, 2);
            Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_INTERVAL)->SetValue(300);
            Type(dialog, Dialog::ID_GATEWAY, "10.1.0.254");
            // Three windows come one after the other: the question about the addresses, the
            // question about protection, and the choice of the file.
            wxTEST_DIALOG(Click(dialog, Dialog::ID_SAVE_PROFILE), ExpectNetworkQuestion(c.answer),
                          ProtectionQuestion("Disabled", wxID_NO), ChooseFile(path));
        });
        EXPECT_EQ(result, kStillOpen) << "saving a profile keeps the dialog open";
        EXPECT_TRUE(TakeWrites().empty()) << "saving writes nothing to the device";

        // No exceptions here either; the check in the next line prints the file's content when it
        // is not a profile.
        const nlohmann::json saved = nlohmann::json::parse(ReadFileBytes(path), nullptr, false);
        ASSERT_TRUE(saved.is_object()) << ReadFileBytes(path);
        EXPECT_EQ(saved["version"], 1);
        EXPECT_EQ(saved["settings"]["parity"], "odd");
        EXPECT_EQ(saved["settings"]["baudrate"], "115200");
        EXPECT_EQ(saved["settings"]["frame-split-interval"], "300");
        EXPECT_EQ(saved["settings"]["mode"], "tcp-client");
        // The answer to the first question decides whether addresses are in the file at all; they
        // are left out, not written as empty texts.
        EXPECT_EQ(saved["settings"].contains("ip"), c.withAddresses);
        if (c.withAddresses)
        {
            EXPECT_EQ(saved["settings"]["gateway"], "10.1.0.254");
        }
        // Name, MAC address and password belong to one device and have no place in a profile in
        // either case. Protection is missing because its question was answered with No.
        for (const char* key : {"name", "mac", "password", "password-protection"})
            EXPECT_FALSE(saved["settings"].contains(key)) << key;

        const VelmoraRun applied = Velmora({"apply", path, "78"}, 78);
        EXPECT_EQ(applied.exitCode, 0) << applied.err;
        // The round trip is compared as a whole: exporting device 78 with the same choice about
        // addresses must give the saved file again.
        EXPECT_EQ(Export(78, c.withAddresses), saved) << "device 78 now holds exactly the saved values";
        EXPECT_EQ(Stored(25, 78), "02") << "parity odd";
        EXPECT_EQ(Stored(29, 78), "012c0400") << "300 ms, 1024 bytes";
        EXPECT_EQ(Stored(16, 78), "01") << "tcp client";
        dialog->Destroy();
        dialog = nullptr;
    }
}

TEST_F(DeviceProfileTest, ExportedByVelmoraFillsTheControlsAndIsSentOnOk)
{
    // Here the profile travels the other way: it comes from device 78 by way of the program and is
    // loaded into the dialog of device 77.
    StartDevices({"77:mode=tcp-server,baud=6", "78:mode=udp,baud=12"});
    const VelmoraRun set = Velmora(
        {"set", "78", "udp-remote-ip=10.0.0.9", "udp-local-port=5001", "parity=even", "frame-split-length=512"}, 78);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const nlohmann::json exported = Export(78);
    const std::string path = HomeFile("exported.json");
    // The exported text is written out formatted and with a final line break, as a person's file
    // might be.
    WriteText(path, exported.dump(2) + "\n");

    ASSERT_TRUE(Open(77));
    TakeLog();
    const int result = RunModal(dialog, [&] {
        Type(dialog, Dialog::ID_DEVICE_NAME, "Kept");
        wxTEST_DIALOG(Click(dialog, Dialog::ID_LOAD_PROFILE), ChooseFile(path));
        EXPECT_EQ(Control<wxComboBox>(dialog, Dialog::ID_BAUD_RATE)->GetValue(), "115200");
        EXPECT_EQ(Control<wxComboBox>(dialog, Dialog::ID_PARITY)->GetValue(), "even");
        // A mode without a button of its own shows the auto button on the TCP page, just as after
        // a load from the device; the page of the book decides.
        EXPECT_TRUE(Control<wxRadioButton>(dialog, Dialog::ID_TCP_AUTO)->GetValue());
        EXPECT_EQ(Control<wxChoicebook>(dialog, Dialog::ID_SOCKETS_BOOK)->GetSelection(), 1) << "the UDP page";
        EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_UDP_REMOTE_IP)->GetValue(), "10.0.0.9");
        EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_UDP_LOCAL_PORT)->GetValue(), "5001");
        EXPECT_EQ(Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_LENGTH)->GetValue(), 512);
        EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_DEVICE_NAME)->GetValue(), "Kept") << "a profile has no name";
        // Baud rate, parity, mode, the UDP local port and remote address, the frame length.
        auto* note = Control<wxStaticText>(dialog, Dialog::ID_PROFILE_NOTE);
        // The count covers the settings that differ from what the controls showed before, not the
        // number of entries in the file.
        EXPECT_EQ(note->GetLabel(), "Settings changed by exported.json: 6; nothing is written before OK.");
        EXPECT_TRUE(note->IsShown());
        EXPECT_TRUE(dialog->GetScreenRect().Contains(note->GetScreenRect()));
        EXPECT_TRUE(TakeWrites().empty()) << "nothing is sent before OK";
        wxTEST_DIALOG(Click(dialog, Dialog::ID_OK), ExpectCommitted());
    });
    EXPECT_EQ(result, Dialog::END_COMMITTED);
    // After OK, device 77 exports exactly what device 78 did, so no setting of the profile was
    // lost between the controls and the device.
    EXPECT_EQ(Export(77), exported);
    // "Kept" with its closing NUL: loading the profile left the typed name in its field, and OK
    // wrote it along with the rest.
    EXPECT_EQ(Stored(6), "4b65707400") << "the name typed before loading";
}

TEST_F(DeviceProfileTest, RefusedByVelmoraIsRefusedByTheDialogInTheSameWords)
{
    StartDevice("mode=tcp-server");
    // The rows go from a broken file to values that fail only when they meet the device's own:
    // text that is no JSON, a version and keys that are not known, values out of range, and a
    // setting the device's mode does not use.
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"not-json.json", "{\"version\": 1,"},
        {"version.json", "{\"version\": 2, \"settings\": {}}"},
        {"unknown-key.json", "{\"version\": 1, \"settings\": {\"colour\": \"blue\"}}"},
        {"name.json", "{\"version\": 1, \"settings\": {\"name\": \"Pump\"}}"},
        {"baudrate.json", "{\"version\": 1, \"settings\": {\"baudrate\": \"12345\"}}"},
        {"port.json", "{\"version\": 1, \"settings\": {\"listen-port\": \"70000\"}}"},
        // Refused only once merged: a tcp-server does not write its server list.
        {"servers.json", "{\"version\": 1, \"settings\": {\"servers\": [{\"host\": \"10.0.0.1\", \"port\": \"80\"}]}}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = HomeFile(c.name);
        WriteText(path, c.text);
        // The program is run first, and the reason it gives becomes the text expected from the
        // dialog. The wording is thus not repeated here, and the two cannot drift apart unnoticed.
        const VelmoraRun applied = Velmora({"apply", path, std::to_string(kId)}, kId);
        EXPECT_NE(applied.exitCode, 0);
        // "velmora: FILE: REASON" or, once merged with the device's values, "velmora: DEVICE: REASON".
        const std::string line = applied.err.substr(0, applied.err.find('\n'));
        // Looks whether the line names the file, and takes the device's name in the message
        // otherwise. Either way, what remains after the prefix is the reason alone.
        const std::string prefix =
            "velmora: " + (line.rfind("velmora: " + path + ": ", 0) == 0 ? path : std::string("00077")) + ": ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << applied.err;
        const std::string reason = line.substr(prefix.size());

        ASSERT_TRUE(Open());
        const int result = RunModal(dialog, [&] {
            const wxString port = Control<wxTextCtrl>(dialog, Dialog::ID_LISTEN_PORT)->GetValue();
            wxTEST_DIALOG(
                Click(dialog, Dialog::ID_LOAD_PROFILE), ChooseFile(path),
                ExpectMessage(wxString::FromUTF8("The profile " + std::string(c.name) + " cannot be used: " + reason)));
            // The port stands for the controls as a whole: a refused profile, such as the one with
            // port 70000, must not get into them in part.
            EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_LISTEN_PORT)->GetValue(), port);
            EXPECT_FALSE(dialog->FindWindow(Dialog::ID_PROFILE_NOTE)->IsShown());
        });
        EXPECT_EQ(result, kStillOpen);
        EXPECT_TRUE(TakeWrites().empty());
    }
}

TEST_F(DeviceProfileTest, SavedWithPasswordProtectionOnlyWhenAskedFor)
{
    StartDevice("");
    ASSERT_TRUE(Open());
    const std::string path = HomeFile("with-protection.json");
    RunModal(dialog, [&] {
        // The counterpart of the case above: with Yes to the second question, the state of
        // protection goes into the file, though still no password.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_SAVE_PROFILE), ExpectNetworkQuestion(wxID_NO),
                      ProtectionQuestion("Disabled", wxID_YES), ChooseFile(path));
    });
    const nlohmann::json saved = nlohmann::json::parse(ReadFileBytes(path), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << ReadFileBytes(path);
    EXPECT_EQ(saved["settings"]["password-protection"], "Disabled");
}

TEST_F(DeviceProfileTest, SaveChecksTheValuesAndCancelSavesNothing)
{
    StartDevice("");
    ASSERT_TRUE(Open());
    const std::string path = HomeFile("never.json");
    const int result = RunModal(dialog, [&] {
        const wxString dns = Control<wxTextCtrl>(dialog, Dialog::ID_DNS)->GetValue();
        Type(dialog, Dialog::ID_DNS, "10.0.0.300");
        // The check comes before the first question, so a bad value is met by its own message and
        // no file is asked for. As with OK, the dialog turns to the page of the field.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_SAVE_PROFILE), ExpectMessage("DNS format error!"));
        EXPECT_EQ(dialog->GetPageBook()->GetSelection(), Dialog::PAGE_NETWORK);
        Type(dialog, Dialog::ID_DNS, dns);
        // Cancel, which Escape gives, asks for no file.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_SAVE_PROFILE), ExpectNetworkQuestion(wxID_CANCEL));
        // And so does the file dialog's own Cancel.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_SAVE_PROFILE), ExpectNetworkQuestion(wxID_NO),
                      ProtectionQuestion("Disabled", wxID_CANCEL));
        // Cancel at the last of the three windows, after both questions were answered. After the
        // three cancelled attempts there must be no file at all, not even an empty one.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_SAVE_PROFILE), ExpectNetworkQuestion(wxID_NO),
                      ProtectionQuestion("Disabled", wxID_NO), ChooseFile(path, wxID_CANCEL));
    });
    EXPECT_EQ(result, kStillOpen);
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(path)));
}

// A device that answers every request 800 ms late: the dialog's reads overlap, a progress
// shows, the other windows keep painting, and Cancel gives a read up instead of waiting.
namespace {

// How late each answer comes. Reading 26 values one after another would take more than 20 seconds
// at this rate, and the cancel test measures against it as well.
constexpr int kLateMs = 800;

// Counts the paints of the main window's own controls and asks each to paint again, so that
// a blocked event loop shows as paints that stop.
class MainWindowPaints : public wxEventFilter
{
public:
    explicit MainWindowPaints(MainFrame* mainFrame, std::function<void()> whilePainting = nullptr)
        : frame(mainFrame), onPaint(std::move(whilePainting))
    {
        // An event filter sees the events of the whole application, also while a modal loop runs.
        // It is registered here and taken out in the destructor, so an object of this class counts
        // just as long as it is in scope.
        wxEvtHandler::AddFilter(this);
        // Starts the chain: the first paint is asked for here, and each one counted asks for the
        // next.
        frame->GetDeviceList()->Refresh();
    }
    ~MainWindowPaints() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
        // Paints of other windows, such as the progress, do not count: they could go on while the
        // main window stands still.
        if (event.GetEventType() == wxEVT_PAINT && window && wxGetTopLevelParent(window) == frame)
        {
            ++count;
            window->Refresh();
            // Lets a test act from within a paint, at a moment when the dialog is still busy with
            // a device. The action can be called many times and has to see to it itself that it
            // acts once.
            if (onPaint)
                onPaint();
        }
        // The filter only watches: the event goes on to its window as usual.
        return Event_Skip;
    }
    int count = 0;

private:
    MainFrame* frame;
    std::function<void()> onPaint;
};

}  // namespace

TEST_F(DeviceDialogTest, SlowDeviceOpensWithEveryValueAProgressAndPaintedWindows)
{
    StartDevice("name=Far away,port=5020,firmware=207", {"delay:77:" + std::to_string(kLateMs)});
    std::vector<wxString> progressTexts;
    ProgressPaints progress([&](BatchProgressDialog&, const wxString& message) { progressTexts.push_back(message); });
    MainWindowPaints paints(frame);
    // Open brings requestsSeen up to date when the load is over, so the difference taken below is
    // the number of requests of that one load.
    const size_t requestsBefore = requestsSeen;
    ASSERT_TRUE(Open());
    EXPECT_EQ(TakeLog(), kLoadLog);
    EXPECT_GE(paints.count, 5) << "the main window stopped painting while the device worked";
    EXPECT_NE(std::find(progressTexts.begin(), progressTexts.end(), "Reading device 00077..."), progressTexts.end())
        << "no progress was shown";
    // Every value, each asked once: the status page's seven and the nineteen settings.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_DEVICE_NAME)->GetValue(), "Far away");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, Dialog::ID_LISTEN_PORT)->GetValue(), "5020");
    EXPECT_EQ(Control<wxSpinCtrl>(dialog, Dialog::ID_SPLIT_LENGTH)->GetValue(), 1024);
    EXPECT_EQ(Control<wxComboBox>(dialog, Dialog::ID_BAUD_RATE)->GetValue(), "9600");
    // 7 + 19 = 26. A higher number would mean that some value was read twice, which a slow device
    // makes costly.
    EXPECT_EQ(requestsSeen - requestsBefore, 26u);
    EXPECT_FALSE(dialog->IsShown()) << "the dialog itself shows only once it is filled";
}

TEST_F(DeviceDialogTest, SlowDeviceLoadStoppedFromItsProgressSaysNoError)
{
    StartDevice("", {"delay:77:" + std::to_string(kLateMs)});
    bool clicked = false;
    // Tried at each paint of the progress until a click could be queued, and not after that.
    ProgressPaints progress([&](BatchProgressDialog& shown, const wxString&) {
        if (!clicked)
            clicked = QueueCancelClick(shown);
    });
    const size_t requestsBefore = requestsSeen;
    EXPECT_FALSE(Open());
    ASSERT_TRUE(clicked);
    // Open returns false for a failed load too; this tells a stop by the person from an error, so
    // that no error has to be shown for it.
    EXPECT_TRUE(dialog->WasLoadStopped());
    EXPECT_EQ(TakeLog(), std::vector<wxString>{"* Getting device parameters."}) << "a stop is no error";
    // Stopped within the status page's reads: no setting was asked for.
    EXPECT_EQ(requestsSeen - requestsBefore, 7u);
}

TEST_F(DeviceDialogTest, SlowDeviceCancelClosesWhileARefreshIsUnderWay)
{
    StartDevice("", {"delay:77:" + std::to_string(kLateMs)});
    const std::pair<const char*, std::function<void(Dialog*)>> ways[] = {
        {"Cancel",
         [](Dialog* d) {
             // A real click in the middle of the button, to show that input from the mouse gets
             // through during a refresh. The other two ways call the dialog directly.
             const wxRect cancel = d->FindWindow(Dialog::ID_CANCEL)->GetScreenRect();
             EXPECT_TRUE(QueueClick(cancel.GetPosition() + cancel.GetSize() / 2));
         }},
        {"Escape", [](Dialog* d) { PressEscape(d); }},
        {"title-bar close", [](Dialog* d) { d->Close(); }},
    };
    for (const auto& [name, close] : ways)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Open());
        TakeLog();
        // While the refresh waits for its answers only paints and input get through: the
        // way out is taken from a paint of the main window once the refresh's requests have
        // reached the device, as a click or key would arrive meanwhile.
        std::chrono::steady_clock::time_point closedAt;
        // Negative until the way out has been taken; it then keeps the paint count of that moment.
        int paintsAtClose = -1;
        MainWindowPaints paints(frame, [&] {
            // Two reasons to do nothing: the dialog has already been told to close, or no request
            // has arrived yet and so no refresh is under way. TakeRequests is asked only while the
            // first does not apply.
            if (paintsAtClose >= 0 || TakeRequests().empty())
                return;
            // Set before the close is called, since closing can lead to further paints, and these
            // must not close a second time.
            paintsAtClose = paints.count;
            closedAt = std::chrono::steady_clock::now();
            close(dialog);
        });
        const int result = RunModal(dialog, [&] {
            Check(dialog, Dialog::ID_AUTO_REFRESH, true);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
            // Ends when the dialog does, or after four seconds if it never closes. RunModal would
            // then end it with kStillOpen, and the check of the result would fail.
            while (dialog->IsModal() && std::chrono::steady_clock::now() < deadline)
                RunEventsFor(std::chrono::milliseconds(20));
        });
        const double closeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closedAt).count();
        EXPECT_EQ(result, Dialog::END_CANCELLED);
        // Without this the test could pass on a dialog that closed before or after a refresh,
        // which would say nothing about giving one up.
        ASSERT_GE(paintsAtClose, 0) << "no refresh was seen under way";
        std::printf("%s ended the dialog %.0f ms into a refresh\n", name, closeMs);
        // The answers come 800 ms after the requests: a dialog that waited for them ends later.
        EXPECT_LT(closeMs, kLateMs) << "the refresh was waited for, not given up";
        EXPECT_TRUE(TakeLog().empty()) << "a refresh given up is no error";
    }
}

TEST_F(DeviceProfileTest, LoadedValuesAreKeptUntilEscapeIsConfirmedAndTheButtonsStayWhole)
{
    // Index 6 is 9600, so the profile's 115200 is a real change and there are loaded values to
    // lose.
    StartDevice("baud=6");
    const std::string path = HomeFile("faster.json");
    WriteText(path, R"({"version": 1, "settings": {"baudrate": "115200"}})");
    ASSERT_TRUE(Open());
    TakeLog();
    int buttonsCrushed = 0;
    bool openAfterNo = false;
    const int result = RunModal(dialog, [&] {
        // The Device page is in front when the note about the profile appears, because its two
        // command buttons are the ones to be measured.
        dialog->GetPageBook()->SetSelection(Dialog::PAGE_DEVICE);
        wxTEST_DIALOG(Click(dialog, Dialog::ID_LOAD_PROFILE), ChooseFile(path));
        ProcessPendingEvents();
        for (int id : {Dialog::ID_FACTORY_DEFAULT, Dialog::ID_RESET_DEVICE})
        {
            wxWindow* button = dialog->FindWindow(id);
            // A button lower than its best height has been squeezed by the layout; the comparison
            // adds 1 for each of these.
            buttonsCrushed += button->GetSize().y < button->GetBestSize().y;
        }
        const wxString question = "Discard the values loaded from the profile? Nothing of them has been written.";
        // Loaded values raise a question that values typed by hand do not: in
        // CancelAndEscapeWriteNothing, Escape closes at once in spite of a changed name.
        wxTEST_DIALOG(PressEscape(dialog), ExpectMessage(question, "Confirm", wxID_NO));
        openAfterNo = dialog->IsModal();
        wxTEST_DIALOG(PressEscape(dialog), ExpectMessage(question, "Confirm", wxID_YES));
    });
    EXPECT_EQ(buttonsCrushed, 0) << "the note squeezed the page";
    EXPECT_TRUE(openAfterNo) << "No keeps the loaded values";
    EXPECT_EQ(result, Dialog::END_CANCELLED);
    EXPECT_TRUE(TakeWrites().empty());

    // Nothing loaded, nothing asked.
    ASSERT_TRUE(Open());
    // A new dialog has no loaded values, so Escape closes it without a box. None is expected here,
    // so a question would go unanswered.
    EXPECT_EQ(RunModal(dialog, [&] { PressEscape(dialog); }), Dialog::END_CANCELLED);
}

// Save Profile suggests a file named after the device, in the documents folder the first
// time and in the folder last used afterwards.
TEST_F(DeviceProfileTest, SaveSuggestsTheDevicesNameAndIdInTheFolderLastUsed)
{
    // Removes what an earlier test may have stored, so that the first save here really is one
    // without a folder to remember.
    RemoveSetting("LastFolder/Profile");
    StartDevice("name=Pump/room 2");
    ASSERT_TRUE(Open());
    const std::string folder = HomeFile("profiles");
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    std::vector<std::pair<wxString, wxString>> offered;  // folder, file name
    auto answer = [&](const std::string& path) {
        return ExpectDialog<wxFileDialog>([&offered, path](wxFileDialog* chooser) {
            // Notes what the chooser offered before anything is chosen in it. An empty path then
            // cancels, which is enough for looking at the second offer.
            offered.emplace_back(chooser->GetDirectory(), chooser->GetFilename());
            if (path.empty())
                return static_cast<int>(wxID_CANCEL);
            // GTK's chooser takes the path once it has read the folder.
            chooser->SetPath(wxString::FromUTF8(path));
            WaitUntil([&] { return chooser->GetPath() == wxString::FromUTF8(path); });
            return static_cast<int>(wxID_OK);
        });
    };
    RunModal(dialog, [&] {
        wxTEST_DIALOG(Click(dialog, Dialog::ID_SAVE_PROFILE), ExpectNetworkQuestion(wxID_NO),
                      ProtectionQuestion("Disabled", wxID_NO), answer(folder + "/pump.json"));
        // Cancelled on purpose: the folder offered here can come only from the first save.
        wxTEST_DIALOG(Click(dialog, Dialog::ID_SAVE_PROFILE), ExpectNetworkQuestion(wxID_NO),
                      ProtectionQuestion("Disabled", wxID_NO), answer(""));
    });
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].first, wxStandardPaths::Get().GetDocumentsDir());
    // Name and five-digit ID with a hyphen between them. The slash in "Pump/room 2" has become an
    // underscore, as it would otherwise be taken for a folder.
    EXPECT_EQ(offered[0].second, "Pump_room 2-00077.json") << "no slash in a file name";
    EXPECT_EQ(offered[1].first, wxString::FromUTF8(folder));
}
