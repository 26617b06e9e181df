/*
 * Passes log lines straight to one replaceable sink and keeps none.
 */
#include "Log.h"

namespace {
LogSink logSink = nullptr;
}

void SetLogSink(LogSink sink) { logSink = sink; }

void LogMessage(const wxString& text, bool isError)
{
    if (logSink)
        logSink(text, isError);
}
