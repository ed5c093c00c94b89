#include "Runner.h"
#include "ConsoleText.h"

#include "Batch.h"
#include "BatchSummary.h"
#include "Device.h"
#include "DiscoveryListing.h"
#include "HarExport.h"
#include "HtmlReport.h"
#include "Interruption.h"
#include "ResultFiles.h"
#include "RunComparison.h"
#include "RunnerOptions.h"
#include "RunnerSink.h"
#include "SearchThread.h"
#include "TerminalProgress.h"
#include "TestingThread.h"
#include "VisibleText.h"
#include "WebService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringEncoder>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// --- discovery ------------------------------------------------------------------

class TServerCollector : public QObject, public ISearchReceiver {
public:
  void AddServers(const TSearchResult &AResult) override { Result = AResult; }
  TSearchResult Result;
};

int Discover(bool AMediaServers) {
  TServerCollector collector;
  auto *search = new TWinApiSearchThread(&collector);
  search->SetScope(AMediaServers ? TServerScope::AllMediaServers : TServerScope::Orvane);
  QObject::connect(search, &QObject::destroyed, QCoreApplication::instance(),
                   &QCoreApplication::quit, Qt::QueuedConnection);
  TInterruption interruption([] { TSearchThread::StopAll(); });
  search->start();
  QCoreApplication::exec();
  if (interruption.Interrupted())
    return Trouble(u"interrupted"_s);
  // Printed from the records, server texts escaped and cut; a server whose
  // description was never read has nothing to print and is only counted.
  const QStringList lines =
      AMediaServers ? MediaServerLines(collector.Result) : DiscoveryLines(collector.Result);
  for (const QString &line : lines)
    WriteText(stdout, line);
  if (const QString note = DiscoveryNote(collector.Result); !note.isEmpty())
    WriteText(stderr, u"ovseektest: "_s + note);
  if (lines.isEmpty())
    return Trouble(AMediaServers ? u"no media server found"_s : u"no Orvane server found"_s);
  return ExitPassed;
}

// --- playlist -------------------------------------------------------------------

// The playlist, a track a line under a line that names the columns: key,
// name, and the duration and size of the track's attributes (empty when they
// could not be read).
int ListPlaylist(const QString &AHost, int APort) {
  const WebService::TPlaylistResult playlist = WebService::ReadPlaylist(AHost, {}, APort);
  if (playlist.Items.isEmpty())
    return Trouble(u"no playlist from %1: %2"_s.arg(AHost, playlist.Problem));
  WriteText(stdout, u"key\tname\tduration\tsize\n"_s);
  int unread = 0;
  for (const WebService::TPlaylistItem &item : playlist.Items) {
    const WebService::TAttributesResult read = WebService::ReadTrackAttributes(
        AHost, WebService::TrackKeyOfItem(item.ItemText()), {}, APort);
    unread += read.Items.isEmpty();
    const WebService::TTestTarget target = WebService::TestTargetOf(AHost, read.Items);
    // Server texts as visible escapes: no line, tab or terminal command from them.
    WriteText(stdout, VisibleText(item.Key, -1) + u'\t' + VisibleText(item.ShownName(), -1) +
                          u'\t' + VisibleText(target.Duration, -1) + u'\t' +
                          VisibleText(target.Size, -1) + u'\n');
  }
  if (!playlist.Problem.isEmpty())
    WriteText(stderr, u"ovseektest: playlist incomplete: %1\n"_s.arg(playlist.Problem));
  if (unread > 0)
    WriteText(stderr,
              u"ovseektest: no attributes (duration, size) of %1 of %2 tracks\n"_s.arg(unread).arg(
                  playlist.Items.size()));
  return ExitPassed;
}

// --- comparing runs -------------------------------------------------------------

// A result file larger than this is no result file of ours (a run's JSON is a
// few hundred KiB); it is not read into memory.
constexpr qint64 MaxRunFileBytes = 64 * 1024 * 1024;

bool ReadRunFile(const QString &AFileName, TComparedRun &ARun, QString &AError) {
  const QString shownName = QDir::toNativeSeparators(AFileName);
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    AError = u"cannot read %1: %2"_s.arg(shownName, file.errorString());
    return false;
  }
  const QByteArray data = file.read(MaxRunFileBytes + 1);
  if (data.size() > MaxRunFileBytes) {
    AError = u"%1 is not a result file of ovseektest (--json): larger than %2 MiB"_s.arg(
        shownName, QString::number(MaxRunFileBytes / (1024 * 1024)));
    return false;
  }
  return ReadComparedRun(data, shownName, ARun, AError);
}

// Prints the comparison on standard output; true when the new run is worse.
bool PrintComparison(const TComparedRun &AOld, const TComparedRun &ANew, double AThreshold) {
  TComparisonOptions options;
  options.Threshold = AThreshold;
  const TRunComparison comparison = CompareRuns(AOld, ANew, options);
  QString text;
  // Runs of different targets compare all the same; the reader is told first.
  if (AOld.Url != ANew.Url)
    text += VisibleText(u"The runs tested different URLs: %1 -> %2"_s.arg(AOld.Url, ANew.Url), -1) +
            u'\n';
  if (AOld.Track != ANew.Track && !AOld.Track.isEmpty() && !ANew.Track.isEmpty())
    text += VisibleText(u"The runs tested different tracks: %1 -> %2"_s.arg(AOld.Track, ANew.Track),
                        -1) +
            u'\n';
  for (const QString &line : ComparisonText(comparison))
    text += VisibleText(line, -1) + u'\n';
  WriteText(stdout, text);
  return comparison.Worse();
}

int CompareFiles(const TRunnerOptions &AOptions) {
  TComparedRun before, after;
  QString error;
  if (!ReadRunFile(AOptions.CompareOld, before, error) ||
      !ReadRunFile(AOptions.CompareNew, after, error))
    return Trouble(error);
  return PrintComparison(before, after, AOptions.TimingThreshold) ? ExitFailed : ExitPassed;
}

// --- a run ----------------------------------------------------------------------

// Reads the track's attributes as the window does; false (with the message
// written) when the target cannot be read.
bool ReadHostTarget(const TRunnerOptions &AOptions, TRunnerTarget &ATarget) {
  QString key = WebService::TrimControls(AOptions.Track);
  if (AOptions.Track.isEmpty()) {
    const WebService::TPlaylistResult playlist =
        WebService::ReadPlaylist(AOptions.Host, {}, AOptions.WebServicePort);
    if (playlist.Items.isEmpty()) {
      Trouble(u"no playlist from %1: %2"_s.arg(AOptions.Host, playlist.Problem));
      return false;
    }
    key = WebService::TrackKeyOfItem(playlist.Items.first().ItemText());
  }
  const WebService::TAttributesResult read =
      WebService::ReadTrackAttributes(AOptions.Host, key, {}, AOptions.WebServicePort);
  const WebService::TTrackAttributes &attributes = read.Items;
  if (attributes.isEmpty()) {
    Trouble(u"no attributes of track \"%1\" from %2: %3"_s.arg(VisibleText(key), AOptions.Host,
                                                               read.Problem));
    return false;
  }
  const WebService::TTestTarget target = WebService::TestTargetOf(AOptions.Host, attributes);
  ATarget = {OrvaneTarget(target.Url, target.Duration, AOptions.Host, key),
             {target.Url, target.Duration, target.Size, AOptions.Host, key}};
  return true;
}

// The run that just ended, as a comparison takes it.
TComparedRun CurrentRun(const QList<TResultEvent> &AEvents, const TRunTarget &ATarget) {
  TComparedRun run = ComparedRunFromEvents(AEvents);
  run.Track = ATarget.TrackKey;
  return run;
}

// ABaseline: the run ends with its comparison to it (with --baseline).
int RunSuite(const TRunnerOptions &AOptions, const TRunnerTarget &ATarget,
             const TComparedRun &ABaseline) {
  TTerminalProgress progress(TTerminalProgress::StandardErrorIsTerminal());
  TRunnerSink sink(AOptions.Quiet ? nullptr : stdout, progress);
  const QDateTime started = QDateTime::currentDateTimeUtc();

  // The thread deletes itself once its run has ended; the loop ends with it,
  // so nothing of the run is left when the files are written.
  QPointer<TTestingThread> thread = TTestingThread::Create(
      &sink, ATarget.Media,
      TSuiteOptions{AOptions.Checks, AOptions.Repeat, AOptions.DeadlineSeconds});
  QObject::connect(thread, &QObject::destroyed, QCoreApplication::instance(),
                   &QCoreApplication::quit, Qt::QueuedConnection);
  TInterruption interruption([&thread] {
    if (thread)
      thread->Detach();
  });
  QCoreApplication::exec();
  progress.Finish();

  // An interrupted run still leaves the files of what ran, marked as such.
  const bool interrupted = interruption.Interrupted();
  const TRunRecord &record = sink.Recorder().Record();
  const bool failed =
      record.FailureCount() > 0 || (AOptions.Strict && record.WarningCount(true) > 0);
  int exitCode = failed ? ExitFailed : ExitPassed;
  if (interrupted) {
    exitCode = ExitTrouble;
  } else if (!sink.Finished() && !failed) {
    Trouble(u"the run ended before the suite had finished"_s);
    exitCode = ExitTrouble;
  }
  // The comparison follows the run's log; a worse run fails (unless it could
  // not finish: that says more).
  if (!AOptions.BaselineFile.isEmpty() &&
      PrintComparison(ABaseline, CurrentRun(sink.Events(), ATarget.Files),
                      AOptions.TimingThreshold) &&
      exitCode == ExitPassed)
    exitCode = ExitFailed;

  QString error;
  if (!AOptions.ReportFile.isEmpty() &&
      !WriteWholeFile(AOptions.ReportFile, TrackReportBytes(record, interrupted), error))
    return Trouble(error);
  if (!AOptions.JUnitFile.isEmpty() &&
      !WriteWholeFile(AOptions.JUnitFile,
                      TrackJUnit(record, ATarget.Files, started, AOptions.Strict, interrupted),
                      error))
    return Trouble(error);
  if (!AOptions.JsonFile.isEmpty() &&
      !WriteWholeFile(
          AOptions.JsonFile,
          TrackJson(record, ATarget.Files, started, AOptions.Strict, exitCode, interrupted), error))
    return Trouble(error);
  if (!AOptions.HtmlFile.isEmpty() &&
      !WriteWholeFile(AOptions.HtmlFile,
                      HtmlReport(sink.Events(), record.Lines,
                                 {u"ovseektest"_s, QCoreApplication::applicationVersion(),
                                  QDateTime::currentDateTimeUtc(), QString()}),
                      error))
    return Trouble(error);
  if (!AOptions.HarFile.isEmpty() &&
      !WriteWholeFile(
          AOptions.HarFile,
          HarExport(sink.Events(), {u"ovseektest"_s, QCoreApplication::applicationVersion()}),
          error))
    return Trouble(error);
  if (interrupted)
    return Trouble(u"interrupted"_s);

  if (progress.Enabled()) {
    int passed = 0, failedTests = 0, skipped = 0;
    for (const TTestRecord &test : record.Tests) {
      const QString status = TestStatus(test);
      passed += status == u"passed"_s || status == u"warning"_s;
      failedTests += status == u"failed"_s;
      skipped += status == u"skipped"_s || status == u"not run"_s;
    }
    WriteText(stderr,
              u"ovseektest: %1 passed, %2 failed, %3 skipped; %4 FAIL and %5 Warning lines\n"_s
                  .arg(passed)
                  .arg(failedTests)
                  .arg(skipped)
                  .arg(record.FailureCount())
                  .arg(record.WarningCount(false)));
  }
  return exitCode;
}

// --device with --browse, --item or --container.
int RunDevice(const TRunnerOptions &AOptions, const TComparedRun &ABaseline) {
  TDevice device;
  QString error;
  if (!ResolveDevice(AOptions.Device, device, error))
    return Trouble(error);
  if (AOptions.Mode == TRunnerOptions::TMode::Browse)
    return BrowseDevice(AOptions, device);
  if (AOptions.Mode == TRunnerOptions::TMode::Container) {
    QList<TBatchEntry> entries;
    if (!ContainerEntries(AOptions, device, entries, error))
      return Trouble(error);
    return RunEntryBatch(AOptions, device.Host, entries);
  }
  QList<TItemTarget> targets;
  if (!ItemTargets(AOptions, device, targets, error))
    return Trouble(error);
  // Each resource in turn; the worst exit status is the run's.
  int exitCode = ExitPassed;
  for (const TItemTarget &target : targets) {
    WriteText(stderr, u"ovseektest: "_s + target.Description + u'\n');
    exitCode = std::max(exitCode, RunSuite(AOptions, target.Target, ABaseline));
    if (exitCode == ExitTrouble)
      break;
  }
  return exitCode;
}

} // namespace

int RunRunner(const QStringList &AArguments) {
  const TParsedOptions parsed = ParseRunnerOptions(AArguments);
  if (!parsed.Ok)
    return Trouble(parsed.Error + u" (see ovseektest --help)"_s);
  const TRunnerOptions &options = parsed.Options;
  // A baseline that cannot be read ends the run before any request.
  TComparedRun baseline;
  if (QString error;
      !options.BaselineFile.isEmpty() && !ReadRunFile(options.BaselineFile, baseline, error))
    return Trouble(error);

  switch (options.Mode) {
  case TRunnerOptions::TMode::Help:
    WriteText(stdout, RunnerHelpText());
    return ExitPassed;
  case TRunnerOptions::TMode::Version:
    WriteText(stdout, u"ovseektest "_s + QCoreApplication::applicationVersion() + u'\n');
    return ExitPassed;
  case TRunnerOptions::TMode::Discover:
    return Discover(options.MediaServers);
  case TRunnerOptions::TMode::Compare:
    return CompareFiles(options);
  case TRunnerOptions::TMode::List:
    return ListPlaylist(options.Host, options.WebServicePort);
  case TRunnerOptions::TMode::Host: {
    TRunnerTarget target;
    if (!ReadHostTarget(options, target))
      return ExitTrouble;
    return RunSuite(options, target, baseline);
  }
  case TRunnerOptions::TMode::Batch:
    return RunBatch(options);
  case TRunnerOptions::TMode::Merge:
    return RunMerge(options);
  case TRunnerOptions::TMode::Browse:
  case TRunnerOptions::TMode::Item:
  case TRunnerOptions::TMode::Container:
    return RunDevice(options, baseline);
  case TRunnerOptions::TMode::Url:
    return RunSuite(options,
                    {UrlTarget(options.Url, options.Duration, options.ProtocolInfo),
                     {options.Url, options.Duration, QString(), QString(), QString()}},
                    baseline);
  }
  return ExitTrouble;
}
