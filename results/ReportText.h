#pragma once

// The results log as lines and as a saved report. The window, the headless
// runner and the tests all cut texts into lines and write reports through these
// two functions, so a report has the same bytes whoever saves it.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lines that one text of the results log makes: a CR LF pair, and also a
// lone CR or LF (a text view can keep neither inside a line), starts a new
// line; an empty text is one empty line.
QStringList SplitLogText(const QString &AText);

// The report file's bytes: each line in the locale's encoding followed by
// CR LF, no byte-order mark.
QByteArray ReportBytes(const QStringList &ALines);
