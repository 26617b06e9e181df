#pragma once

// Helpers for the window tests: message boxes and modal dialogs are answered with
// wxWidgets' own testing hooks, and a failed expectation becomes a test failure.

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/eventfilter.h>
#include <wx/string.h>
#include <wx/textdlg.h>

class GtestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GtestModalHook
#include <wx/testing.h>

class GtestModalHook : public wxTestingModalHook
{
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_string(); }
};

// Expects a message box with this text and caption, and answers it with `answer`.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage>
{
public:
    explicit ExpectMessage(const wxString& text, const wxString& caption = "Message", int answer = wxID_OK)
        : expectedText(text), expectedCaption(caption), answerId(answer)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage().utf8_string(), expectedText.utf8_string());
        EXPECT_EQ(dialog->GetCaption().utf8_string(), expectedCaption.utf8_string());
        return answerId;
    }
    wxString GetDefaultDescription() const override { return "message box \"" + expectedText + "\""; }

private:
    wxString expectedText;
    wxString expectedCaption;
    int answerId;
};

// Expects a modal dialog of type T and lets `act` work on it; act's result ends it.
template <class T>
class ExpectDialog : public wxExpectModalBase<T, ExpectDialog<T>>
{
public:
    explicit ExpectDialog(std::function<int(T*)> action) : act(std::move(action)) {}

protected:
    int OnInvoked(T* dialog) const override { return act(dialog); }

private:
    std::function<int(T*)> act;
};

// Answers the password prompt with `text`, or cancels it when `text` is null.
class AnswerPassword : public wxExpectModalBase<wxPasswordEntryDialog, AnswerPassword>
{
public:
    explicit AnswerPassword(const char* answer, std::function<void()> meanwhile = nullptr)
        : text(answer), whileOpen(std::move(meanwhile))
    {
    }

protected:
    int OnInvoked(wxPasswordEntryDialog* prompt) const override
    {
        EXPECT_EQ(prompt->GetTitle(), "Enter Password");
        EXPECT_EQ(prompt->GetValue(), "") << "every prompt starts empty";
        if (whileOpen)
            whileOpen();
        if (!text)
            return wxID_CANCEL;
        prompt->SetValue(text);
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override { return "password prompt"; }

private:
    const char* text;
    std::function<void()> whileOpen;
};

class MainFrame;
class wxDialog;
class wxWindow;
class wxFileDialog;

// Expects a file dialog and answers it with `path` (or its Cancel). GTK's chooser takes a
// path set before it is shown only once its folder is read: this waits for that, up to 3 s.
ExpectDialog<wxFileDialog> ChooseFile(const std::string& path, int answer = wxID_OK);

// Runs `command`, which shows a dialog modally for real, and calls `act` from inside the
// dialog's modal loop once a dialog that `isTarget` accepts is on screen, so that act can
// work on it as a user would. A dialog that never shows, or is still open
// 3 s after act, is ended with kModalGaveUp. True when act ran and the dialog then closed.
constexpr int kModalGaveUp = -77;
bool DriveModal(const std::function<void()>& command, const std::function<bool(wxDialog*)>& isTarget,
                const std::function<void(wxDialog*)>& act);
template <class T>
bool DriveModal(const std::function<void()>& command, const std::function<void(T*)>& act)
{
    return DriveModal(
        command, [](wxDialog* dialog) { return dynamic_cast<T*>(dialog) != nullptr; },
        [&act](wxDialog* dialog) { act(static_cast<T*>(dialog)); });
}

// Sends the menu command `id` to `window`, as its menu or tool does, and lets events run.
void SendMenuCommand(wxWindow* window, int id);

// A file of the test's own HOME, and the whole of a file's bytes.
std::string HomeFile(const std::string& name);
std::string ReadFileBytes(const std::string& path);

// Waits, letting events run, until `done` holds or `limitMs` has passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int limitMs = 3000);

// Starts the way the program does in the given stored language ("en_us", "zh_cn",
// "zh_tw", or nullptr for none) and opens the main window.
MainFrame* OpenMainFrame(const char* storedLanguage);
// Destroys a top-level window now rather than at the next idle time.
void DestroyNow(wxWindow* window);

// A key as the window system hands it to a dialog: the char hook every key passes through
// first, from the window with the focus up to the dialog. (Xvfb's keyboard does not reach a
// modal GTK dialog without a window manager to give it the focus.)
void PressKey(wxDialog* dialog, int key);

// Lets pending events run, as the event loop would between two user actions.
void ProcessPendingEvents();

// Writes a setting the way the program stores it (in the test's own HOME).
void StoreSetting(const wxString& name, const wxString& value);
void RemoveSetting(const wxString& name);

// Splits the log text into lines, dropping the empty line after the last line feed.
std::vector<wxString> SplitLines(const wxString& text);

class BatchProgressDialog;

// While it lives, `onPaint` sees the progress dialog and its message each time the dialog
// paints, and the dialog is asked to paint again: a test learns what a person would have
// seen while the program was busy.
class ProgressPaints : public wxEventFilter
{
public:
    using OnPaint = std::function<void(BatchProgressDialog& dialog, const wxString& message)>;
    explicit ProgressPaints(OnPaint onPaint);
    ~ProgressPaints() override;
    int FilterEvent(wxEvent& event) override;

private:
    OnPaint onPaint;
};

// Clicks the progress dialog's Cancel button with the real pointer; the dialog sees the
// click when it next reads its input. False when the click could not be sent.
bool QueueCancelClick(BatchProgressDialog& dialog);
