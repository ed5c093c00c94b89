#pragma once

// The shape of a suite run as its lines show it: the twelve tests with their
// numbered titles, the section headings, the separator line and the verdict
// forms. The runner needs the titles of tests that never ran (a run cut short
// still lists all twelve), and it finds a test's lines by its heading.

#include <QList>
#include <QString>

struct TSuiteTest {
  QString Number; // "2.1"
  QString Title;  // the heading without its number
  // The heading line as the suite writes it: number, blank, title.
  QString Heading() const { return Number + u' ' + Title; }
};

// The tests in the order the suite runs them.
const QList<TSuiteTest> &SuiteTests();

// The line of 53 "+" that opens every section and the end of the run.
const QString &SectionSeparator();

// What a verdict text says; Other for every text that is not a verdict.
enum class TVerdict { Other, Pass, Fail, Warning, Skip, Information, Measurement };

// Classifies one text of the log as written through the sink. Only a text that
// is a single line starting with "Test result: " is a verdict (a skip text
// carries its own CR LF); a head from the traffic log never is, whatever its
// lines hold.
TVerdict VerdictOf(const QString &AText);

// The reason of a skip text ("Byte seek not supported"); empty for other texts.
QString SkipReasonOf(const QString &AText);

// A text without its trailing CR LF pairs (the skip text's own line end).
QString WithoutLineEnd(const QString &AText);
