#pragma once

// A strict reader for DLNA time seek values: the request form
// "npt=START-[END]" of a TimeSeekRange.dlna.org request header and the answer
// form "npt=START-END/DURATION[ bytes=FIRST-LAST/SIZE]" of the answered header.
// Times are "npt" times in either form:
//   seconds:  DIGITS[.FFF]            e.g. "30", "30.5"
//   clock:    H+:MM:SS[.FFF]          e.g. "0:00:30", "01:02:03.250"
// with at most three fraction digits (one to three when a "." is written),
// minutes and seconds 00 to 59, and at most 10 digits of seconds or hours.
// DURATION and SIZE may be "*" (unknown). Nothing is trimmed: a blank or a
// control character anywhere else is an error.

#include <QString>

#include <optional>

struct TNptRequest {
  bool Ok = false;
  QString Error;               // plain English when not Ok; the input quoted, bounded
  qint64 StartMs = 0;          // START in milliseconds
  std::optional<qint64> EndMs; // END when given; never before START
};

struct TNptAnswer {
  bool Ok = false;
  QString Error;
  qint64 StartMs = 0;
  qint64 EndMs = 0;                 // never before START
  std::optional<qint64> DurationMs; // empty for "*"; never before END
  bool HasBytes = false;            // a " bytes=" part followed
  qint64 FirstByte = 0;
  qint64 LastByte = 0;              // never before FirstByte
  std::optional<qint64> TotalBytes; // empty for "*"; greater than LastByte
};

// One npt time alone ("30.5", "0:00:30.5"); empty with AError set when malformed.
std::optional<qint64> ParseNptTimeMs(QStringView AText, QString *AError = nullptr);

TNptRequest ParseNptRequest(QStringView AValue);
TNptAnswer ParseNptAnswer(QStringView AValue);

// Milliseconds as seconds, for arithmetic and display.
inline double NptSeconds(qint64 AMs) {
  return double(AMs) / 1000.0;
}
