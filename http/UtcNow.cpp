#include "UtcNow.h"

#include <QLocale>
#include <QTime>

#include <algorithm>

using namespace Qt::StringLiterals;

QDateTime UtcNow() {
  return QDateTime::currentDateTimeUtc();
}

QString TimeSeparatorOf(const QLocale &ALocale) {
  // The locale's short time format shows its separator: whatever stands
  // between the hour field and the minute field. Formats that spell the units
  // out ("HH 'h' mm") have no separator of their kind; they get ":".
  const QString format = ALocale.timeFormat(QLocale::ShortFormat);
  qsizetype i = 0;
  while (i < format.size() && format[i] != u'h' && format[i] != u'H')
    ++i;
  while (i < format.size() && (format[i] == u'h' || format[i] == u'H'))
    ++i;
  QString separator;
  for (; i < format.size() && format[i] != u'm'; ++i)
    separator += format[i];
  if (i >= format.size() || separator.isEmpty() ||
      std::any_of(separator.cbegin(), separator.cend(),
                  [](QChar AChar) { return AChar.isLetterOrNumber() || AChar == u'\''; }))
    return u":"_s;
  return separator;
}

QString RegionalTimeSeparator() {
  return TimeSeparatorOf(QLocale::system());
}

QString FormatTimeStamp(const QDateTime &AUtc) {
  const QTime time = AUtc.toUTC().time();
  const QString separator = RegionalTimeSeparator();
  const auto two = [](int AValue) { return u"%1"_s.arg(AValue, 2, 10, QChar(u'0')); };
  return two(time.hour()) + separator + two(time.minute()) + separator + two(time.second()) + u'.' +
         u"%1"_s.arg(time.msec(), 3, 10, QChar(u'0'));
}
