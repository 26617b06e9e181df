/*
 * Presses the buttons of an UpdateDialog, with a simulated boot loader as the device, and checks
 * messages, log lines and the bytes that arrive. The fixture collects log lines in a static list,
 * confines the port search to a temporary directory and sets up secrets and language. A test then
 * links ports into that directory, opens the dialog, picks a file and clicks. Ports must be linked
 * before the dialog opens or refreshes, and the device is finished before its record is read.
 * Steps that show a modal box run inside wxTEST_DIALOG, which answers it in place of a user. A
 * derived fixture reaches the dialog through the main window's menu instead.
 */
#include <cstdlib>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>

#include "FirmwareTestSupport.h"
#include "GuiTestSupport.h"
#include "Language.h"
#include "ToolkitLanguage.h"
#include "Log.h"
#include "MainFrame.h"
#include "UpdateDialog.h"

namespace {

// The literals hold UTF-8; building a wxString from char* directly would decode them by the
// current locale.
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

const char* const kNoPort = "Serial port not avaliable!";

// The dialog as the main window makes it, but without a modal loop, so that a test can
// press its buttons. The ports it lists are the links in `portDirectory`.
class UpdateDialogTest : public testing::Test
{
protected:
    // Everything here has to be in place before Open, because the dialog already looks for ports
    // while it is built. Secrets and language are set anew each time, since some tests remove the
    // file or switch the language.
    void SetUp() override
    {
        // The list outlives the fixture object, so lines from an earlier test are dropped first.
        logged.clear();
        SetLogSink([](const wxString& text, bool isError) {
            logged.push_back((isError ? "[ERROR] " : "") + text.utf8_string());
        });
        portDirectory = MakeTempDir();
        // Only names starting with "tty" in this directory match, so the machine's real ports stay
        // out of the lists.
        setenv("VELMORA_SERIAL_PORTS", (portDirectory + "/tty*").c_str(), 1);
        WriteUserSecretsFile();
        UseLanguage("en_us");
    }
    // The dialog goes first, while the port pattern and the log sink it may use are still set.
    void TearDown() override
    {
        if (dialog)
            DestroyNow(dialog);
        unsetenv("VELMORA_SERIAL_PORTS");
        SetLogSink(nullptr);
    }

    // The log lines since the last look.
    static std::vector<std::string> Logged() { return std::exchange(logged, {}); }
    // Static because the sink is a lambda without captures and has no fixture object to reach.
    // Logged() swaps in an empty list, so a second call returns only the lines added since the
    // first.
    static std::vector<std::string> logged;

    static void UseLanguage(const char* code)
    {
        // LoadLanguage takes no code, so the setting has to be stored before it; CurrentLanguage
        // is then asked after the load.
        StoreSetting("Language", code);
        LoadLanguage();
        // The system's own texts (a file that cannot be opened) follow the window's language.
        UseToolkitLanguage(CurrentLanguage());
    }
    // The link gives a pseudo-terminal, whose own number varies, a fixed name that tests can sort
    // and compare. symlink does not replace an existing name, so a test that redirects a port
    // unlinks it first.
    void AddPort(const std::string& name, const std::string& device)
    {
        ASSERT_EQ(symlink(device.c_str(), (portDirectory + "/" + name).c_str()), 0);
    }
    std::string PortName(const std::string& name) const { return portDirectory + "/" + name; }

    // Opens the dialog; a message that shows while it opens must be expected by the caller.
    void Open()
    {
        // Without a parent nothing else destroys the dialog; TearDown does so through this
        // pointer. A test may therefore call Open once only.
        dialog = new UpdateDialog(nullptr, MainFrame::ID_UPDATE_DIALOG, "Firmware Update", wxDefaultPosition,
                                  wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    }

    // Sends the button's command event directly, with no need for mouse or focus. The handler runs
    // within ProcessWindowEvent, so any message box it shows appears before Click returns, and
    // events it queued are then worked off as well.
    void Click(int id)
    {
        wxWindow* button = dialog->FindWindow(id);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
        ProcessPendingEvents();
    }
    wxString Label(int id) const { return dialog->FindWindow(id)->GetLabel(); }

    std::vector<wxString> Ports() const
    {
        std::vector<wxString> ports;
        for (unsigned i = 0; i < dialog->GetPortList()->GetCount(); ++i)
            ports.push_back(dialog->GetPortList()->GetString(i));
        return ports;
    }
    // Each call makes a new directory, so files never overwrite one another, and they lie outside
    // the directory searched for ports.
    std::string WriteFirmware(const Bytes& bytes)
    {
        const std::string path = MakeTempDir() + "/firmware.bin";
        WriteFile(path, bytes);
        return path;
    }

    std::string portDirectory;
    // Null until Open, which is how TearDown knows whether there is a dialog to destroy.
    UpdateDialog* dialog = nullptr;
};

std::vector<std::string> UpdateDialogTest::logged;

// A message box whose text is checked, shown when no progress window is on screen.
// (IsKindOf rather than wxDynamicCast, whose unchecked inner cast upsets the sanitizer.)
ExpectDialog<wxMessageDialog> FinalMessage(const wxString& text)
{
    // The text is captured by copy because the check runs later, when the box shows, after this
    // function has returned. The returned wxID_OK is the user's answer to the box.
    return ExpectDialog<wxMessageDialog>([text](wxMessageDialog* box) {
        EXPECT_EQ(box->GetMessage().utf8_string(), text.utf8_string());
        EXPECT_EQ(box->GetCaption(), "Message");
        // A destroyed top-level window can stay in this list until the event loop next idles, so a
        // progress window that is merely hidden passes.
        for (wxWindow* window : wxTopLevelWindows)
            EXPECT_FALSE(window->IsKindOf(wxCLASSINFO(wxGenericProgressDialog)) && window->IsShown())
                << "the progress window is still open";
        return wxID_OK;
    });
}

TEST_F(UpdateDialogTest, WithoutPortsSaysSoWhenOpenedAndOnProgram)
{
    wxTEST_DIALOG(Open(), ExpectMessage(kNoPort));
    EXPECT_TRUE(Ports().empty());
    // The picked file does not exist: had it been read, the message would say so instead.
    dialog->GetFirmwarePicker()->SetPath(PortName("absent.bin"));
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), ExpectMessage(kNoPort));
}

TEST_F(UpdateDialogTest, IsBuiltAsTheHouseDialogs)
{
    SimulatedBootLoader device;
    AddPort("ttyV0", device.PortPath());
    Open();
    EXPECT_EQ(dialog->GetName(), "dialog");
    EXPECT_EQ(dialog->GetId(), MainFrame::ID_UPDATE_DIALOG);
    // With this style command events stop at the dialog instead of going on to its parent window.
    EXPECT_TRUE(dialog->HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    EXPECT_FALSE(dialog->HasFlag(wxRESIZE_BORDER));
    // Size and minimum size agree and there is no resize border, so the layout is fixed.
    EXPECT_EQ(dialog->GetSize(), dialog->GetMinSize());
    EXPECT_TRUE(dialog->GetPortList()->HasFlag(wxCB_READONLY));
    EXPECT_EQ(dialog->GetFirmwarePicker()->GetPath(), "");
    EXPECT_EQ(dialog->FindWindow(UpdateDialog::ID_PROGRAM_BUTTON)->GetSize().GetHeight(), 40);
    EXPECT_EQ(dialog->GetDefaultItem(), dialog->FindWindow(UpdateDialog::ID_FINISH_BUTTON))
        << "Enter never starts a firmware write";
    EXPECT_TRUE(UpdateDialog::GetBuiltinBitmap("icons/update48.png").IsOk());
    // Built-in pictures are found by exact name, upper and lower case included.
    EXPECT_FALSE(UpdateDialog::GetBuiltinBitmap("icons/Update48.png").IsOk());
    EXPECT_EQ(Label(UpdateDialog::ID_REFRESH_BUTTON), "Refresh");
    EXPECT_EQ(Label(UpdateDialog::ID_PROGRAM_BUTTON), "Program");
    EXPECT_EQ(Label(UpdateDialog::ID_FINISH_BUTTON), "Finish");
    EXPECT_EQ(Ports(), std::vector<wxString>{PortName("ttyV0")});
    EXPECT_EQ(dialog->GetPortList()->GetSelection(), 0);
}

// Refresh lists the ports plugged in since and keeps the one the user chose, wherever the
// list puts it now, so that Program writes where the user meant. A chosen port that is gone
// leaves none chosen, with a message, and Program then asks for one.
TEST_F(UpdateDialogTest, RefreshKeepsTheChosenPort)
{
    SimulatedBootLoader device;
    PseudoTerminal five;
    PseudoTerminal ten;
    AddPort("ttyV5", five.path);
    AddPort("ttyV7", device.PortPath());
    AddPort("ttyV10", ten.path);
    Open();
    ASSERT_EQ(Ports(), (std::vector<wxString>{PortName("ttyV5"), PortName("ttyV7"), PortName("ttyV10")}));
    EXPECT_EQ(dialog->GetPortList()->GetSelection(), 0) << "the first when the dialog opens";
    // This picks ttyV7 at index 1. Once ttyV2 is listed in front, ttyV7 moves to index 2 and index
    // 1 is ttyV5, so a refresh that kept the index would program the wrong device.
    dialog->GetPortList()->SetSelection(1);

    PseudoTerminal pluggedIn;
    AddPort("ttyV2", pluggedIn.path);
    Click(UpdateDialog::ID_REFRESH_BUTTON);
    EXPECT_EQ(Ports(),
              (std::vector<wxString>{PortName("ttyV2"), PortName("ttyV5"), PortName("ttyV7"), PortName("ttyV10")}));
    EXPECT_EQ(dialog->GetPortList()->GetStringSelection(), PortName("ttyV7"));
    const Bytes firmware = PatternImage(2);
    dialog->GetFirmwarePicker()->SetPath(WriteFirmware(firmware));
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), FinalMessage("Firmware update OK!"));
    device.Finish();
    EXPECT_EQ(device.Recorded(), firmware);

    // Unplugged: nothing is chosen in its place, not even after another refresh.
    ASSERT_EQ(unlink(PortName("ttyV7").c_str()), 0);
    wxTEST_DIALOG(
        Click(UpdateDialog::ID_REFRESH_BUTTON),
        ExpectMessage("The serial port " + PortName("ttyV7") + " is no longer listed; choose the port to program."));
    EXPECT_EQ(Ports(), (std::vector<wxString>{PortName("ttyV2"), PortName("ttyV5"), PortName("ttyV10")}));
    EXPECT_EQ(dialog->GetPortList()->GetSelection(), wxNOT_FOUND);
    // No box is expected this time: the loss was told once, and with nothing chosen there is no
    // port to miss.
    Click(UpdateDialog::ID_REFRESH_BUTTON);
    EXPECT_EQ(dialog->GetPortList()->GetSelection(), wxNOT_FOUND);
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), ExpectMessage("Choose the serial port to program."));
    for (const PseudoTerminal* line : {&five, &ten, &pluggedIn})
    {
        // FIONREAD counts the bytes waiting at the device end, and 0 shows that nothing was sent
        // to that port. Starting at -1 keeps an untouched variable from passing as 0.
        int waiting = -1;
        ASSERT_EQ(ioctl(line->device, FIONREAD, &waiting), 0);
        EXPECT_EQ(waiting, 0) << line->path << " received something";
    }
}

struct RefusedChoice
{
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    long fileSize;       // -1: none picked, -2: a path with no file
    const char* reason;  // after "The firmware file PATH "; none for no file picked
};

// WithParamInterface adds only access to the parameter, so set-up and tear-down stay those of the
// dialog fixture.
class RefusedFirmware : public UpdateDialogTest, public testing::WithParamInterface<RefusedChoice>
{
};

TEST_P(RefusedFirmware, SaysWhyAndLeavesThePortAlone)
{
    SimulatedBootLoader device;
    AddPort("ttyV0", device.PortPath());
    Open();
    const RefusedChoice& c = GetParam();
    std::string path;
    // A size of -1 matches neither branch and leaves the path empty, which stands for no file
    // picked.
    if (c.fileSize >= 0)
        path = WriteFirmware(Bytes(static_cast<size_t>(c.fileSize), 0x11));
    else if (c.fileSize == -2)
        path = PortName("absent.bin");
    dialog->GetFirmwarePicker()->SetPath(path);
    // The reason is null in the row without a file; the empty path selects the other branch, so
    // the null is never appended.
    const std::string message =
        path.empty() ? "Please select a firmware." : "The firmware file " + path + " " + c.reason;
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), ExpectMessage(message));
    // The device is finished first, so that bytes still on their way would be counted before the
    // capture is called empty.
    device.Finish();
    EXPECT_TRUE(device.Captured().empty());
    // The whole list is compared, so the refusal is the only line: no line announcing an update
    // comes before it.
    EXPECT_EQ(Logged(), std::vector<std::string>{"[ERROR] " + message}) << "the log keeps the refusal";
}

// The empty file has its own row because 0 is a multiple of 1024 and would pass a check of the
// size alone. 1000 bytes fall 24 short of one block.
INSTANTIATE_TEST_SUITE_P(Choices, RefusedFirmware,
                         testing::Values(RefusedChoice{"NonePicked", -1, nullptr},
                                         RefusedChoice{"Missing", -2, "cannot be opened: No such file or directory."},
                                         RefusedChoice{"Empty", 0, "is not an image: it is empty."},
                                         RefusedChoice{
                                             "NotWholeBlocks", 1000,
                                             "is not an image: its size, 1000 bytes, is not a multiple of 1024."}),
                         [](const testing::TestParamInfo<RefusedChoice>& param) { return param.param.name; });

TEST_F(UpdateDialogTest, ProgramWritesTheFirmwareAndStaysOpen)
{
    SimulatedBootLoader device;
    AddPort("ttyV0", device.PortPath());
    Open();
    const Bytes firmware = PatternImage(3);
    dialog->GetFirmwarePicker()->SetPath(WriteFirmware(firmware));
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), FinalMessage("Firmware update OK!"));
    // Again, from the same dialog: nothing of the first upload is left over.
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), FinalMessage("Firmware update OK!"));
    device.Finish();
    // Two uploads arrived, yet the record equals one image, so the second took the place of the
    // first.
    EXPECT_EQ(device.Recorded(), firmware);
    // One upload is 44 bytes ahead of the blocks, three blocks of 1026 bytes on the line (1024 of
    // them image) and one end byte: 44 + 3078 + 1 = 3123, and 6246 for both.
    EXPECT_EQ(device.Captured().size(), 2 * (44u + 3 * 1026 + 1));
}

TEST_F(UpdateDialogTest, FailedUploadClosesTheProgressWindowBeforeItsMessage)
{
    // The option counts blocks from 0 and gives the number of refusals: "1:3" refuses the second
    // block three times. The message counts from 1 and so speaks of block 2 of 3.
    SimulatedBootLoader device({"--refuse-block", "1:3"});
    AddPort("ttyV0", device.PortPath());
    Open();
    dialog->GetFirmwarePicker()->SetPath(WriteFirmware(PatternImage(3)));
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON),
                  FinalMessage("The boot loader refused the firmware at block 2 of 3 three times. The converter "
                               "may hold a partial image: program it again."));
    device.Finish();
    // Block 0 once, block 1 three times, and no end marker.
    EXPECT_EQ(device.Captured().size(), 44u + 4 * 1026);
}

// Every attempt leaves its lines in the log, for Save Log...: port, file, size and blocks,
// then how it ended. A port that changed after the list was made is told before the file
// is read.
TEST_F(UpdateDialogTest, EveryUpdateIsLoggedWithItsOutcome)
{
    SimulatedBootLoader device({"--wrong-tag"});
    AddPort("ttyV0", device.PortPath());
    PseudoTerminal other;
    AddPort("ttyV1", other.path);
    Open();
    const std::string firmware = WriteFirmware(PatternImage(3));
    dialog->GetFirmwarePicker()->SetPath(firmware);
    const std::string port = PortName("ttyV0");
    const std::string refused = "The boot loader on " + port +
                                " refused the handshake: its answer was not the session tag. Check HandshakeKey "
                                "and UpdateSessionTag in firmware.conf.";
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), FinalMessage(refused));
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{"Firmware update through " + port + ": " + firmware + ", 3072 bytes, 3 blocks.",
                                        "[ERROR] " + refused}));

    // The second port turns into a plain file, then goes away.
    dialog->GetPortList()->SetSelection(1);
    const std::string second = PortName("ttyV1");
    ASSERT_EQ(unlink(second.c_str()), 0);
    // The name now leads to the firmware file, which exists but is not a terminal.
    AddPort("ttyV1", firmware);
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), ExpectMessage(second + " is not a serial port."));
    ASSERT_EQ(unlink(second.c_str()), 0);
    const std::string gone = "The serial port " + second + " is not there: was the adapter unplugged?";
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), ExpectMessage(gone));
    // Neither attempt has a line with file and size, because each ended at the port.
    EXPECT_EQ(Logged(), (std::vector<std::string>{"[ERROR] " + second + " is not a serial port.", "[ERROR] " + gone}));
    device.Finish();
}

TEST_F(UpdateDialogTest, ASecretsFileAnyoneMayChangeIsWarnedOfBeforeTheUpdate)
{
    const std::string secrets = WriteUserSecretsFile();
    // The last digit of 0666 lets any user write the file, which is what the warning is about. The
    // update still goes ahead, as the second expected box shows.
    ASSERT_EQ(chmod(secrets.c_str(), 0666), 0);
    SimulatedBootLoader device;
    AddPort("ttyV0", device.PortPath());
    Open();
    dialog->GetFirmwarePicker()->SetPath(WriteFirmware(PatternImage(1)));
    const std::string warning = secrets +
                                " can be changed by any user of this machine, who could put a key of their own in it: "
                                "make it and its folder writable by their owner alone (chmod o-w).";
    // The boxes are expected in this order: the warning first, the result after it.
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), ExpectMessage(warning), FinalMessage("Firmware update OK!"));
    device.Finish();
    EXPECT_EQ(device.Recorded(), PatternImage(1));
    const std::vector<std::string> lines = Logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[ERROR] " + warning);
    // Takes the write permission of other users away again, so that the warning does not turn up
    // in a later test.
    chmod(secrets.c_str(), 0600);
}

TEST_F(UpdateDialogTest, FailuresAreToldInTheChosenLanguage)
{
    // The language is chosen before Open, so that the dialog is built with it. Block 0 of the
    // option appears in the message as the first of two.
    UseLanguage("zh_tw");
    SimulatedBootLoader device({"--refuse-block", "0:3"});
    AddPort("ttyV0", device.PortPath());
    Open();
    dialog->GetFirmwarePicker()->SetPath(WriteFirmware(PatternImage(2)));
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON),
                  FinalMessage(U("引導程序三次拒絕了第 1 塊固件（共 2 塊）。轉換器中可能只有部分固件：請重新寫入。")));
    device.Finish();
}

TEST_F(UpdateDialogTest, MissingSecretsAreReportedAndNothingIsSent)
{
    // An installed secrets file could supply the keys, and the expected message would then not
    // appear; the test is skipped instead of failing on such a machine.
    if (std::filesystem::exists("/etc/velmoragui/firmware.conf"))
        GTEST_SKIP() << "this machine has an installation secrets file";
    RemoveUserSecretsFile();
    SimulatedBootLoader device;
    AddPort("ttyV0", device.PortPath());
    Open();
    dialog->GetFirmwarePicker()->SetPath(WriteFirmware(PatternImage(1)));
    // The message names both places searched. XDG_CONFIG_HOME must be set when the tests run,
    // because a std::string cannot be built from the null that getenv returns otherwise.
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON),
                  ExpectMessage("The firmware update is not configured: HandshakeKey and UpdateSessionTag must be "
                                "set in /etc/velmoragui/firmware.conf or " +
                                std::string(std::getenv("XDG_CONFIG_HOME")) + "/velmoragui/firmware.conf."));
    device.Finish();
    EXPECT_TRUE(device.Captured().empty());
}

TEST_F(UpdateDialogTest, FinishEndsTheModalLoop)
{
    SimulatedBootLoader device;
    AddPort("ttyV0", device.PortPath());
    Open();
    // ShowModal returns only when the loop ends, so the click is queued beforehand and runs inside
    // the loop. Clicking directly here would come before there is a loop to end.
    dialog->CallAfter([this] { Click(UpdateDialog::ID_FINISH_BUTTON); });
    EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
}

TEST_F(UpdateDialogTest, SimplifiedChineseLabelsAndMessages)
{
    UseLanguage("zh_cn");
    wxTEST_DIALOG(Open(), ExpectMessage(kNoPort));  // no table entry: English
    EXPECT_EQ(Label(UpdateDialog::ID_REFRESH_BUTTON), U("刷新"));
    EXPECT_EQ(Label(UpdateDialog::ID_PROGRAM_BUTTON), U("写入"));
    EXPECT_EQ(Label(UpdateDialog::ID_FINISH_BUTTON), U("结束"));
    std::vector<wxString> texts;
    // Picks the static texts out of all children in their order in the dialog: the note, then the
    // captions of the port and the file.
    for (wxWindow* child : dialog->GetChildren())
        if (child->IsKindOf(wxCLASSINFO(wxStaticText)))
            texts.push_back(child->GetLabel());
    EXPECT_EQ(texts, (std::vector<wxString>{Translate(UpdateDialog::kNoteText), U("串口"), U("固件")}));
    // The comparison above passes for an untranslated note too, since Translate would give the
    // same text on both sides; this looks for actual Chinese words.
    EXPECT_TRUE(texts[0].Contains(U("升级完成以前请勿断电")));

    SimulatedBootLoader device;
    AddPort("ttyV0", device.PortPath());
    // The list was empty before, and Program works next without the test choosing a port, so this
    // refresh selects one. That differs from a refresh after the chosen port has gone, which
    // leaves none selected.
    Click(UpdateDialog::ID_REFRESH_BUTTON);
    dialog->GetFirmwarePicker()->SetPath(WriteFirmware(PatternImage(2)));
    wxTEST_DIALOG(Click(UpdateDialog::ID_PROGRAM_BUTTON), FinalMessage(U("固件升级完成!")));
}

// Through the main window's Tools > Firmware update command.
class FirmwareUpdateCommand : public UpdateDialogTest
{
protected:
    // The base fixture's `dialog` stays null here, because the main window makes its own. The
    // frame goes first, while the log sink and the port pattern are still set.
    void TearDown() override
    {
        if (frame)
            DestroyNow(frame);
        UpdateDialogTest::TearDown();
    }
    // The menu command shows the dialog modally and returns only once it closes. The checks
    // therefore run in the callback, while the dialog is up, and the wxID_CANCEL they return
    // closes it.
    void OpenFromMainWindow(const char* language)
    {
        frame = OpenMainFrame(language);
        wxTEST_DIALOG(
            {
                wxCommandEvent event(wxEVT_MENU, MainFrame::ID_FIRMWARE_UPDATE);
                frame->ProcessWindowEvent(event);
            },
            ExpectDialog<UpdateDialog>([this](UpdateDialog* opened) {
                EXPECT_EQ(opened->GetTitle(), Translate("Firmware Update"));
                EXPECT_EQ(opened->GetId(), MainFrame::ID_UPDATE_DIALOG);
                EXPECT_EQ(opened->GetParent(), frame);
                EXPECT_TRUE(opened->HasFlag(wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX));
                EXPECT_FALSE(opened->HasFlag(wxRESIZE_BORDER));
                EXPECT_EQ(opened->GetFirmwarePicker()->GetPath(), "");
                EXPECT_EQ(opened->GetPortList()->GetCount(), 1u);
                return wxID_CANCEL;
            }));
    }

    MainFrame* frame = nullptr;
};

TEST_F(FirmwareUpdateCommand, OpensTheDialogWithItsTranslatedCaption)
{
    // One port has to exist before the dialog opens; with none it would show its message about
    // missing ports, which is not expected here.
    PseudoTerminal line;
    AddPort("ttyV0", line.path);
    OpenFromMainWindow("zh_cn");
}

}  // namespace
