// Pictures of the main window and its dialogs for a person to look at, not checks:
//   run-isolated.sh --netns --xvfb -- env VELMORA_SHOTS=DIR gui_tests
//     --gtest_also_run_disabled_tests --gtest_filter='ScreenshotTour.*'
// (start a window manager first, e.g. `twm &`, to see the windows as they are decorated).
#include <thread>
#include <wx/listctrl.h>

#include "AboutDialog.h"
#include "GuiTestSupport.h"
#include "IpConnectDialog.h"
#include "Log.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "ScreenCapture.h"
#include "Settings.h"

namespace {

// The ASSERT macros return only from this function, so after a failed one the test is marked
// failed but the tour goes on to its next picture.
void Save(const wxImage& image, const char* name)
{
    const char* directory = getenv("VELMORA_SHOTS");
    ASSERT_NE(directory, nullptr) << "set VELMORA_SHOTS to a directory";
    ASSERT_TRUE(image.SaveFile(wxString(directory) + "/" + name + ".png", wxBITMAP_TYPE_PNG));
}

wxRect Screen() { return wxRect(0, 0, 1280, 1024); }

// Twenty rounds with 10 ms between them, at least 200 ms in all: events that arrive only after one
// round, such as repaints, are handled in a later one before the picture is taken.
void Settle()
{
    for (int i = 0; i < 20; ++i)
    {
        ProcessPendingEvents();
        wxMilliSleep(10);
    }
}

}  // namespace

TEST(ScreenshotTour, DISABLED_SearchAndList)
{
    for (const char* language : {"en_us", "zh_cn"})
    {
        SCOPED_TRACE(language);
        // Drops the stored size and place, so that what an earlier run or language left behind
        // does not shape this window.
        OpenSettings()->DeleteGroup("MainWindow");
        MainFrame* frame = OpenMainFrame(language);
        NetLab lab;
        const NetLab::Network* network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        ASSERT_NE(lab.StartSimulator(network, {"--device", "101:name=Bravo,model=VS-300,ip=192.168.1.100", "--device",
                                               "202:name=alpha,model=VS-100,ip=192.168.1.9", "--device",
                                               "303:name=charlie,model=VS-200,ip=192.168.1.20"}),
                  nullptr);
        Settle();
        // What the screen shows 1.5 s into the search, taken while the GUI thread blocks.
        wxImage during;
        // The search command returns only when it is done, so the picture of it under way has to
        // come from a second thread. A search that ended within 1.5 s would be pictured already
        // finished.
        std::thread camera([&during] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            during = CaptureScreen(Screen());
        });
        wxCommandEvent search(wxEVT_MENU, MainFrame::ID_SEARCH);
        frame->ProcessWindowEvent(search);
        // The join must come before `during` is read: until then the camera thread may still be
        // writing it.
        camera.join();
        Save(during, (std::string("search-busy-") + language).c_str());

        frame->GetDeviceList()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // Sorted by IP address, ascending. The addresses tell the two possible orders apart: by
        // number .9, .20, .100, as text .100, .20, .9.
        frame->SortRows(2, true);
        ::LogMessage("Command Timeout, device offline?", true);
        // A command clears the error line in the status bar, so the error is logged again after
        // this one to be in the picture.
        wxCommandEvent log(wxEVT_MENU, MainFrame::ID_SHOW_LOG);
        frame->ProcessWindowEvent(log);
        ::LogMessage("Command Timeout, device offline?", true);
        Settle();
        Save(CaptureScreen(Screen()), (std::string("main-") + language).c_str());

        // The command stays inside the dialog's modal loop until the second function calls
        // EndModal; -1 ends it as a cancel, so no connection is tried.
        DriveModal<IpConnectDialog>(
            [&] {
                wxCommandEvent addIp(wxEVT_MENU, MainFrame::ID_ADD_IP);
                frame->ProcessWindowEvent(addIp);
            },
            [&](IpConnectDialog* dialog) {
                Settle();
                Save(CaptureScreen(Screen()), (std::string("add-ip-") + language).c_str());
                dialog->EndModal(-1);
            });
        DriveModal<AboutDialog>(
            [&] {
                wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
                frame->ProcessWindowEvent(about);
            },
            [&](AboutDialog* dialog) {
                Settle();
                Save(CaptureScreen(Screen()), (std::string("about-") + language).c_str());
                dialog->EndModal(0);
            });
        DestroyNow(frame);
    }
}
