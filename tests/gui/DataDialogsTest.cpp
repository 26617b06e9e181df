// Tools > Serial Terminal... and Tools > Link Test... for the selected device, shown for
// real against simulated converters that carry serial bytes on their own address in a
// private network (the device 203.0.113.2, this PC 203.0.113.1).
#include <chrono>
#include <cstdio>
#include <random>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Device.h"
#include "GuiTestSupport.h"
#include "LinkTestDialog.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "SerialTerminalDialog.h"

namespace {

using Clock = std::chrono::steady_clock;

// The generator starts from the same seed on each call, so a failure repeats with the same data
// and a shorter run is the beginning of a longer one: RandomBytes(5) equals the first five bytes
// of RandomBytes(10). The cast keeps the low eight bits of each number, so zero bytes and bytes
// above 0x7f turn up too.
std::vector<uint8_t> RandomBytes(size_t size)
{
    std::mt19937 random(42);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// Gives null when the dialog has no window with this id, or has one of another class. The callers
// use the result at once, so T must be the class the dialog really creates for that id.
template <class T>
T* Child(wxWindow* dialog, int id)
{
    return dynamic_cast<T*>(dialog->FindWindow(id));
}

// Hands a button event straight to the button, from where it travels up to the dialog as a command
// event does. No mouse is involved, so this does not show that a user could press the button; a
// test that cares about that asks IsEnabled itself. The events the handler leaves behind are run
// before the return, so a caller can read the outcome of a refused input right away.
void Click(wxWindow* dialog, int id)
{
    wxCommandEvent click(wxEVT_BUTTON, id);
    // Handlers that ask who sent the event find the button, as with a real click.
    click.SetEventObject(dialog->FindWindow(id));
    dialog->FindWindow(id)->ProcessWindowEvent(click);
    ProcessPendingEvents();
}

// Each test gets a main window and a lab of its own. A test first calls StartAndSelect, then opens
// a dialog from the menu, works it through RunUntil and closes it with Escape, since the menu
// command opens it as a modal dialog.
class DataDialogsTest : public testing::Test
{
protected:
    void SetUp() override { frame = OpenMainFrame("en_us"); }
    // The lab is a member and goes only after TearDown, so the window is destroyed while the lab
    // still exists.
    void TearDown() override { DestroyNow(frame); }

    // Starts the devices in the private network, finds them and selects the first row.
    void StartAndSelect(const std::vector<std::string>& arguments)
    {
        const NetLab::Network* network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        // The options every test shares come first, followed by the devices and faults of the one
        // test.
        std::vector<std::string> all = {"--quiet", "--data", "own"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // The simulator has to run before the search command, or there would be nothing to answer
        // it. The row count is read directly after the command, so the list must be filled by the
        // time it returns.
        ASSERT_NE(lab.StartSimulator(network, all), nullptr);
        SendMenuCommand(frame, MainFrame::ID_SEARCH);
        ASSERT_GE(frame->GetDeviceList()->GetItemCount(), 1);
        // The last argument is the mask of the states to change, the one before it their new
        // values; a state left out of the mask would stay as it was.
        frame->GetDeviceList()->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        ProcessPendingEvents();
    }

    // Lets the window run until `done`, and notes the longest the window was kept busy by
    // one round of its events: a window that waited for the line would show it here.
    bool RunUntil(const std::function<bool()>& done, int limitMs)
    {
        // A steady clock, so that setting the system's time during a test neither shortens nor
        // stretches the limit.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
        // The condition is asked before the first round: if it holds already, no events are run
        // and longestRound stays as it is. A condition that is always false turns the call into a
        // plain wait of limitMs with the window alive.
        while (!done() && Clock::now() < end)
        {
            const Clock::time_point start = Clock::now();
            ProcessPendingEvents();
            // Only the handling of events is timed, not the condition or the sleep. The maximum
            // carries over from one call to the next until a test sets it back to zero.
            longestRound = std::max(longestRound, Clock::now() - start);
            wxMilliSleep(2);
        }
        // Asked once more, so that a condition met in the very last round counts although the time
        // is up.
        return done();
    }

    MainFrame* frame = nullptr;
    NetLab lab;
    Clock::duration longestRound{};
};

// Sends ten seconds' worth of bytes through the terminal and checks three things together: nothing
// is lost, added or reordered, the transfer takes as long as the line needs, and no round of
// window events takes a quarter of a second.
TEST_F(DataDialogsTest, TerminalKeepsUpWithTheFastestLineForTenSeconds)
{
    StartAndSelect({"--device", "1:ip=203.0.113.2,port=4001,baud=15"});
    // 921600 baud 8N1: 92160 bytes a second each way, ten seconds of it.
    const std::vector<uint8_t> bytes = RandomBytes(921600);
    // An ASSERT inside the function below leaves only that function, not the test. The flag is set
    // at its end, so a run that stopped halfway cannot pass for a complete one.
    bool checked = false;
    EXPECT_TRUE(DriveModal<SerialTerminalDialog>(
        [this] { SendMenuCommand(frame, MainFrame::ID_SERIAL_TERMINAL); },
        [&](SerialTerminalDialog* dialog) {
            // Bytes are queued only once the connection stands, so the time measured below does
            // not include connecting.
            ASSERT_TRUE(RunUntil([dialog] { return dialog->IsConnected(); }, 5000)) << dialog->StatusText();
            // From here on, only the window's work with the line counts.
            longestRound = {};
            const Clock::time_point start = Clock::now();
            dialog->QueueBytes(bytes);
            // The wait ends at "at least" the number sent, so surplus bytes lead to the exact
            // comparison below instead of a timeout. Thirty seconds is three times what the line
            // needs.
            ASSERT_TRUE(RunUntil([&] { return dialog->Captured().size() >= bytes.size(); }, 30000))
                << dialog->Captured().size() << " of " << bytes.size();
            // Taken before the extra wait that follows, which would otherwise add 0.2 s to the
            // result.
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // Gives bytes that were sent back twice the time to arrive; without it the exact count
            // below could be read too early to notice them.
            RunUntil([] { return false; }, 200);
            EXPECT_EQ(dialog->Captured().size(), bytes.size()) << "no more than was sent";
            EXPECT_TRUE(dialog->Captured() == bytes) << "every byte, in order";
            EXPECT_EQ(dialog->BytesSent(), bytes.size());
            // 921600 bytes at 92160 a second take 10 s, and half a second is left as tolerance. A
            // transfer that ignored the baud rate would end far sooner and fail here.
            EXPECT_GT(seconds, 9.5) << "the line's pace, not faster";
            EXPECT_LT(std::chrono::duration<double>(longestRound).count(), 0.25) << "the window was held up";
            std::printf("921600 bytes each way in %.2f s; longest round of window events %.1f ms\n", seconds,
                        std::chrono::duration<double, std::milli>(longestRound).count());
            EXPECT_EQ(Child<wxStaticText>(dialog, SerialTerminalDialog::ID_COUNTERS_TEXT)->GetLabel(),
                      "Sent: 921600 bytes, received: 921600 bytes");
            checked = true;
            PressKey(dialog, WXK_ESCAPE);
        }));
    EXPECT_TRUE(checked);
}

// The capture grows through the whole test, so each wait names the running total: "AT" with CR LF
// makes 4, the two UTF-8 bytes of "é" make 6, three hexadecimal bytes make 9 and the last one
// makes 10.
TEST_F(DataDialogsTest, TerminalSendsLinesAndHexBytesAndShowsThemAsAsked)
{
    StartAndSelect({"--device", "1:ip=203.0.113.2,port=4001,baud=15"});
    EXPECT_TRUE(DriveModal<SerialTerminalDialog>(
        [this] { SendMenuCommand(frame, MainFrame::ID_SERIAL_TERMINAL); },
        [&](SerialTerminalDialog* dialog) {
            ASSERT_TRUE(RunUntil([dialog] { return dialog->IsConnected(); }, 5000)) << dialog->StatusText();
            EXPECT_EQ(Child<wxStaticText>(dialog, SerialTerminalDialog::ID_PATH_TEXT)->GetLabel(),
                      "TCP Server: connecting to 203.0.113.2:4001, 921600 baud 8N1");
            auto* received = Child<wxTextCtrl>(dialog, SerialTerminalDialog::ID_RECEIVED_TEXT);
            // ChangeValue, unlike SetValue, sends no text event, so the dialog has to read the
            // field when Send is pressed.
            Child<wxTextCtrl>(dialog, SerialTerminalDialog::ID_SEND_TEXT)->ChangeValue("AT");
            Click(dialog, SerialTerminalDialog::ID_SEND_BUTTON);
            ASSERT_TRUE(RunUntil([&] { return dialog->Captured().size() == 4; }, 3000));
            // The view follows within a tenth of a second.
            EXPECT_TRUE(RunUntil([&] { return received->GetValue() == "AT\n"; }, 1000))
                << received->GetValue() << ": CR LF by default; the CR is not shown";

            // Setting a check box or a choice from code sends no event either, so the dialog must
            // look at the controls itself. What was shown before the switch stays as text: the
            // view is expected to read "AT", a new line, then "c3 a9".
            Child<wxCheckBox>(dialog, SerialTerminalDialog::ID_HEX_CHECK)->SetValue(true);
            Child<wxChoice>(dialog, SerialTerminalDialog::ID_LINE_END_CHOICE)->SetSelection(3);
            Child<wxTextCtrl>(dialog, SerialTerminalDialog::ID_SEND_TEXT)->ChangeValue(wxString::FromUTF8("é"));
            Click(dialog, SerialTerminalDialog::ID_SEND_BUTTON);
            ASSERT_TRUE(RunUntil([&] { return dialog->Captured().size() == 6; }, 3000));
            EXPECT_TRUE(RunUntil([&] { return received->GetValue() == "AT\nc3 a9 "; }, 1000))
                << received->GetValue() << ": UTF-8, no line end";

            Child<wxCheckBox>(dialog, SerialTerminalDialog::ID_SEND_HEX_CHECK)->SetValue(true);
            // A space and a comma both separate bytes. The values include zero, which would cut
            // short anything handled as a C string, and 0xff, which is not valid in UTF-8.
            Child<wxTextCtrl>(dialog, SerialTerminalDialog::ID_SEND_TEXT)->ChangeValue("00 ff,7f");
            Click(dialog, SerialTerminalDialog::ID_SEND_BUTTON);
            ASSERT_TRUE(RunUntil([&] { return dialog->Captured().size() == 9; }, 3000));
            // The wait above has made sure of nine bytes, so stepping back three from the end
            // stays inside the capture.
            EXPECT_EQ(std::vector<uint8_t>(dialog->Captured().end() - 3, dialog->Captured().end()),
                      (std::vector<uint8_t>{0x00, 0xff, 0x7f}));
            // One wrong digit refuses the whole input. The status is read without a wait because
            // it must be set by the time the click has been handled.
            Child<wxTextCtrl>(dialog, SerialTerminalDialog::ID_SEND_TEXT)->ChangeValue("0g");
            Click(dialog, SerialTerminalDialog::ID_SEND_BUTTON);
            EXPECT_EQ(dialog->StatusText(), "Enter bytes as pairs of hexadecimal digits, such as 01 02 ff.");
            EXPECT_EQ(dialog->BytesWaiting(), 0u) << "nothing of it is sent";

            Child<wxCheckBox>(dialog, SerialTerminalDialog::ID_TIME_CHECK)->SetValue(true);
            Child<wxTextCtrl>(dialog, SerialTerminalDialog::ID_SEND_TEXT)->ChangeValue("41");
            Click(dialog, SerialTerminalDialog::ID_SEND_BUTTON);
            ASSERT_TRUE(RunUntil([&] { return dialog->Captured().size() == 10; }, 3000));
            // The view follows the capture with a delay, so the captured byte alone does not mean
            // that its line is on screen yet.
            RunUntil([] { return false; }, 200);
            // The hexadecimal bytes before this one ended without a new line, so finding the time
            // at the start of the last line also shows that a new line was begun for it. Each
            // question mark matches one character, whatever the time is.
            const wxString last = received->GetValue().AfterLast('\n');
            EXPECT_TRUE(last.Matches("[??:??:??.???] 41 ")) << last;
            PressKey(dialog, WXK_ESCAPE);
        }));
}

// Five devices share one address and differ in mode and ports. For each, the dialog must work out
// from the device's settings who connects to whom, say so, and carry data both ways along that
// path.
TEST_F(DataDialogsTest, TerminalFindsItsWayInEveryWorkingMode)
{
    StartAndSelect({"--device", "1:ip=203.0.113.2,mode=tcp-server,port=4001,baud=15", "--device",
                    "2:ip=203.0.113.2,mode=tcp-client,server=203.0.113.1:4102,baud=15", "--device",
                    "3:ip=203.0.113.2,mode=tcp-auto,port=4003,server=203.0.113.1:4103,baud=15", "--device",
                    "4:ip=203.0.113.2,mode=udp,udp=4004:4104:203.0.113.1,baud=15", "--device",
                    "5:ip=203.0.113.2,mode=multicast,multicast=4005:4105:239.1.2.3,baud=15"});
    const struct
    {
        DeviceId id;
        const char* path;
    } modes[] = {
        {1, "TCP Server: connecting to 203.0.113.2:4001, 921600 baud 8N1"},
        {2, "TCP Client: waiting on port 4102 for the device to connect (server entry 1 names this PC), 921600 baud "
            "8N1"},
        {3, "TCP Auto: connecting to 203.0.113.2:4003, else waiting on port 4103 (server entry 1 names this PC), "
            "921600 baud 8N1"},
        {4, "UDP Mode: datagrams between port 4104 of this PC and 203.0.113.2:4004, 921600 baud 8N1"},
        {5, "UDP Mode(Multicast): group 239.1.2.3, sending to port 4005, receiving on port 4105, 921600 baud 8N1"},
    };
    wxListCtrl* list = frame->GetDeviceList();
    ASSERT_EQ(list->GetItemCount(), 5);
    const std::vector<uint8_t> bytes = RandomBytes(3000);
    for (const auto& mode : modes)
    {
        SCOPED_TRACE(mode.path);
        for (long row = 0; row < list->GetItemCount(); ++row)
        {
            // The device is found through the row's item data and not by its row number, so the
            // test does not depend on the order in which the devices answered or are sorted.
            const bool wanted = frame->GetDevices().DeviceAt(list->GetItemData(row)).GetId() == mode.id;
            // Each row is set, not just the wanted one: a value of 0 under the same mask clears
            // the selection left by the previous mode, so one device is selected when the menu
            // command runs.
            list->SetItemState(row, wanted ? wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED : 0,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        }
        ProcessPendingEvents();
        EXPECT_TRUE(DriveModal<SerialTerminalDialog>(
            [this] { SendMenuCommand(frame, MainFrame::ID_SERIAL_TERMINAL); },
            [&](SerialTerminalDialog* dialog) {
                ASSERT_TRUE(RunUntil([dialog] { return dialog->IsConnected(); }, 5000)) << dialog->StatusText();
                EXPECT_EQ(Child<wxStaticText>(dialog, SerialTerminalDialog::ID_PATH_TEXT)->GetLabel(), mode.path);
                dialog->QueueBytes(bytes);
                // EXPECT and not ASSERT, so that after a timeout the comparison still reports how
                // much came back and Escape still closes the dialog before the next mode.
                EXPECT_TRUE(RunUntil([&] { return dialog->Captured().size() >= bytes.size(); }, 5000));
                EXPECT_TRUE(dialog->Captured() == bytes) << dialog->Captured().size() << " bytes back";
                PressKey(dialog, WXK_ESCAPE);
            }));
    }
}

TEST_F(DataDialogsTest, TerminalSendsAFileAndSavesEveryByteItReceived)
{
    StartAndSelect({"--device", "1:ip=203.0.113.2,port=4001,baud=15"});
    const std::vector<uint8_t> bytes = RandomBytes(20000);
    const std::string sendFile = HomeFile("to-send.bin");
    const std::string captureFile = HomeFile("capture.bin");
    {
        // Binary mode, and closed before the dialog opens, so that the complete file is on disk
        // when it is chosen for sending.
        FILE* file = std::fopen(sendFile.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    EXPECT_TRUE(DriveModal<SerialTerminalDialog>(
        [this] { SendMenuCommand(frame, MainFrame::ID_SERIAL_TERMINAL); },
        [&](SerialTerminalDialog* dialog) {
            ASSERT_TRUE(RunUntil([dialog] { return dialog->IsConnected(); }, 5000)) << dialog->StatusText();
            // The click opens a file dialog and does not return until it is answered;
            // wxTEST_DIALOG supplies the chosen file in the user's place.
            wxTEST_DIALOG(Click(dialog, SerialTerminalDialog::ID_SEND_FILE_BUTTON), ChooseFile(sendFile));
            ASSERT_TRUE(RunUntil([&] { return dialog->Captured().size() == bytes.size(); }, 5000));
            wxTEST_DIALOG(Click(dialog, SerialTerminalDialog::ID_SAVE_BUTTON), ChooseFile(captureFile));
            EXPECT_EQ(dialog->StatusText(), "Saved 20000 bytes to " + captureFile + ".");
            PressKey(dialog, WXK_ESCAPE);
        }));
    // The string is built from the range of bytes and not from a C string, so zero bytes are
    // compared as well.
    EXPECT_EQ(ReadFileBytes(captureFile), std::string(bytes.begin(), bytes.end()));
}

TEST_F(DataDialogsTest, TerminalSaysADroppedConnectionAndOpensItAgain)
{
    // The fault closes the connection of device 1 after ten bytes, just as many as the test queues
    // first.
    StartAndSelect({"--device", "1:ip=203.0.113.2,port=4001,baud=15", "--data-fault", "close:1:10"});
    EXPECT_TRUE(DriveModal<SerialTerminalDialog>(
        [this] { SendMenuCommand(frame, MainFrame::ID_SERIAL_TERMINAL); },
        [&](SerialTerminalDialog* dialog) {
            ASSERT_TRUE(RunUntil([dialog] { return dialog->IsConnected(); }, 5000)) << dialog->StatusText();
            dialog->QueueBytes(RandomBytes(10));
            ASSERT_TRUE(RunUntil([dialog] { return !dialog->IsConnected(); }, 5000));
            EXPECT_EQ(dialog->StatusText(), "The connection was closed by the other side.");
            EXPECT_EQ(dialog->Captured().size(), 10u) << "what came before the close is kept";
            ProcessPendingEvents();
            // Update events normally go out when the program is idle. Sending them now to the
            // dialog and its children brings the buttons up to date with the lost connection
            // before they are read.
            dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
            EXPECT_TRUE(dialog->FindWindow(SerialTerminalDialog::ID_OPEN_BUTTON)->IsEnabled());
            EXPECT_FALSE(dialog->FindWindow(SerialTerminalDialog::ID_SEND_BUTTON)->IsEnabled());
            Click(dialog, SerialTerminalDialog::ID_OPEN_BUTTON);
            ASSERT_TRUE(RunUntil([dialog] { return dialog->IsConnected(); }, 5000)) << dialog->StatusText();
            // Opening again keeps the capture, so the total becomes 10 + 5 = 15. Five bytes are
            // also fewer than the ten of the fault, so the second connection would stay up even if
            // its count began anew.
            dialog->QueueBytes(RandomBytes(5));
            EXPECT_TRUE(RunUntil([dialog] { return dialog->Captured().size() == 15; }, 3000));
            dialog->SetPosition(wxPoint(123, 77));
            PressKey(dialog, WXK_ESCAPE);
        }));
    // The next one opens where this one was left.
    EXPECT_TRUE(DriveModal<SerialTerminalDialog>([this] { SendMenuCommand(frame, MainFrame::ID_SERIAL_TERMINAL); },
                                                 [&](SerialTerminalDialog* dialog) {
                                                     EXPECT_EQ(dialog->GetPosition(), wxPoint(123, 77));
                                                     PressKey(dialog, WXK_ESCAPE);
                                                 }));
}

// The fault drops every 100th byte of device 2 and leaves device 1 alone. Of 20000 bytes 20000 /
// 100 = 200 are lost and 19800 return; the first one missing is the 100th, which is byte 99 when
// counted from 0.
TEST_F(DataDialogsTest, LinkTestShowsThePassAndTheExactLosses)
{
    StartAndSelect({"--device", "1:ip=203.0.113.2,port=4001,baud=15", "--device", "2:ip=203.0.113.2,port=4002,baud=15",
                    "--data-fault", "drop:2:100"});
    const struct
    {
        DeviceId id;
        const char* bytes;
        const char* verdict;
        const char* figures;
    } cases[] = {
        {1, "50000", "Pass", "Sent 50000 bytes, returned 50000, lost 0, corrupted 0\n"},
        {2, "20000", "Fail: 200 bytes lost",
         "Sent 20000 bytes, returned 19800, lost 200, corrupted 0, first "
         "difference at byte 99\n"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.verdict);
        wxListCtrl* list = frame->GetDeviceList();
        for (long row = 0; row < list->GetItemCount(); ++row)
        {
            const bool wanted = frame->GetDevices().DeviceAt(list->GetItemData(row)).GetId() == test.id;
            list->SetItemState(row, wanted ? wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED : 0,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        }
        ProcessPendingEvents();
        EXPECT_TRUE(DriveModal<LinkTestDialog>(
            [this] { SendMenuCommand(frame, MainFrame::ID_LINK_TEST); },
            [&](LinkTestDialog* dialog) {
                Child<wxTextCtrl>(dialog, LinkTestDialog::ID_BYTES_TEXT)->ChangeValue(test.bytes);
                // Set back for each case, so that a slow round in the first is not blamed on the
                // second. Only the rounds inside RunUntil count, not the click itself.
                longestRound = {};
                Click(dialog, LinkTestDialog::ID_START_BUTTON);
                // The report stays null until the test has ended, which makes it the sign that
                // verdict and figures are final.
                ASSERT_TRUE(RunUntil([dialog] { return dialog->Report() != nullptr; }, 30000));
                // Whatever the verdict adds after a semicolon is left out of the comparison;
                // without a semicolon BeforeFirst gives the whole text. The figures are likewise
                // compared only by their beginning.
                EXPECT_EQ(dialog->VerdictText().BeforeFirst(';'), test.verdict);
                EXPECT_TRUE(dialog->FiguresText().StartsWith(test.figures)) << dialog->FiguresText();
                EXPECT_LT(std::chrono::duration<double>(longestRound).count(), 0.25) << "the window was held up";
                PressKey(dialog, WXK_ESCAPE);
            }));
    }
}

TEST_F(DataDialogsTest, LinkTestSaysWhyThereIsNoPathAndTakesOneByHand)
{
    // A TCP client whose server list names another PC.
    StartAndSelect({"--device", "1:ip=203.0.113.2,mode=tcp-client,port=4001,server=198.51.100.9:4102,baud=15"});
    EXPECT_TRUE(DriveModal<LinkTestDialog>(
        [this] { SendMenuCommand(frame, MainFrame::ID_LINK_TEST); },
        [&](LinkTestDialog* dialog) {
            EXPECT_EQ(dialog->VerdictText(), "The device connects to the entries of its server list, and none names an "
                                             "address of this PC. Enter a local port to wait on.");
            // The address lacks its port, so the input is refused and no test may start.
            Child<wxTextCtrl>(dialog, LinkTestDialog::ID_PEER_TEXT)->ChangeValue("203.0.113.2");
            Click(dialog, LinkTestDialog::ID_START_BUTTON);
            EXPECT_EQ(dialog->VerdictText(), "Enter the peer as IP address:port.");
            EXPECT_FALSE(dialog->IsRunning());
            // As a server instead: nothing listens on the device's port, and the window says so.
            Child<wxChoice>(dialog, LinkTestDialog::ID_MODE_CHOICE)->SetSelection(1);
            Child<wxTextCtrl>(dialog, LinkTestDialog::ID_PEER_TEXT)->ChangeValue("");
            Click(dialog, LinkTestDialog::ID_START_BUTTON);
            ASSERT_TRUE(RunUntil([dialog] { return !dialog->IsRunning(); }, 5000));
            // Gives the window time to show the reason after the run has ended, before the text is
            // read.
            RunUntil([] { return false; }, 200);
            EXPECT_TRUE(dialog->VerdictText().StartsWith("203.0.113.2:4001 refused the connection"))
                << dialog->VerdictText();
            PressKey(dialog, WXK_ESCAPE);
        }));
}

TEST_F(DataDialogsTest, EscapeStopsALinkTestUnderWayAndTheDialogOpensWhereItWasLeft)
{
    // A slow line, so that the test is certain to be still under way when Escape is pressed.
    StartAndSelect({"--device", "1:ip=203.0.113.2,port=4001,baud=6"});
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(DriveModal<LinkTestDialog>([this] { SendMenuCommand(frame, MainFrame::ID_LINK_TEST); },
                                           [&](LinkTestDialog* dialog) {
                                               // 9600 baud: the five seconds' test has just begun.
                                               Click(dialog, LinkTestDialog::ID_START_BUTTON);
                                               RunUntil([] { return false; }, 300);
                                               // Without this check the test could pass on a run
                                               // that had ended, or never begun, before Escape.
                                               EXPECT_TRUE(dialog->IsRunning());
                                               dialog->SetPosition(wxPoint(140, 90));
                                               PressKey(dialog, WXK_ESCAPE);
                                           }));
    // The time covers opening the dialog, the 0.3 s wait and closing it. Staying under four
    // seconds shows that Escape did not wait for the five seconds' test to finish.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(DriveModal<LinkTestDialog>([this] { SendMenuCommand(frame, MainFrame::ID_LINK_TEST); },
                                           [&](LinkTestDialog* dialog) {
                                               EXPECT_EQ(dialog->GetPosition(), wxPoint(140, 90));
                                               // The new dialog takes over the position of the one
                                               // before it, but not its test.
                                               EXPECT_FALSE(dialog->IsRunning());
                                               PressKey(dialog, WXK_ESCAPE);
                                           }));
}

// Needs no devices and therefore no fixture: a main window is opened for each language and
// destroyed before the next.
TEST(DataDialogsLanguage, ToolsMenuOffersThemInEachLanguage)
{
    const struct
    {
        const char* language;
        const char* terminal;
        const char* linkTest;
    } cases[] = {
        {"en_us", "Serial &Terminal...", "&Link Test..."},
        {"zh_cn", "串口终端...(&T)", "链路测试...(&L)"},
        {"zh_tw", "串口終端...(&T)", "鏈路測試...(&L)"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.language);
        MainFrame* frame = OpenMainFrame(test.language);
        wxMenuBar* menus = frame->GetMenuBar();
        ASSERT_NE(menus->FindItem(MainFrame::ID_SERIAL_TERMINAL), nullptr);
        // GetItemLabel keeps the ampersand that marks the access key, so the key is checked along
        // with the wording; the Chinese labels carry it as a Latin letter in brackets at the end.
        // Both sides are compared as UTF-8.
        EXPECT_EQ(menus->FindItem(MainFrame::ID_SERIAL_TERMINAL)->GetItemLabel().utf8_string(), test.terminal);
        EXPECT_EQ(menus->FindItem(MainFrame::ID_LINK_TEST)->GetItemLabel().utf8_string(), test.linkTest);
        DestroyNow(frame);
    }
}

}  // namespace
