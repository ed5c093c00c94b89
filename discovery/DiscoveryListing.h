#pragma once

// The search's result as plain text lines, for a terminal or a pipe: one line
// per server whose description was read, "HOST<TAB>DESCRIPTION" (Orvane
// servers) or "HOST<TAB>FRIENDLY NAME<TAB>MODEL<TAB>DESCRIPTION URL" (every
// media server), and a note on what the search left out.
//
// Everything a server wrote stays data (VisibleText, cut to
// MaxEchoedServerText): a line feed from "&#10;", a TAB, an escape sequence is
// shown escaped, so no answer can start a line, forge a column or reach the
// terminal as a control sequence.

#include "SearchThread.h"

#include <QString>
#include <QStringList>

// The lines to print: one per server whose description was read, in the order
// found, each ending in "\n".
QStringList DiscoveryLines(const TSearchResult &AResult);

// The same for every media server: "HOST\tFRIENDLY NAME\tMODEL\tDESCRIPTION URL\n".
QStringList MediaServerLines(const TSearchResult &AResult);

// What the search left out, as one line ending in "\n"; empty when nothing was
// (no answer dropped, every description read).
QString DiscoveryNote(const TSearchResult &AResult);
