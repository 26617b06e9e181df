/*
 * Turns the numeric codes of the device library into Result values, and those into text for people
 * and stable words for scripts. A failed request goes through ExchangeResult, which looks closer
 * at a timeout and leaves the rest to LibraryResult; a failed connection goes through
 * ConnectionResult, which adds the system's reason. Messages stay English until ResultText
 * translates them and then fills in the arguments, so a message reworded here needs the same
 * change in the translation tables.
 */
#include "Result.h"

#include <cstring>

#include "Language.h"
#include "VelmoraLib.h"

Result LibraryResult(int libraryCode)
{
    switch (libraryCode)
    {
    case VELMORALIB_OK: return {};
    case VELMORALIB_ERR_CONNECTION:
    case VELMORALIB_ERR_SOCKET: return {ResultCode::Connection, "Connection error!"};
    case VELMORALIB_ERR_PARAMETER: return {ResultCode::Parameter, "Command Parameter Error!"};
    case VELMORALIB_ERR_EXECUTE_FAILED: return {ResultCode::ExecuteFailed, "Command Execute Failed!"};
    case VELMORALIB_ERR_PASSWORD_REQUIRED:
        return {ResultCode::PasswordRequired, "Password Required, verify password and try again!"};
    case VELMORALIB_ERR_TIMEOUT: return {ResultCode::Timeout, "Command Timeout, device offline?"};
    case VELMORALIB_ERR_ABANDONED: return {ResultCode::Interrupted, "Stopped."};
    default: return {ResultCode::Unknown, "Unknown error!"};
    }
}

Result ExchangeResult(int libraryCode)
{
    // Only a timeout is looked into further; other codes already name their cause, and what was
    // last heard is not asked for them.
    if (libraryCode != VELMORALIB_ERR_TIMEOUT)
        return LibraryResult(libraryCode);
    switch (VelmoraLib_LastHeard())
    {
    case VELMORALIB_HEARD_OTHER_REQUEST:
        return {ResultCode::Misanswered, "The device answered other requests, never this one."};
    case VELMORALIB_HEARD_OTHER_SEQUENCE:
        return {ResultCode::Misanswered, "The device answered with another sequence number."};
    case VELMORALIB_HEARD_OTHER_ID: return {ResultCode::Misanswered, "The answer came from another device ID."};
    case VELMORALIB_HEARD_MALFORMED:
        return {ResultCode::Misanswered, "The device's answer was malformed: its size and length field disagree."};
    case VELMORALIB_HEARD_INCOMPLETE:
        return {ResultCode::Misanswered, "The device's answer stopped partway and never came whole."};
    case VELMORALIB_HEARD_CLOSED: return {ResultCode::Connection, "Connection closed by the device."};
    case VELMORALIB_HEARD_RESET: return {ResultCode::Connection, "Connection reset by the device."};
    default: return LibraryResult(libraryCode);
    }
}

Result ConnectionResult(int libraryCode, int systemError)
{
    Result result = LibraryResult(libraryCode);
    // strerror gives its text in the encoding of the C locale, hence wxConvLibc.
    // VELMORALIB_ERR_SOCKET shares the message but gets no cause, and for a systemError of 0 there
    // is no reason to tell.
    if (libraryCode == VELMORALIB_ERR_CONNECTION && systemError != 0)
        result.cause = wxString(std::strerror(systemError), wxConvLibc);
    return result;
}

wxString ResultText(const Result& result)
{
    const wxString message = FillArguments(Translate(result.message), result.arguments);
    return result.cause.empty() ? message : message + " (" + result.cause + ")";
}

wxString FillArguments(const wxString& format, const std::vector<wxString>& arguments)
{
    wxString text;
    size_t next = 0;
    for (size_t i = 0; i < format.length(); ++i)
    {
        // A conversion of the format: %s, %d, %i, %u, and each with l before it.
        size_t end = i + 1;
        // For "%lu left" and the argument "3", i is 0 and end moves from 1 over the l to 2. The u
        // there makes it a conversion, so "3" is added, i becomes 2, and the loop goes on at the
        // blank.
        while (end < format.length() && format[end] == 'l')
            ++end;
        const bool conversion = format[i] == '%' && end < format.length() && wxString("sdiu").Find(format[end]) >= 0;
        // Once the arguments are used up, a further conversion is copied as it stands.
        if (conversion && next < arguments.size())
        {
            text += arguments[next++];
            i = end;
        }
        else
            text += format[i];
    }
    return text;
}

const char* ErrorWord(ResultCode code)
{
    switch (code)
    {
    case ResultCode::Ok: return "";
    case ResultCode::Timeout: return "timeout";
    case ResultCode::PasswordRequired: return "password";
    case ResultCode::ExecuteFailed: return "refused";
    case ResultCode::Parameter: return "parameter";
    case ResultCode::Connection: return "connection";
    case ResultCode::Invalid: return "invalid";
    case ResultCode::Interrupted: return "interrupted";
    case ResultCode::SharedId: return "shared-id";
    case ResultCode::Changed: return "changed";
    case ResultCode::Declined: return "declined";
    case ResultCode::Misanswered: return "misanswered";
    case ResultCode::Unknown: break;
    }
    // Reached by Unknown and by a value outside the enum. Without a default above, a compiler can
    // warn when a new code has no word.
    return "unknown";
}
