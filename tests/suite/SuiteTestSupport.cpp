/*
 * Records what a suite run writes to its sink, and runs whole suites on their own thread while the
 * calling thread waits in a local event loop. RunSuiteOn starts a text run against a recording
 * sink and can detach the thread once a predicate accepts a text. It then waits until the thread
 * object is destroyed or the timeout fires, and copies the sink's records into a TSuiteRun. The
 * sink counts calls made off the main thread and calls after SuiteFinished, so tests can check how
 * and when results were delivered.
 */
#include "SuiteTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

using namespace Qt::StringLiterals;

void TRecordingSink::AppendLogLine(const QString &AText) {
  // The application's thread is the reference, so a call queued back to the main thread counts as
  // on it; only calls run on another thread are counted.
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    ++CallsOffMainThread;
  if (FinishedCalls > 0)
    ++CallsAfterFinished;
  Texts << AText;
  // Texts keeps each call whole, while Lines splits on CR LF and keeps empty pieces, so
  // "a\r\nb\r\n" adds "a", "b" and "".
  Lines << AText.split(u"\r\n"_s);
  if (OnText)
    OnText(AText);
}

void TRecordingSink::SuiteFinished() {
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    ++CallsOffMainThread;
  if (FinishedCalls > 0)
    ++CallsAfterFinished;
  ++FinishedCalls;
}

namespace {

TSuiteRun RunSuiteOn(const TMediaTarget &ATarget,
                     const std::function<bool(const QString &AText)> &AStopAt, int ATimeoutMs) {
  TRecordingSink sink;
  QEventLoop loop;
  QPointer<TTestingThread> thread = StartTextRun(&sink, ATarget);
  bool detached = false;
  int callsAfterDetach = 0;
  if (AStopAt) {
    // After the first accepted text the predicate is never asked again; any later text only raises
    // callsAfterDetach.
    sink.OnText = [&](const QString &AText) {
      if (detached)
        ++callsAfterDetach;
      else if (!thread.isNull() && AStopAt(AText)) {
        detached = true;
        thread->Detach();
      }
    };
  }
  // The thread cannot delete itself before this loop runs: its deletion is
  // queued to this thread.
  QObject::connect(thread.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
  QTimer::singleShot(ATimeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  TSuiteRun run;
  // A destroyed thread means the run ended by itself within the timeout; otherwise the thread is
  // detached, waited for and deleted here, before the local sink goes out of scope.
  run.ThreadEnded = thread.isNull();
  if (!thread.isNull()) {
    thread->Detach();
    thread->wait();
    delete thread.data();
  }
  run.Detached = detached;
  run.CallsAfterDetach = callsAfterDetach;
  run.Texts = sink.Texts;
  run.Lines = sink.Lines;
  run.FinishedCalls = sink.FinishedCalls;
  run.CallsOffMainThread = sink.CallsOffMainThread;
  run.CallsAfterFinished = sink.CallsAfterFinished;
  return run;
}

} // namespace

TSuiteRun RunSuite(const QString &AUrl, const QString &ADuration, const QString &ASize,
                   const std::function<bool(const QString &AText)> &AStopAt, int ATimeoutMs) {
  Q_UNUSED(ASize); // the suite learns the size from the server
  return RunSuiteOn(OrvaneTarget(AUrl, ADuration), AStopAt, ATimeoutMs);
}

TSuiteRun RunSuite(const TMediaTarget &ATarget, int ATimeoutMs) {
  return RunSuiteOn(ATarget, {}, ATimeoutMs);
}

QStringList TempBodyFiles() {
  return QDir(QDir::tempPath()).entryList({u"tmp*.tmp"_s}, QDir::Files | QDir::Hidden);
}

const QString Separator(53, u'+');

QStringList Banner(const QString &AUrl, const QString &ADuration) {
  return {u"Ostrane OV Server Tester: Starting Test Suite"_s,
          QString(47, u'='),
          QString(),
          Separator,
          QString(),
          u"1. Information on track to be tested"_s,
          QString(),
          u"Test parameters: Server URL: "_s + AUrl,
          u"Test parameters: Media duration: "_s + ADuration + u" seconds"_s,
          u"Test parameters: HTTP client connection time out: 5.00 seconds"_s,
          u"Test parameters: HTTP client read time out: 5.00 seconds"_s};
}
