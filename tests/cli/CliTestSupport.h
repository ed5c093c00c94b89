#pragma once

// Shared pieces of the runner's tests: this program's loopback addresses, the
// runner started as a child process, a whole suite run in this process
// through a recording sink (what the window would show and save), a canned
// web service for answers the simulated server never gives, and masking of
// the time stamps that differ between two runs.

#include "ResultEvents.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <ostream>
#include <thread>

// Texts in test messages as text (found by argument-dependent lookup).
inline void PrintTo(const QString &AText, std::ostream *AStream) {
  *AStream << '"' << AText.toStdString() << '"';
}

// "127.0.4.N": the addresses of this test program.
QString Addr(int ALast);

// --- the runner as a child process -------------------------------------------

struct TRunnerResult {
  bool Started = false;
  bool Exited = false; // ended by itself within the time allowed
  int ExitCode = -1;
  QByteArray Out;
  QByteArray Err;

  // Standard output as lines (without their "\n").
  QStringList OutLines() const;
};

// The environment a headless machine gives: no display of any kind, and a Qt
// platform that does not exist, so that any use of the GUI module would fail.
QProcessEnvironment HeadlessEnvironment();

// Runs ovseektest with AArguments and waits for it (at most ATimeoutMs).
TRunnerResult RunRunner(const QStringList &AArguments,
                        const QProcessEnvironment &AEnvironment = HeadlessEnvironment(),
                        int ATimeoutMs = 180000);

// --- a run in this process, as the window makes it ----------------------------

// Takes what a run raises: each event, and, as the window's log does, each
// text the shared renderer makes of it and the lines they make (split at CR LF).
class TRecordingSink : public IResultSink {
public:
  void Take(const TResultEvent &AEvent) override;

  QList<TResultEvent> Events;
  QStringList Texts;
  QStringList Lines;
  int FinishedCalls = 0;
};

// Runs the suite on its thread against AUrl and serves the event loop until
// the thread has deleted itself. False when that took longer than ATimeoutMs.
bool RunSuiteHere(TRecordingSink &ASink, const QString &AUrl, const QString &ADuration,
                  int ATimeoutMs = 180000);

// The bytes the window's save writes for ALines: each line and CR LF, in the
// locale's encoding.
QByteArray WindowReportBytes(const QStringList &ALines);

// --- comparing two runs --------------------------------------------------------

// A line with its time stamps masked: "hh:mm:ss.zzz " at the start becomes
// "TS ", a "Date:" header line keeps only its name.
QString MaskTimes(const QString &ALine);
QStringList MaskTimes(const QStringList &ALines);
// The report's lines (split at CR LF, the last empty piece dropped), masked.
QStringList MaskedReportLines(const QByteArray &AReport);

// Lines of two runs made comparable: time stamps masked, and the course of
// each body transfer reduced to its shape. TCP hands the body over in blocks
// whose sizes differ from run to run (two runs of the window differ there
// too), so the progress lines of a transfer become one line, and the byte
// counts of the cut-off and end lines are masked.
QStringList Comparable(const QStringList &ALines);

// Temporary files of the suite's body store in ADir.
QStringList BodyStoreFiles(const QString &ADir);

// --- a canned web service --------------------------------------------------------

// Listens on AAddress:APort on a thread of its own and answers every
// connection with AAnswer (the whole response, head and body), then closes
// it. Keeps the request heads it read.
class TCannedServer {
public:
  TCannedServer(const QString &AAddress, int APort, QByteArray AAnswer);
  ~TCannedServer();
  TCannedServer(const TCannedServer &) = delete;
  TCannedServer &operator=(const TCannedServer &) = delete;

  bool IsListening() const { return FListen >= 0; }
  QList<QByteArray> Requests() const;

  // A 200 answer with an XML body (and Content-Length).
  static QByteArray XmlAnswer(const QByteArray &ABody, int AStatus = 200);

private:
  void Serve();

  int FListen = -1;
  QByteArray FAnswer;
  std::atomic<bool> FStop{false};
  mutable std::mutex FMutex;
  QList<QByteArray> FRequests;
  std::thread FThread;
};
