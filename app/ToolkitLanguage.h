#pragma once

// Runs the toolkit's own texts in the program's language: the buttons of message boxes and
// of the password prompt (wxWidgets' translations), the file chooser (GTK's, through the
// process locale and gettext). Once the language is loaded, before any window opens.
void UseToolkitLanguage(int language);
