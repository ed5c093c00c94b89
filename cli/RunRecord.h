#pragma once

// TRunRecorder: takes the texts of one suite run in the order the sink
// receives them and sorts them into the run's tests, so that the result files
// can speak of tests rather than of lines.
//
// A test begins with its heading text (exactly its numbered title, arriving
// after an empty text, later in the suite than the test before) or, for the
// tests that check their capability before the heading (3.1 and 3.2), with a
// skip text that arrives where no open test can take it. A test ends where
// the next one begins or at a section separator. Within a test the traffic
// log's connection lines mark the request head (the first text after
// "Connected.") and the response head (the next one, unless the connection
// ended or a verdict came first). Texts are judged whole, never line by line,
// so nothing a server sends inside a head can pass for a heading or a verdict.

#include "SuiteOutline.h"

#include <QList>
#include <QString>
#include <QStringList>

struct TTestRecord {
  TSuiteTest Test;
  bool Ran = false;        // a heading or a skip text of it arrived
  QStringList Description; // the lines between heading and the first empty text
  QStringList Lines;       // every line of the test, as in the report
  QStringList Verdicts;    // verdict texts, without line ends, in order
  QStringList Failures;    // the FAIL verdicts
  QStringList Warnings;    // the Warning verdicts that are not skips
  QString SkipReason;      // set when the test was skipped
  QStringList Requests;    // request heads as sent
  QStringList Responses;   // response heads as received
  qint64 StartMs = -1;     // when its first text arrived, from the start of the run
  qint64 EndMs = -1;       // when the text after its last one arrived

  bool Skipped() const { return !SkipReason.isNull(); }
  double Seconds() const {
    return StartMs < 0 || EndMs < StartMs ? 0.0 : (EndMs - StartMs) / 1000.0;
  }
};

struct TRunRecord {
  QStringList Lines;           // the whole results log, one entry per line
  QStringList Preamble;        // lines before the first test
  QStringList Closing;         // lines after the last test that ran
  QStringList GeneralFailures; // FAIL verdicts outside every test
  QStringList GeneralWarnings; // Warning verdicts outside every test
  QList<TTestRecord> Tests;    // always every test of the suite, in order
  bool Finished = false;       // the suite reported its end
  qint64 TotalMs = 0;          // from the first text to the end

  // FAIL verdicts anywhere.
  int FailureCount() const;
  // Warning verdicts anywhere, skips included or not.
  int WarningCount(bool AWithSkips) const;
  // Why tests did not run: the first FAIL outside the tests, else a plain word.
  QString NotRunReason() const;
};

class TRunRecorder {
public:
  TRunRecorder();

  // One text as handed to the sink; ANowMs counts from the start of the run.
  void Add(const QString &AText, qint64 ANowMs);
  // The suite has ended.
  void Finish(qint64 ANowMs);

  const TRunRecord &Record() const { return FRecord; }
  // The test that takes the texts now; -1 between tests.
  int OpenTest() const { return FOpen; }

private:
  enum class TConnection { None, AwaitRequest, AwaitResponse };

  void OpenTestAt(int AIndex, qint64 ANowMs);
  void CloseTest(qint64 ANowMs);
  void AddOutside(const QString &AText, const QStringList &ALines);
  void AddToTest(TTestRecord &ATest, const QString &AText, const QStringList &ALines);
  int HeadingIndex(const QString &AText) const;

  TRunRecord FRecord;
  QStringList FBetween;    // outside lines since the last test closed
  int FOpen = -1;          // index of the open test
  int FNext = 0;           // first test that has not begun
  bool FInHeading = false; // the open test's heading lines are still arriving
  bool FHasBody = false;   // the open test has written more than its heading
  bool FPreviousEmpty = false;
  bool FAnyTest = false;
  TConnection FConnection = TConnection::None;
};
