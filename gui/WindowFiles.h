#pragma once

// The files the windows write for people (the device list, the log), the file dialog that
// starts where the last one of its kind ended, and where the user guide is.

#include <string>
#include <vector>
#include <wx/datetime.h>
#include <wx/string.h>

class wxWindow;

// The rows as a CSV document (RFC 4180): UTF-8 after a byte-order mark, CRLF after every
// row, a field holding a comma, tab, quote, CR or LF in quotes with its quotes doubled. A field
// that a spreadsheet would run as a formula (first character = + - @, tab or CR) gets a
// leading single quote. Control characters other than tab, CR and LF, the stand-ins of bytes
// that were not UTF-8 and anything that is no Unicode character become U+FFFD, so the
// document is valid UTF-8 text whatever a device held.
std::string CsvDocument(const std::vector<std::vector<wxString>>& rows);
// The rows as text for the clipboard, as spreadsheets put cells there and read them back:
// fields between tabs, a line feed between rows, each field as in CsvDocument but quoted
// where it holds a tab rather than a comma, so that a tab or a line break in a device's name
// stays inside its cell.
wxString TabSeparatedText(const std::vector<std::vector<wxString>>& rows);

// "2026-12-15T20:07:19.123+01:00": ISO 8601 local time with its offset from UTC.
wxString LocalTimeText(const wxDateTime& time);

// Writes `bytes` in place of the file at `path` (see ReplaceFile); false with the reason,
// translated.
bool WriteFileBytes(const wxString& path, const std::string& bytes, wxString& problem);

// Where a file dialog for `purpose` starts: the folder the last one was accepted in while it
// still exists, else the user's documents folder.
wxString StartFolder(const wxString& purpose);

// A file name from a device's name and ID ("Pump room-00077.json"), with what a file name
// cannot hold replaced; the ID alone after `fallback` when the name gives nothing.
wxString DeviceFileName(const wxString& name, const wxString& serial, const wxString& fallback,
                        const wxString& extension);

// Asks for a file to save or to open, showing only "*.extension" files (`kind` names them)
// and starting in StartFolder(purpose); empty when cancelled. Saving asks before replacing a file.
wxString AskFilePath(wxWindow* parent, bool save, const wxString& purpose, const wxString& title,
                     const wxString& fileName, const wxString& kind, const wxString& extension);

// Where the user guide is looked for, in order: installed beside the program
// (BINDIR/../share/velmoragui/guide.html), then the copy in the build tree.
std::vector<wxString> UserGuidePlaces();
