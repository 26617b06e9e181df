// The busy dialog as the user sees it: read back from the X server right after the
// constructor returns, before any event is processed, as the blocking call that follows
// would leave it.
#include <wx/stattext.h>

#include "BusyDialog.h"
#include "GuiTestSupport.h"
#include "MainFrame.h"
#include "ScreenCapture.h"

namespace {

const wxColour kText(0, 0, 160);
const wxColour kBackground(240, 240, 240);

}  // namespace

TEST(BusyDialogOnScreen, IsPaintedAndCentredBeforeTheCallerBlocks)
{
    MainFrame* frame = OpenMainFrame("en_us");
    const struct
    {
        const char* message;
    } cases[] = {{"Searching, please wait..."},
                 {"Connecting, please wait... and a message far longer than the placeholder it replaces"},
                 {"正在搜索，请稍候..."}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        const wxString message = wxString::FromUTF8(c.message);
        {
            BusyDialog busy(frame, message, MainFrame::ID_BUSY_DIALOG, "Busy Dialog", wxDefaultPosition,
                            wxSize(400, 300), wxBORDER_STATIC | wxTAB_TRAVERSAL);
            const wxRect textRect = busy.GetMessageText()->GetScreenRect();
            const wxImage text = CaptureScreen(textRect);
            ASSERT_TRUE(text.IsOk());
            // Glyphs are anti-aliased: count the pixels that are clearly the text colour.
            EXPECT_GT(CountPixels(text, kText, 40), textRect.height) << "the message is not on screen";
            const wxImage whole = CaptureScreen(busy.GetScreenRect());
            EXPECT_GT(CountPixels(whole, kBackground, 2), whole.GetWidth() * whole.GetHeight() / 2);

            // Fitted to the whole message, then centred over the main window.
            EXPECT_GE(busy.GetClientSize().x, busy.GetMessageText()->GetBestSize().x + 2 * 80);
            const wxRect dialogRect = busy.GetScreenRect();
            const wxRect parentRect = frame->GetScreenRect();
            EXPECT_NEAR(dialogRect.x + dialogRect.width / 2, parentRect.x + parentRect.width / 2, 2);
            EXPECT_NEAR(dialogRect.y + dialogRect.height / 2, parentRect.y + parentRect.height / 2, 2);
        }
        ProcessPendingEvents();
    }
    DestroyNow(frame);
}
