#include "SuiteTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

using namespace Qt::StringLiterals;

void TRecordingSink::AppendLogLine(const QString &AText) {
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    ++CallsOffMainThread;
  if (FinishedCalls > 0)
    ++CallsAfterFinished;
  Texts << AText;
  Lines << AText.split(u"\r\n"_s);
}

void TRecordingSink::SuiteFinished() {
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    ++CallsOffMainThread;
  if (FinishedCalls > 0)
    ++CallsAfterFinished;
  ++FinishedCalls;
}

TSuiteRun RunSuite(const QString &AUrl, const QString &ADuration, const QString &ASize,
                   int ATimeoutMs) {
  TRecordingSink sink;
  QEventLoop loop;
  QPointer<TTestingThread> thread = TTestingThread::Create(&sink, AUrl, ADuration, ASize);
  // The thread cannot delete itself before this loop runs: its deletion is
  // queued to this thread.
  QObject::connect(thread.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
  QTimer::singleShot(ATimeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  TSuiteRun run;
  run.ThreadEnded = thread.isNull();
  if (!thread.isNull()) {
    thread->Detach();
    thread->wait();
    delete thread.data();
  }
  run.Texts = sink.Texts;
  run.Lines = sink.Lines;
  run.FinishedCalls = sink.FinishedCalls;
  run.CallsOffMainThread = sink.CallsOffMainThread;
  run.CallsAfterFinished = sink.CallsAfterFinished;
  return run;
}

QString MaskTimeStamp(const QString &ALine) {
  static const QRegularExpression Stamp(u"^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "_s);
  QString line = ALine;
  return line.replace(Stamp, u"TS "_s);
}

QStringList TempBodyFiles() {
  return QDir(QDir::tempPath()).entryList({u"tmp*.tmp"_s}, QDir::Files | QDir::Hidden);
}
