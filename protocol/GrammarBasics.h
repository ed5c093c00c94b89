#pragma once

// Two pieces every grammar reader here shares.
//
// How the grammar readers quote what a server sent inside a finding: in double
// quotes, control characters and quotes escaped, cut to a bounded length, so a
// header of any length or bytes gives a finding of readable, bounded size.

#include <QString>
#include <QStringView>

// AText in double quotes, shown as VisibleText shows server text (every
// control, format character and separator escaped: "\r", "\n", "\t", "\x1b",
// "\u202e"; a backslash as "\\"), a double quote with a backslash, cut to at
// most AMaxChars characters between the quotes plus "..." when longer.
QString QuotedEcho(QStringView AText, qsizetype AMaxChars = 80);

// The same for raw bytes, read as Latin-1.
QString QuotedEcho(QByteArrayView AText, qsizetype AMaxChars = 80);

// Reading a run of decimal digits into a signed 63-bit value; a value that
// does not fit is reported, never wrapped.
enum class TDecimalResult { Ok, NotDigits, TooLarge };
TDecimalResult ParseDecimal(QStringView AText, qint64 &AValue);
TDecimalResult ParseDecimal(QByteArrayView AText, qint64 &AValue);
