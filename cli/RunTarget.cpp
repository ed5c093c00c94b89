/*
 * Runs the suite on one target, writes its result files, compares two run models, and searches for
 * servers. RunTarget feeds a testing thread's output into a sink and waits on a local event loop
 * until the thread is destroyed, then returns the sink's model. WriteRunFiles builds each file's
 * bytes from that model only when its name is set. SearchServers uses the same wait on a search
 * thread, with a collector that keeps the result.
 */
#include "RunTarget.h"

#include "HarExport.h"
#include "HtmlReport.h"
#include "Interruption.h"
#include "ReportText.h"
#include "ResultFiles.h"
#include "RunComparison.h"
#include "RunJson.h"
#include "RunnerSink.h"
#include "TerminalProgress.h"
#include "TestingThread.h"
#include "WholeFile.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

TRunModel RunTarget(const TMediaTarget &ATarget, const TRunSettings &ASettings,
                    TTerminalProgress &AProgress, TInterruption &AInterruption,
                    QPointer<TTestingThread> &ACurrent) {
  TRunnerSink sink(ASettings.Log, AProgress);
  // The thread deletes itself once its run has ended; the loop ends with it,
  // so nothing of the run is left when the files are written.
  QEventLoop loop;
  // ACurrent is set before the loop runs, so the interruption handler can reach the thread while
  // it runs.
  ACurrent = TTestingThread::Create(&sink, ATarget, ASettings.Suite);
  // Being queued, the quit is posted as an event, so a destroyed signal sent before exec starts
  // still ends the loop.
  QObject::connect(ACurrent, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  loop.exec();
  // After the loop there is no thread, so a later interruption finds nothing to detach.
  ACurrent = nullptr;
  AProgress.Finish();
  // An interrupted run still leaves the files of what ran; its end says so.
  if (AInterruption.Interrupted())
    sink.Interrupt();
  return sink.Model();
}

TRunFiles WriteRunFiles(const TRunModel &ARun, const TRunFileInfo &AInfo, const TRunFiles &ANames,
                        QStringList &AErrors) {
  const QString program = u"ovseektest"_s;
  const QString version = QCoreApplication::applicationVersion();
  TRunFiles written;
  // Each entry holds the requested name, the slot that records it once written, and the producer
  // of its bytes.
  const std::tuple<const QString &, QString &, std::function<QByteArray()>> files[] = {
      {ANames.Report, written.Report, [&] { return ReportBytes(ARun.Lines); }},
      {ANames.JUnit, written.JUnit, [&] { return JUnitXml(ARun, AInfo.Target, AInfo.Strict); }},
      {ANames.Json, written.Json,
       [&] { return JsonResults(ARun, AInfo.Target, AInfo.Strict, AInfo.ExitCode); }},
      {ANames.Html, written.Html,
       [&] {
         return HtmlReport(ARun, ARun.Lines, {program, version, AInfo.Started, AInfo.TrackName});
       }},
      {ANames.Har, written.Har,
       [&] {
         return HarExport(ARun, {program, version});
       }},
  };
  for (const auto &[name, done, make] : files) {
    if (name.isEmpty())
      continue;
    // A failed write records its error and the loop goes on; only successful writes fill in the
    // returned name.
    if (const std::optional<TWriteFailure> failure = WriteWholeFile(name, make()))
      AErrors.append(WriteFailureText(name, *failure));
    else
      done = name;
  }
  return written;
}

TBaselineComparison CompareWithBaseline(const TRunModel &AOld, const TRunModel &ANew,
                                        double AThreshold) {
  TComparisonOptions options;
  options.Threshold = AThreshold;
  const TRunComparison comparison = CompareRuns(AOld, ANew, options);
  TBaselineComparison result;
  // Runs of different targets compare all the same; the reader is told first.
  const auto url = [](const TRunModel &ARun) { return ARun.Start ? ARun.Start->Url : QString(); };
  const auto track = [](const TRunModel &ARun) {
    return ARun.Start ? ARun.Start->Target.TrackKey : QString();
  };
  if (url(AOld) != url(ANew))
    result.Lines.append(u"The runs tested different URLs: %1 -> %2"_s.arg(url(AOld), url(ANew)));
  // A track change is noted only when both runs name a track.
  if (track(AOld) != track(ANew) && !track(AOld).isEmpty() && !track(ANew).isEmpty())
    result.Lines.append(
        u"The runs tested different tracks: %1 -> %2"_s.arg(track(AOld), track(ANew)));
  result.Lines += ComparisonText(comparison);
  result.Worse = comparison.Worse();
  return result;
}

namespace {

class TServerCollector : public QObject, public ISearchReceiver {
public:
  // Only the last result handed over is kept.
  void AddServers(const TSearchResult &AResult) override { Result = AResult; }
  TSearchResult Result;
};

} // namespace

TSearchResult SearchServers(TServerScope AScope) {
  TServerCollector collector;
  auto *search = new TWinApiSearchThread(&collector);
  search->SetScope(AScope);
  QEventLoop loop;
  // The loop waits until the search thread is destroyed, so the collector on this stack outlives
  // every call into it.
  QObject::connect(search, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  search->start();
  loop.exec();
  return collector.Result;
}
