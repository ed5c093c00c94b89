#include "InvariantFormat.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// One record per process; a run fills it at its start and reads it afterwards.
// The lock only keeps a second reader (a test, a detached run still ending)
// from seeing a half-written record.
QMutex GFormatLock;
TFormatSettings GInvariantFormat;

// A decimal number with the record's decimal separator: optional blanks and
// sign, digits with an optional fraction, an optional exponent.
bool ReadDecimal(const QString &AText, QChar ADecimalSeparator, double &AValue) {
  QString text = AText.trimmed();
  if (ADecimalSeparator != u'.') {
    if (text.contains(u'.'))
      return false;
    text.replace(ADecimalSeparator, u'.');
  }
  static const QRegularExpression Number(u"^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"_s);
  if (!Number.match(text).hasMatch())
    return false;
  bool ok = false;
  const double value = QLocale::c().toDouble(text, &ok);
  if (!ok || !std::isfinite(value))
    return false;
  AValue = value;
  return true;
}

// A time of day without a date: hours and minutes, optionally seconds, each a
// run of digits (blanks around them allowed), the whole text consumed.
bool ReadTimeOfDay(const QString &AText, QChar ATimeSeparator, double &ASeconds) {
  const QStringList parts = AText.split(ATimeSeparator);
  if (parts.size() < 2 || parts.size() > 3)
    return false;
  static const QRegularExpression Digits(u"^\\d{1,9}$"_s);
  static constexpr int Limits[] = {24, 60, 60};
  static constexpr int Factors[] = {3600, 60, 1};
  qint64 total = 0;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString part = parts[i].trimmed();
    if (!Digits.match(part).hasMatch())
      return false;
    const int value = part.toInt();
    if (value >= Limits[i])
      return false;
    total += qint64(value) * Factors[i];
  }
  ASeconds = double(total);
  return true;
}

} // namespace

void FillInvariantFormat() {
  TFormatSettings settings;
  settings.Locale = QLocale();
  settings.DecimalSeparator = u'.';
  settings.TimeSeparator = u':';
  const QMutexLocker lock(&GFormatLock);
  GInvariantFormat = settings;
}

TFormatSettings InvariantFormat() {
  const QMutexLocker lock(&GFormatLock);
  return GInvariantFormat;
}

QString FormatFixed(double AValue, int ADecimals) {
  // The C conversion gives plain digits without grouping and "." before the
  // decimals; only the separator may need to follow the record.
  QString text = QString::number(AValue, 'f', ADecimals);
  const QChar separator = InvariantFormat().DecimalSeparator;
  if (separator != u'.')
    text.replace(u'.', separator);
  return text;
}

double ParseSeconds(const QString &AText) {
  const TFormatSettings format = InvariantFormat();
  double value = 0;
  if (!AText.contains(format.TimeSeparator))
    return ReadDecimal(AText, format.DecimalSeparator, value) ? value : 0.0;
  const qsizetype point = AText.indexOf(format.DecimalSeparator);
  if (point < 0)
    return ReadTimeOfDay(AText, format.TimeSeparator, value) ? value : 0.0;
  double head = 0;
  if (!ReadTimeOfDay(AText.left(point), format.TimeSeparator, head))
    head = 0;
  double tail = 0;
  if (!ReadDecimal(u"0"_s + format.DecimalSeparator + AText.mid(point + 1), format.DecimalSeparator,
                   tail))
    tail = 0;
  return head + tail;
}

double RegionalTextToFloat(const QString &AText, bool *AOk) {
  // A duration is written without digit grouping: a text that holds the
  // locale's group separator is not a number here (else "245.386" under a
  // decimal comma would read as 245386 seconds).
  QLocale locale = QLocale::system();
  locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
  bool ok = false;
  const double value = locale.toDouble(AText, &ok);
  ok = ok && std::isfinite(value);
  if (AOk != nullptr)
    *AOk = ok;
  return ok ? value : 0.0;
}

namespace {

qint64 SaturateToInt64(double AWhole) {
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double Limit = 9223372036854775808.0;
  if (std::isnan(AWhole))
    return 0;
  if (AWhole >= Limit)
    return std::numeric_limits<qint64>::max();
  if (AWhole < -Limit)
    return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(AWhole);
}

} // namespace

qint64 RoundHalfEven(double AValue) {
  if (!std::isfinite(AValue))
    return SaturateToInt64(AValue);
  // AValue - floor(AValue) is exact for every finite double, so the tie test
  // sees the true distance to the lower neighbour.
  double whole = std::floor(AValue);
  const double fraction = AValue - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
    whole += 1.0;
  return SaturateToInt64(whole);
}

qint64 TruncateToInt64(double AValue) {
  return SaturateToInt64(std::isfinite(AValue) ? std::trunc(AValue) : AValue);
}
