#pragma once

#include <QDateTime>
#include <QString>

// Current date and time in UTC, millisecond resolution.
QDateTime UtcNow();

// "hh:mm:ss.zzz" of a UTC time: the user's regional time separator between
// hours, minutes and seconds, always "." before the milliseconds.
QString FormatTimeStamp(const QDateTime &AUtc);

// The time separator of the user's regional settings (":" in most locales).
QString RegionalTimeSeparator();

// The time separator of the given locale's time format (":" when it shows none).
class QLocale;
QString TimeSeparatorOf(const QLocale &ALocale);
