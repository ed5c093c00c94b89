#pragma once

// Server text as data, one way for every place that echoes it: into the
// results log, a finding, a message, a terminal line. Control characters (C0,
// DEL, C1; a line feed, CR and TAB too), invisible format characters (a
// bidirectional override, a zero-width space), line and paragraph separators,
// unpaired surrogates, private-use and unassigned code points are shown as
// visible escapes ("\n", "\r", "\t", "\x1b", "\x9b", "\u202e", "\U000f0000"),
// a backslash as "\\", and the text is cut to a bounded length. So no server
// text can start a line, forge a column or reach a terminal as a command.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// At most this many characters of a server's text are echoed (before the mark
// of a cut, "...").
inline constexpr qsizetype MaxEchoedServerText = 200;

// What a caller adds to the common rules.
struct TVisibleRules {
  // The traffic log's rules for a received head: only controls (C0 but TAB,
  // DEL, C1) are escaped; a TAB, a backslash and every byte from 0xA0 stay as
  // received (all are legal in a head), so a well-formed head is logged as it
  // came, byte for byte.
  bool AsInHead = false;
  // A double quote gets a backslash (the text is shown inside double quotes).
  bool EscapeQuote = false;
};

// One code point as shown, appended to AOut.
void AppendVisible(QString &AOut, char32_t ACode, TVisibleRules ARules = {});

// AText as shown, cut (at a character boundary, never inside an escape or a
// surrogate pair) to AMaxChars characters followed by "..." when longer;
// AMaxChars -1: never cut.
QString VisibleText(QStringView AText, qsizetype AMaxChars = MaxEchoedServerText,
                    TVisibleRules ARules = {});

// The same for bytes read as Latin-1, one character per byte.
QString VisibleLatin1(QByteArrayView AText, qsizetype AMaxChars = MaxEchoedServerText,
                      TVisibleRules ARules = {});

// Whether ACode is shown as itself: not a control (C0, DEL, C1), format
// character (a bidirectional override, a zero-width space), line or paragraph
// separator, surrogate, private-use or unassigned code point.
bool ShownAsIs(char32_t ACode);

// A JSON text as QJsonDocument writes it (UTF-8), with every character that is
// not shown as itself (DEL included) written as a "\uXXXX" escape (a pair of them above
// U+FFFF): the same data for a reader, but no bidirectional override or C1
// control reaches a viewer of the file. Such characters occur only inside
// strings, so the escapes are valid JSON.
QByteArray VisibleJson(QByteArrayView AJson);
