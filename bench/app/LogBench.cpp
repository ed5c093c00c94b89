// How fast the test thread's lines reach the main window's results log
// (never asserted):
//
//   app_bench [lines] [rounds]
//     A worker writes <lines> texts (default 100000) through the suite's Log,
//     each handed to the main thread and appended to the shown LogMemo before
//     the worker goes on, exactly as in a run; one text in ten is a three-line
//     response head. Prints the time and the lines per second of each round.
//   app_bench --repaint-per-line [lines]
//     The same lines into a plain text view that is repainted after every line,
//     for comparison (default 5000 lines).
//
//   app_bench --parts [lines]
//     Where the time goes: the hand-over alone (a sink that drops the lines),
//     and the appends alone (on the main thread, no worker).
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; the
// window does not search for servers, so no network is used.

#include "MainForm.h"
#include "SuiteSink.h"
#include "TestingThread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A run that only writes: AnTexts texts of the traffic log, then the end of the run.
class TLogBurst : public TTestingThread {
public:
  TLogBurst(IResultSink *ASink, int ATexts)
      : TTestingThread(ASink, OrvaneTarget(u"http://127.0.0.1:9/Music/F1"_s, u"0"_s)),
        FTexts(ATexts) {}

  // Lines the texts make in the log.
  static int LinesOf(int ATexts) { return ATexts + 2 * (ATexts / 10); }

protected:
  void run() override {
    for (int i = 0; i < FTexts; ++i) {
      if (i % 10 == 9)
        Raise(TTrafficEvent{TTrafficEvent::TKind::ResponseHead,
                            u"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-16383/%1\r\n"
                            u"Content-Length: 16384"_s.arg(i)});
      else
        Raise(TTrafficEvent{
            TTrafficEvent::TKind::Status,
            u"Received bytes: %1 (block %2 of the transfer)"_s.arg(qint64(i) * 16384).arg(i)});
    }
    Raise(TRunFinishedEvent{true});
  }

private:
  int FTexts;
};

// The naive sink: append and repaint at once, one line at a time.
class TRepaintPerLineSink : public ISuiteSink {
public:
  explicit TRepaintPerLineSink(QPlainTextEdit *AView) : FView(AView) {}
  void AppendLogLine(const QString &AText) override {
    FView->appendPlainText(AText);
    FView->viewport()->repaint();
  }
  void SuiteFinished() override {}

private:
  QPlainTextEdit *FView;
};

// Takes the lines and drops them: the cost of the hand-over alone.
class TDropSink : public ISuiteSink {
public:
  void AppendLogLine(const QString &) override {}
  void SuiteFinished() override {}
};

double RunBurst(IResultSink *ASink, int ATexts) {
  TLogBurst burst(ASink, ATexts);
  QEventLoop loop;
  QObject::connect(&burst, &QThread::finished, &loop, &QEventLoop::quit);
  QElapsedTimer clock;
  clock.start();
  burst.start();
  loop.exec();
  burst.wait();
  return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QStringList args = QApplication::arguments().mid(1);

  TMainFormClass form(TMainFormClass::TFirstActivation::Nothing);
  form.show();
  QApplication::processEvents();

  if (args.value(0) == u"--repaint-per-line"_s) {
    const int texts = args.value(1, u"5000"_s).toInt();
    TRepaintPerLineSink sink(form.LogMemo);
    TTextResultSink text(&sink);
    const double seconds = RunBurst(&text, texts);
    std::printf("repaint per line: %d texts, %.3f s, %.0f texts/s\n", texts, seconds,
                texts / seconds);
    return 0;
  }

  if (args.value(0) == u"--parts"_s) {
    const int texts = args.value(1, u"100000"_s).toInt();
    TDropSink drop;
    TTextResultSink text(&drop);
    const double handOver = RunBurst(&text, texts);
    std::printf("hand-over alone: %d texts, %.3f s, %.0f texts/s\n", texts, handOver,
                texts / handOver);
    form.LogMemo->clear();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < texts; ++i)
      form.AppendLogLine(
          u"Received bytes: %1 (block %2 of the transfer)"_s.arg(qint64(i) * 16384).arg(i));
    QApplication::processEvents();
    const double appends = clock.nsecsElapsed() / 1e9;
    std::printf("appends alone: %d texts, %.3f s, %.0f texts/s\n", texts, appends, texts / appends);
    return 0;
  }

  const int texts = args.value(0, u"100000"_s).toInt();
  const int rounds = args.value(1, u"3"_s).toInt();
  for (int round = 1; round <= rounds; ++round) {
    form.LogMemo->clear();
    const double seconds = RunBurst(&form, texts);
    const int lines = form.LogLines().size();
    std::printf("round %d: %d texts (%d lines, expected %d), %.3f s, %.0f texts/s, %.0f lines/s\n",
                round, texts, lines, TLogBurst::LinesOf(texts), seconds, texts / seconds,
                lines / seconds);
  }
  return 0;
}
