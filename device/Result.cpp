#include "Result.h"

#include "Language.h"
#include "Log.h"
#include "VelmoraLib.h"

namespace {

// Only the GUI thread, or velmora's one thread, drives devices.
Result lastFailure;

}  // namespace

Result LibraryResult(int libraryCode)
{
    switch (libraryCode)
    {
    case VELMORALIB_OK: return {};
    case VELMORALIB_ERR_CONNECTION: return {ResultCode::Connection, "Connection error!"};
    case VELMORALIB_ERR_PARAMETER: return {ResultCode::Parameter, "Command Parameter Error!"};
    case VELMORALIB_ERR_EXECUTE_FAILED: return {ResultCode::ExecuteFailed, "Command Execute Failed!"};
    case VELMORALIB_ERR_PASSWORD_REQUIRED:
        return {ResultCode::PasswordRequired, "Password Required, verify password and try again!"};
    case VELMORALIB_ERR_TIMEOUT: return {ResultCode::Timeout, "Command Timeout, device offline?"};
    default: return {ResultCode::Unknown, "Unknown error!"};
    }
}

void ReportResultCode(int libraryCode)
{
    Result result = LibraryResult(libraryCode);
    // Code 0 reaching here is itself a fault: it is reported, never taken for success.
    if (result.Ok())
        result = {ResultCode::Unknown, "Unknown error!"};
    lastFailure = result;
    LogMessage(Translate(result.message), true);
}

Result LastDeviceFailure() { return lastFailure; }

void RecordDeviceFailure(const Result& failure) { lastFailure = failure; }

wxString FillArguments(const wxString& format, const std::vector<wxString>& arguments)
{
    wxString text;
    size_t next = 0;
    for (size_t i = 0; i < format.length(); ++i)
    {
        if (format[i] == '%' && i + 1 < format.length() && format[i + 1] == 's' && next < arguments.size())
        {
            text += arguments[next++];
            ++i;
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
    case ResultCode::Unknown: break;
    }
    return "unknown";
}
