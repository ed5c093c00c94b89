#pragma once

// Expected reports with placeholders for what differs from run to run, and the
// checks that make up for the placeholders.
//
// An expected report is a text file of lines, each line either literal or
// holding placeholders:
//   {TIME}        a time of day as the log writes it, hh:mm:ss.zzz
//   {DATE}        an HTTP date value, e.g. "Thu, 17 Dec 2026 02:26:19 GMT"
//   {BYTES>=N}    a byte count of at least N
//   {PROGRESS}    as a whole line: one or more ".. media received ( N bytes )"
//                 lines (how a transfer is split into reads varies)
// The counts hidden by {PROGRESS} and {BYTES>=N} are then checked against each
// other by CheckTransferCounts, and the request heads shown in the report
// against what the server received by RequestHeadsOf.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <ostream>

// Empty when AActual matches AExpected line for line; otherwise where the two
// first part, with both lines and a little of the context before.
QString CompareWithExpected(const QStringList &AExpected, const QStringList &AActual);

// The transfers of a report, each from "hh:mm:ss.zzz Start of receiving media"
// to "hh:mm:ss.zzz End of receiving media ( total N bytes )": the progress
// lines between add up to N; a cut-off line ("... One second of media
// received ( N bytes )" and the like) names the count reached by the progress
// before it, and no progress follows it. Empty when all hold, else the faults.
QString CheckTransferCounts(const QStringList &ALines);

// The request heads a report shows, each as its lines ("GET /... HTTP/1.1"
// up to the empty line that ends it).
QList<QStringList> RequestHeadsOf(const QStringList &ALines);

// Splits the bytes of a saved report into lines. Empty text in AFault when
// every line ends with CR LF, no CR or LF stands alone and no byte-order mark
// leads; else what is wrong.
QStringList ReportLines(const QByteArray &ABytes, QString *AFault);

// Texts in test messages as text (found by argument-dependent lookup).
inline void PrintTo(const QString &AText, std::ostream *AStream) {
  *AStream << '"' << AText.toStdString() << '"';
}
