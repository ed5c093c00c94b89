#pragma once

// Masking the time stamps that differ between two runs of the same log.

#include <QRegularExpression>
#include <QString>

// The time stamp at the start of a log line ("hh:mm:ss.zzz ", with the
// regional time separator) becomes "TS ".
inline QString MaskTimeStamp(const QString &ALine) {
  static const QRegularExpression stamp(QStringLiteral("^\\d\\d\\D\\d\\d\\D\\d\\d\\.\\d\\d\\d "));
  QString line = ALine;
  return line.replace(stamp, QStringLiteral("TS "));
}
