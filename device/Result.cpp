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
    case VELMORALIB_ERR_ABANDONED: return {ResultCode::Interrupted, "Stopped."};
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
    // What the person stopped has not failed.
    if (result.code != ResultCode::Interrupted)
        LogMessage(Translate(result.message), true);
}

Result LastDeviceFailure() { return lastFailure; }

void RecordDeviceFailure(const Result& failure) { lastFailure = failure; }
