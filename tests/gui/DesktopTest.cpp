#include <wx/aui/auibar.h>
#include <wx/menu.h>

#include "GuiTestSupport.h"
#include "MainFrame.h"

namespace {

// The picture drawn at twice its size from its SVG source, as committed beside the program's
// other pictures: what a screen that scales by two must show, not the small one enlarged.
wxImage LargerDrawing(const char* name)
{
    return wxImage(wxString(VELMORA_SOURCE_DIR "/resources/icons/") + name + "@2x.png", wxBITMAP_TYPE_PNG);
}

bool SamePixels(const wxImage& shown, const wxImage& drawn)
{
    if (!shown.IsOk() || !drawn.IsOk() || shown.GetSize() != drawn.GetSize())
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

}  // namespace
