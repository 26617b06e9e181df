#pragma once

// One result for every operation on devices: a code and the English message that says it
// (a key of the translation tables). The window and `velmora` both speak from these.

#include <vector>
#include <wx/string.h>

enum class ResultCode
{
    Ok,
    Timeout,           // the device did not answer
    PasswordRequired,  // the device wants its password verified first
    ExecuteFailed,     // the device answered with a failure
    Parameter,         // the device or the library refused a value
    Connection,        // no connection could be made or kept
    Invalid,           // refused before anything was sent: a value breaks a rule
    Interrupted,       // stopped by the person
    SharedId,          // refused: more than one device answers as this ID
    Misanswered,       // the device answered, but not as asked: another sequence number or ID, a malformed frame
    Unknown,
    Changed,   // not written: the device changed since it was read (the changed keys are the arguments)
    Declined,  // not written: the person declined to lose what the write would replace
};

struct Result
{
    Result() = default;
    Result(ResultCode resultCode, const wxString& text, const wxString& systemCause = wxString())
        : code(resultCode), message(text), cause(systemCause)
    {
    }

    ResultCode code = ResultCode::Ok;
    wxString message;  // English; empty for Ok. A format when there are arguments
    wxString cause;    // the system's own words for it (its error text, already in the user's language), or empty
    std::vector<wxString> arguments = {};  // what fills the message's %s, in order, once translated

    bool Ok() const { return code == ResultCode::Ok; }
};

// The result of a library result code, with its message ("Command Timeout, device offline?").
Result LibraryResult(int libraryCode);

// The result of a request that failed with a library result code, told by what the library
// heard meanwhile: a request that only ever got wrong answers did not time out.
Result ExchangeResult(int libraryCode);
// The result of a failed connection attempt, with the system's reason for it.
Result ConnectionResult(int libraryCode, int systemError);

// The message translated with its arguments filled in, and its cause behind it.
wxString ResultText(const Result& result);

// The message of a result in `format` (its message or the translation of it), each
// conversion (%s, %d, %i, %u, %lu) replaced by the next argument, already text.
wxString FillArguments(const wxString& format, const std::vector<wxString>& arguments);

// A stable word for a result code, for scripts: "timeout", "password", "refused"...
const char* ErrorWord(ResultCode code);
