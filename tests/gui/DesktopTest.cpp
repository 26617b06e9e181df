#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <wx/app.h>
#include <wx/aui/auibar.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/renderer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "AssignAddressDialog.h"
#include "BatchResultDialog.h"
#include "Device.h"
#include "DevicePages.h"
#include "GuiTestSupport.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "ScreenCapture.h"
#include "Settings.h"
#include "ThemeColours.h"

namespace {

// The picture drawn at twice its size from its SVG source, as committed beside the program's
// other pictures: what a screen that scales by two must show, not the small one enlarged.
wxImage LargerDrawing(const char* name)
{
    return wxImage(wxString(VELMORA_SOURCE_DIR "/resources/icons/") + name + "@2x.png", wxBITMAP_TYPE_PNG);
}

bool SamePixels(const wxImage& shown, const wxImage& drawn)
{
    if (!shown.IsOk() || !drawn.IsOk() || shown.GetSize() != drawn.GetSize() || shown.HasAlpha() != drawn.HasAlpha())
        return false;
    const size_t count = static_cast<size_t>(drawn.GetWidth()) * drawn.GetHeight();
    return std::equal(drawn.GetData(), drawn.GetData() + 3 * count, shown.GetData()) &&
           (!drawn.HasAlpha() || std::equal(drawn.GetAlpha(), drawn.GetAlpha() + count, shown.GetAlpha()));
}

TEST(HiDpiTest, ToolbarAndMenuPicturesAreDrawnForAScreenThatScalesByTwo)
{
    MainFrame* frame = OpenMainFrame("en_us");
    ASSERT_EQ(frame->GetContentScaleFactor(), 2.0) << "this test runs with GDK_SCALE=2";
    auto* toolBar = wxDynamicCast(frame->FindWindow(MainFrame::ID_TOOLBAR), wxAuiToolBar);
    ASSERT_NE(toolBar, nullptr);
    const struct
    {
        int id;
        const char* picture;
    } tools[] = {{MainFrame::ID_SEARCH, "Search32"},
                 {MainFrame::ID_SETUP, "Setup32"},
                 {MainFrame::ID_ASSIGN_ADDRESSES, "AssignIP32"},
                 {MainFrame::ID_ADD_IP, "AddIP32"},
                 {MainFrame::ID_CLEAR_LIST, "ClearList32"},
                 {wxID_HELP, "Help32"}};
    for (const auto& tool : tools)
    {
        const wxBitmap shown = toolBar->FindTool(tool.id)->GetBitmapFor(toolBar);
        EXPECT_EQ(shown.GetSize(), wxSize(64, 64)) << tool.picture;
        EXPECT_TRUE(SamePixels(shown.ConvertToImage(), LargerDrawing(tool.picture))) << tool.picture;
    }
    const struct
    {
        int id;
        const char* picture;
    } items[] = {{MainFrame::ID_SEARCH, "Search16"}, {MainFrame::ID_SETUP, "Setup16"}, {wxID_HELP, "Help16"}};
    for (const auto& item : items)
    {
        const wxMenuItem* menuItem = frame->GetMenuBar()->FindItem(item.id);
        ASSERT_NE(menuItem, nullptr) << item.picture;
        const wxBitmap shown = menuItem->GetBitmapBundle().GetBitmap(wxSize(32, 32));
        EXPECT_TRUE(SamePixels(shown.ConvertToImage(), LargerDrawing(item.picture))) << item.picture;
    }
    DestroyNow(frame);
}

// Whatever size a screen asks for: the small drawing at scale 1, the large one at scale 2
// (decoded only when first asked for), and the large one resampled at a scale in between.
TEST(HiDpiTest, EachSizeOfAPictureComesFromItsDrawing)
{
    wxBitmapBundle bundle = MainFrame::GetBuiltinBitmap("icons/Search32.png");
    EXPECT_EQ(bundle.GetDefaultSize(), wxSize(32, 32));
    EXPECT_EQ(bundle.GetPreferredBitmapSizeAtScale(1), wxSize(32, 32));
    EXPECT_EQ(bundle.GetPreferredBitmapSizeAtScale(2), wxSize(64, 64));
    const wxImage small(VELMORA_SOURCE_DIR "/resources/icons/Search32.png", wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(SamePixels(bundle.GetBitmap(wxSize(32, 32)).ConvertToImage(), small));
    EXPECT_TRUE(SamePixels(bundle.GetBitmap(wxSize(64, 64)).ConvertToImage(), LargerDrawing("Search32")));
    const wxBitmap between = bundle.GetBitmap(wxSize(48, 48));
    ASSERT_TRUE(between.IsOk());
    EXPECT_EQ(between.GetSize(), wxSize(48, 48));
}

// The pictures of the menus, the toolbar and the window's icon, built in as pixels: each
// shows what its PNG holds, colours and transparency alike.
TEST(PicturesTest, EachPictureOfTheMainWindowShowsItsDrawing)
{
    for (const char* name : {"Search16", "Setup16", "AssignIP16", "AddIP16", "ClearList16", "update16", "Help16",
                             "Search32", "Setup32", "AssignIP32", "AddIP32", "ClearList32", "Help32"})
    {
        const wxString file = wxString("icons/") + name + ".png";
        const wxImage drawn(VELMORA_SOURCE_DIR "/resources/" + file, wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(drawn.IsOk()) << name;
        EXPECT_TRUE(SamePixels(MainFrame::GetBuiltinBitmap(file).GetBitmap(drawn.GetSize()).ConvertToImage(), drawn))
            << name;
    }
    const wxImage icon(VELMORA_SOURCE_DIR "/resources/icons/main16.png", wxBITMAP_TYPE_PNG);
    wxBitmap shown;
    shown.CopyFromIcon(MainFrame::GetBuiltinIcon("icons/main16.png"));
    EXPECT_TRUE(SamePixels(shown.ConvertToImage(), icon));
}

// How well the text of a captured piece of the screen reads: the contrast between its most
// common colour (the background) and the colour that stands out most from it among those
// of a few pixels at least (the text's strokes, not one stray pixel of its smoothing).
double TextContrast(const wxImage& shot)
{
    std::map<unsigned long, int> counts;
    const unsigned char* data = shot.GetData();
    for (int i = 0; i < shot.GetWidth() * shot.GetHeight(); ++i)
        ++counts[(data[3 * i] << 16) | (data[3 * i + 1] << 8) | data[3 * i + 2]];
    const auto colour = [](unsigned long rgb) { return wxColour(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF); };
    const auto background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
    double best = 1;
    for (const auto& [rgb, count] : counts)
        if (count >= 4)
            best = std::max(best, ContrastRatio(colour(rgb), colour(background->first)));
    return best;
}

const char* Theme()
{
    const char* theme = std::getenv("GTK_THEME");
    return theme ? theme : "the default theme";
}

// The device list's marked rows under the theme the test runs with (GTK_THEME): a device
// whose address another shares (amber) and one written from this window (grey).
TEST(ThemeTest, MarkedRowsOfTheDeviceListCanBeRead)
{
    NetLab lab;
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network,
                                 {"--quiet", "--device", "101:name=Shared-A,ip=192.168.1.254", "--device",
                                  "102:name=Shared-B,ip=192.168.1.254", "--device", "103:name=Moved,ip=192.168.1.20"}),
              nullptr);
    MainFrame* frame = OpenMainFrame("en_us");
    wxCommandEvent search(wxEVT_MENU, MainFrame::ID_SEARCH);
    frame->ProcessWindowEvent(search);
    ProcessPendingEvents();
    wxListCtrl* list = frame->GetDeviceList();
    ASSERT_EQ(list->GetItemCount(), 3);
    list->SetItemState(frame->DeviceRow(103), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxTEST_DIALOG(
        {
            wxCommandEvent assign(wxEVT_MENU, MainFrame::ID_ASSIGN_ADDRESSES);
            frame->ProcessWindowEvent(assign);
            ProcessPendingEvents();
        },
        ExpectDialog<AssignAddressDialog>([](AssignAddressDialog* dialog) {
            wxStaticCast(dialog->FindWindow(AssignAddressDialog::ID_FIRST_ADDRESS), wxTextCtrl)
                ->SetValue("192.168.1.30");
            return wxID_OK;
        }),
        ExpectDialog<BatchResultDialog>([](BatchResultDialog*) { return wxID_OK; }));
    // A selected row shows the theme's selection instead of its mark.
    for (long row = 0; row < list->GetItemCount(); ++row)
        list->SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    frame->Raise();
    for (int i = 0; i < 5; ++i)
    {
        ProcessPendingEvents();
        wxMilliSleep(50);
    }
    const struct
    {
        DeviceId id;
        const char* mark;
    } rows[] = {{101, "shared address"}, {102, "shared address"}, {103, "written"}};
    for (const auto& row : rows)
    {
        wxRect rect;
        ASSERT_TRUE(list->GetItemRect(frame->DeviceRow(row.id), rect));
        const wxImage shot = CaptureScreen(wxRect(list->ClientToScreen(rect.GetTopLeft()), rect.GetSize()));
        ASSERT_TRUE(shot.IsOk());
        EXPECT_GE(TextContrast(shot), 4.5) << row.mark << " row of " << row.id << " under " << Theme();
    }
    DestroyNow(frame);
}

// The Status page's values, coloured to stand apart from their labels.
TEST(ThemeTest, StatusValuesCanBeRead)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "status");
    auto* page = new StatusPage(frame);
    DeviceStatus status;
    for (wxString& value : status.values)
        value = "88888";
    status.valuesRead = StatusValueCount;
    page->ShowStatus(status);
    frame->SetClientSize(page->GetBestSize());
    frame->Show();
    frame->Raise();
    for (int i = 0; i < 5; ++i)
    {
        ProcessPendingEvents();
        wxMilliSleep(50);
    }
    int measured = 0;
    std::function<void(wxWindow*)> measure = [&](wxWindow* window) {
        for (wxWindow* child : window->GetChildren())
        {
            measure(child);
            if (!child->IsKindOf(wxCLASSINFO(wxStaticText)) || child->GetLabel() != "88888")
                continue;
            const wxImage shot = CaptureScreen(wxRect(child->GetScreenPosition(), child->GetSize()));
            ASSERT_TRUE(shot.IsOk());
            EXPECT_GE(TextContrast(shot), 4.5) << "status value under " << Theme();
            ++measured;
        }
    };
    measure(page);
    EXPECT_EQ(measured, StatusValueCount);
    DestroyNow(frame);
}

// GNOME's own session: the program starts under a Wayland compositor and works there, and
// the place remembered from an X session survives a Wayland one that cannot know it.
TEST(WaylandTest, StartsAndKeepsThePlaceRememberedUnderX)
{
    ASSERT_EQ(wxGetDisplayInfo().type, wxDisplayWayland) << "this test runs under weston";
    StoreWindowPlacement({300, 200, 900, 640, false});
    MainFrame* frame = OpenMainFrame("en_us");
    ASSERT_TRUE(frame->IsShown());
    for (int i = 0; i < 10 && frame->GetSize() != wxSize(900, 640); ++i)
    {
        ProcessPendingEvents();
        wxMilliSleep(20);
    }
    EXPECT_EQ(frame->GetSize(), wxSize(900, 640));
    // The window answers commands as under X.
    wxCommandEvent clear(wxEVT_MENU, MainFrame::ID_CLEAR_LIST);
    frame->ProcessWindowEvent(clear);
    ProcessPendingEvents();
    EXPECT_EQ(frame->GetDeviceList()->GetItemCount(), 0);
    frame->SetSize(wxSize(1000, 700));
    ProcessPendingEvents();
    frame->Close(true);
    ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    WindowPlacement kept;
    ASSERT_TRUE(LoadWindowPlacement(kept));
    EXPECT_EQ(kept.x, 300);
    EXPECT_EQ(kept.y, 200);
    EXPECT_EQ(kept.width, 1000);
    EXPECT_EQ(kept.height, 700);
}

// The font files this process has mapped whose name says they are a bold face.
std::vector<std::string> MappedBoldFaces()
{
    std::vector<std::string> faces;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/fonts/") != std::string::npos && line.find("Bold") != std::string::npos)
            faces.push_back(line.substr(line.find('/')));
    return faces;
}

// The list's row of headings, a window of its own (its class is private to the toolkit), once
// the list has been laid out.
int HeadingsHeight(wxListCtrl* list)
{
    list->SendSizeEvent();
    ProcessPendingEvents();
    return reinterpret_cast<wxWindow*>(list->m_headerWin)->GetSize().y;
}

// Run in a process of its own, before anything else has drawn: the list's headings are drawn
// in the normal weight, and measuring their row must not load the theme's bold face.
TEST(ListHeaderFontTest, MainWindowInEachLanguageStartsWithoutABoldFace)
{
    for (const char* language : {"en_us", "zh_cn"})
    {
        MainFrame* frame = OpenMainFrame(language);
        frame->Update();
        ProcessPendingEvents();
        EXPECT_EQ(MappedBoldFaces(), std::vector<std::string>()) << language;
        EXPECT_GT(HeadingsHeight(frame->GetDeviceList()), 0) << language;
        DestroyNow(frame);
    }
}

// Under each theme and scale: the row of headings is as tall as the toolkit's own header
// buttons, which the theme gives its padding, borders and minimum height.
TEST(ListHeaderTest, HeadingsRowIsAsTallAsTheToolkitsHeaderButtons)
{
    MainFrame* frame = OpenMainFrame("en_us");
    const int toolkitHeight = wxRendererNative::GetDefault().GetHeaderButtonHeight(frame->GetDeviceList());
    EXPECT_GT(toolkitHeight, frame->GetDeviceList()->GetCharHeight());
    EXPECT_EQ(HeadingsHeight(frame->GetDeviceList()), toolkitHeight);
    DestroyNow(frame);
}

}  // namespace
