#pragma once

#include <wx/string.h>

// Every log line of the program goes through LogMessage. The application installs the
// sink that forwards to the main window; without a sink, lines are dropped.
using LogSink = void (*)(const wxString& text, bool isError);

void SetLogSink(LogSink sink);
void LogMessage(const wxString& text, bool isError);
