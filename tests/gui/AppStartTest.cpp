#include <cstdio>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "AboutDialog.h"
#include "GuiTestSupport.h"
#include "Language.h"
#include "MainFrame.h"
#include "VelmoraGUIApp.h"

#ifndef HOLD_INSTANCE_LOCK
#error "HOLD_INSTANCE_LOCK must name the lock-holding helper"
#endif

namespace {

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// Another running copy of the program, as far as the lock is concerned.
class OtherInstance
{
public:
    OtherInstance() : pipe(popen(HOLD_INSTANCE_LOCK, "w")) {}
    ~OtherInstance() { Stop(); }
    void Stop()
    {
        if (pipe)
            pclose(pipe);
        pipe = nullptr;
    }
    bool WaitUntilLocked()
    {
        wxSingleInstanceChecker probe;
        for (int i = 0; i < 100; ++i)
        {
            probe.Create("AppNameMutex");
            if (probe.IsAnotherRunning())
                return true;
            wxMilliSleep(50);
        }
        return false;
    }

private:
    FILE* pipe;
};

}  // namespace

TEST(AppStart, SecondCopyIsRefusedInTheStoredLanguage)
{
    StoreSetting("Language", "zh_tw");
    OtherInstance other;
    ASSERT_TRUE(other.WaitUntilLocked());

    bool started = true;
    wxTEST_DIALOG(started = wxGetApp().OnInit(), ExpectMessage(U("另一個進程正在運行，程序將退出！")));
    EXPECT_FALSE(started);
    EXPECT_EQ(wxGetApp().GetMainFrame(), nullptr);
    EXPECT_EQ(CurrentLanguage(), LANGUAGE_TRADITIONAL_CHINESE);

    // Once the other copy has gone, a start succeeds, with the title in the stored language.
    other.Stop();
    ASSERT_TRUE(wxGetApp().OnInit());
    MainFrame* frame = wxGetApp().GetMainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), Translate("VelmoraGUI"));
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(3), U("幫助(&H)"));
    DestroyNow(frame);
    EXPECT_EQ(wxGetApp().GetMainFrame(), nullptr) << "no dangling window behind the log";
    wxGetApp().OnExit();
}

TEST(AppStart, LibraryErrorsGetTheirOwnMessageBox)
{
    wxTEST_DIALOG(ShowLibraryError("Bind socket failed!"),
                  ExpectMessage("Bind socket failed!", "VelmoraLib Fatal Error!"));
}

TEST(AboutBox, ShowsLogoFixedTextAndOkInEveryLanguage)
{
    const struct
    {
        const char* language;
        const char* title;
    } cases[] = {{"en_us", "About"}, {"zh_cn", "关于"}, {"zh_tw", "關於"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.language);
        MainFrame* frame = OpenMainFrame(c.language);
        bool shown = false;
        auto inspect = [&](AboutDialog* dialog) {
            shown = true;
            EXPECT_EQ(dialog->GetTitle(), Translate("About"));
            EXPECT_EQ(dialog->GetId(), MainFrame::ID_ABOUT_DIALOG);
            auto* logo = wxDynamicCast(dialog->FindWindowByName("staticBitmap", dialog), wxStaticBitmap);
            EXPECT_TRUE(logo && logo->GetBitmap().IsOk() && logo->GetBitmap().GetSize() == wxSize(430, 80));
            auto* text = wxDynamicCast(dialog->FindWindowByName("staticText", dialog), wxStaticText);
            EXPECT_TRUE(text && text->GetLabel() == AboutDialog::kAboutText);
            auto* ok = wxDynamicCast(dialog->FindWindow(AboutDialog::ID_OK_BUTTON), wxButton);
            EXPECT_TRUE(ok && ok->GetLabel() == "OK");
            EXPECT_GE(dialog->GetClientSize().x, 430 + 2 * 5);
            return 0;
        };
        wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
        wxTEST_DIALOG(frame->ProcessWindowEvent(about), ExpectDialog<AboutDialog>(inspect));
        EXPECT_TRUE(shown);
        EXPECT_EQ(Translate("About"), U(c.title)) << "the title has a row of its own";
        DestroyNow(frame);
    }
}
