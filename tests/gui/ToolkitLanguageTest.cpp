// The toolkit's own texts in the window's language: the buttons of a message box and of the
// password prompt, and the file chooser, read back from the real GTK widgets on screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "GuiTestSupport.h"
#include "Language.h"
#include "MainFrame.h"
#include "PasswordPrompt.h"

namespace {

// The texts of the labels under `widget`, as drawn (a stock button draws its item's label).
void CollectTexts(GtkWidget* widget, std::vector<std::string>& texts)
{
    if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget))
        texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    // forall, not foreach: the inner children too.
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { CollectTexts(child, *static_cast<std::vector<std::string>*>(data)); },
            &texts);
}

// What each visible button under `widget` says.
void CollectButtons(GtkWidget* widget, std::vector<std::string>& labels)
{
    if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget))
    {
        std::vector<std::string> texts;
        CollectTexts(widget, texts);
        std::string text;
        for (const std::string& part : texts)
            text += part;
        if (!text.empty())
            labels.push_back(text);
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                CollectButtons(child, *static_cast<std::vector<std::string>*>(data));
            },
            &labels);
}

// Shows a GTK dialog of `type` through `show`, and once it is on screen reads the labels of
// its buttons and answers it with Cancel. Empty when no such dialog showed within 5 s.
std::vector<std::string> ButtonsOfShownDialog(const std::function<void()>& show, GType type)
{
    std::vector<std::string> labels;
    bool answered = false;
    wxTimer poll;
    const wxLongLong giveUp = wxGetLocalTimeMillis() + 5000;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item && !answered; item = item->next)
        {
            auto* window = static_cast<GtkWidget*>(item->data);
            if (!G_TYPE_CHECK_INSTANCE_TYPE(window, type) || !gtk_widget_get_mapped(window))
                continue;
            CollectButtons(window, labels);
            answered = true;
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        }
        g_list_free(windows);
        if (!answered && wxGetLocalTimeMillis() > giveUp)
        {
            answered = true;
            ADD_FAILURE() << "no dialog showed";
        }
        if (answered)
            poll.Stop();
    });
    poll.Start(50);
    show();
    poll.Stop();
    return labels;
}

bool AllAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

std::string Join(const std::vector<std::string>& labels)
{
    std::string joined;
    for (const std::string& label : labels)
        joined += "[" + label + "]";
    return joined;
}

// The catalogs of translations this process has mapped (gettext maps each one it reads).
std::vector<std::string> MappedCatalogs()
{
    std::vector<std::string> catalogs;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() > 3 && line.compare(line.size() - 3, 3, ".mo") == 0)
            catalogs.push_back(line.substr(line.rfind('/') + 1));
    return catalogs;
}

class ToolkitLanguageTest : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { frame = OpenMainFrame(GetParam()); }
    void TearDown() override { DestroyNow(frame); }
    bool Chinese() const { return std::string(GetParam()) != "en_us"; }

    // Every label in the window's language: Chinese, or plain English.
    void ExpectLanguage(const std::vector<std::string>& labels, size_t atLeast)
    {
        SCOPED_TRACE(Join(labels));
        EXPECT_GE(labels.size(), atLeast);
        for (const std::string& label : labels)
            EXPECT_EQ(AllAscii(label), !Chinese()) << label;
    }

    MainFrame* frame = nullptr;
};

}  // namespace

TEST_P(ToolkitLanguageTest, MessageBoxButtons)
{
    const std::vector<std::string> labels = ButtonsOfShownDialog(
        [this] { wxMessageBox(Translate("Confirm"), Translate("Confirm"), wxYES_NO | wxCANCEL, frame); },
        GTK_TYPE_MESSAGE_DIALOG);
    ExpectLanguage(labels, 3);
}

TEST_P(ToolkitLanguageTest, FileChooser)
{
    const std::vector<std::string> labels = ButtonsOfShownDialog(
        [this] {
            wxFileDialog chooser(frame, Translate("Load Profile"), wxEmptyString, wxEmptyString, "*.json",
                                 wxFD_OPEN | wxFD_FILE_MUST_EXIST);
            chooser.ShowModal();
        },
        GTK_TYPE_FILE_CHOOSER_DIALOG);
    // Its Cancel and Open buttons, and the places of its side bar.
    ExpectLanguage({labels.begin(), labels.begin() + std::min<size_t>(labels.size(), 2)}, 2);
    // The chooser brings in many kinds of GTK widgets: GTK's descriptions of their properties,
    // which no window shows, are left untranslated and their catalog unread.
    const std::vector<std::string> catalogs = MappedCatalogs();
    SCOPED_TRACE(Join(catalogs));
    EXPECT_EQ(std::count(catalogs.begin(), catalogs.end(), "gtk30-properties.mo"), 0);
    EXPECT_GE(std::count(catalogs.begin(), catalogs.end(), "gtk30.mo"), Chinese() ? 1 : 0);
}

TEST_P(ToolkitLanguageTest, PasswordPromptCaptionAndButtons)
{
    wxString caption;
    std::vector<std::string> labels;
    EXPECT_TRUE(DriveModal([this] { AskDevicePassword(frame); }, [](wxDialog* shown) { return shown->IsShown(); },
                           [&](wxDialog* prompt) {
                               caption = prompt->GetTitle();
                               for (int id : {wxID_OK, wxID_CANCEL})
                                   if (wxWindow* button = prompt->FindWindow(id))
                                       labels.push_back(button->GetLabel().utf8_string());
                               prompt->EndModal(wxID_CANCEL);
                           }));
    EXPECT_EQ(AllAscii(caption.utf8_string()), !Chinese()) << caption;
    ExpectLanguage(labels, 2);
}

INSTANTIATE_TEST_SUITE_P(Languages, ToolkitLanguageTest, testing::Values("en_us", "zh_cn", "zh_tw"));
