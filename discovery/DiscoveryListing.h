#pragma once

// The search's result as plain text lines, for a terminal or a pipe: one line
// per server whose description was read, "HOST<TAB>DESCRIPTION", and a note on
// what the search left out.
//
// Everything a server wrote stays data: control characters (a line feed from
// "&#10;", CR, TAB, ESC, DEL, the C1 range), invisible format characters and
// line separators are shown as visible escapes ("\n", "\x1b", "\u202e"), a
// backslash as "\\", and each text is cut to a fixed length. So no answer can
// start a line, forge a column or reach the terminal as a control sequence.

#include "SearchThread.h"

#include <QString>
#include <QStringList>

// At most this many characters of a server's text are echoed (before the mark
// of a cut, "...").
inline constexpr qsizetype MaxEchoedServerText = 200;

// AText with every character that is not plain visible text as an escape, cut
// (at a character boundary, never inside an escape) to AMaxChars characters
// followed by "..." when longer.
QString VisibleServerText(const QString &AText, qsizetype AMaxChars = MaxEchoedServerText);

// The lines to print: one per server whose description was read, in the order
// found, each ending in "\n".
QStringList DiscoveryLines(const TSearchResult &AResult);

// What the search left out, as one line ending in "\n"; empty when nothing was
// (no answer dropped, every description read).
QString DiscoveryNote(const TSearchResult &AResult);
