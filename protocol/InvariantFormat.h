#pragma once

// Number and time formatting of a test run. The suite writes its measurements
// with "." as decimal separator and reads time values with ":" between hours,
// minutes and seconds, whatever the user's regional settings say; everything
// else of the record follows the user's locale.

#include <QChar>
#include <QLocale>
#include <QString>
#include <QtGlobal>

// The number and time format record of the test run.
struct TFormatSettings {
  QLocale Locale;               // the running thread's locale, for everything but the two below
  QChar DecimalSeparator{u'.'}; // always "."
  QChar TimeSeparator{u':'};    // always ":"
};

// Fills the record again from the calling thread's current locale, then fixes
// the decimal separator to "." and the time separator to ":". Called at the
// start of every run.
void FillInvariantFormat();

// A copy of the record (safe from any thread).
TFormatSettings InvariantFormat();

// Fixed-point text with ADecimals decimals, the record's decimal separator and
// no digit grouping: FormatFixed(5, 2) is "5.00", FormatFixed(30, 1) is "30.0".
QString FormatFixed(double AValue, int ADecimals);

// The number of seconds that one time value of a TimeSeekRange.dlna.org header
// stands for: plain seconds ("300", "12.5"), a time of day ("0:05:00", "5:00"
// is hours and minutes), or a time of day with a fraction ("00:05:00.500").
// Anything unreadable gives 0.
double ParseSeconds(const QString &AText);

// A text converted with the user's regional number format; 0 when it does not
// convert (or is not a finite number), and then *AOk (when given) is false.
double RegionalTextToFloat(const QString &AText, bool *AOk = nullptr);

// Nearest integer, halves to the even neighbour, saturated to the qint64 range
// (NaN gives 0).
qint64 RoundHalfEven(double AValue);

// Whole part (toward zero), saturated to the qint64 range (NaN gives 0).
qint64 TruncateToInt64(double AValue);
