#pragma once

// Two pieces every grammar reader here shares.
//
// How the grammar readers quote what a server sent inside a finding: in double
// quotes, control characters and quotes escaped, cut to a bounded length, so a
// header of any length or bytes gives a finding of readable, bounded size.

#include <QString>
#include <QStringView>

// At most AMaxChars characters of AText (before escaping) in double quotes;
// a cut text ends with "..." inside the quotes. CR, LF and TAB become \r, \n,
// \t; other control characters, DEL and the NUL become \xNN (\uNNNN above
// 0xFF for unprintable ones); a double quote and a backslash get a backslash.
QString QuotedEcho(QStringView AText, qsizetype AMaxChars = 80);

// The same for raw bytes, read as Latin-1.
QString QuotedEcho(QByteArrayView AText, qsizetype AMaxChars = 80);

// Reading a run of decimal digits into a signed 63-bit value; a value that
// does not fit is reported, never wrapped.
enum class TDecimalResult { Ok, NotDigits, TooLarge };
TDecimalResult ParseDecimal(QStringView AText, qint64 &AValue);
TDecimalResult ParseDecimal(QByteArrayView AText, qint64 &AValue);
