#pragma once

// The program's remembered choices (the window's check boxes), in the user's
// settings location: one place for the window and its dialogs.

#include <QSettings>

QSettings ProgramSettings();
