#include "Runner.h"
#include "ConsoleText.h"

#include "Batch.h"
#include "BatchSummary.h"
#include "Device.h"
#include "DiscoveryListing.h"
#include "Interruption.h"
#include "ResultFiles.h"
#include "RunJson.h"
#include "RunTarget.h"
#include "RunnerOptions.h"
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
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// --- discovery ------------------------------------------------------------------

int Discover(bool AMediaServers) {
  TInterruption interruption([] { TSearchThread::StopAll(); });
  const TSearchResult found =
      SearchServers(AMediaServers ? TServerScope::AllMediaServers : TServerScope::Orvane);
  if (interruption.Interrupted())
    return Trouble(u"interrupted"_s);
  // Printed from the records, server texts escaped and cut; a server whose
  // description was never read has nothing to print and is only counted.
  const QStringList lines = AMediaServers ? MediaServerLines(found) : DiscoveryLines(found);
  for (const QString &line : lines)
    WriteText(stdout, line);
  if (const QString note = DiscoveryNote(found); !note.isEmpty())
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

// Prints the comparison on standard output; true when the new run is worse.
bool PrintComparison(const TRunModel &AOld, const TRunModel &ANew, double AThreshold) {
  const TBaselineComparison comparison = CompareWithBaseline(AOld, ANew, AThreshold);
  QString text;
  for (const QString &line : comparison.Lines)
    text += VisibleText(line, -1) + u'\n';
  WriteText(stdout, text);
  return comparison.Worse;
}

int CompareFiles(const TRunnerOptions &AOptions) {
  TRunModel before, after;
  QString error;
  if (!ReadRunJsonFile(AOptions.CompareOld, before, error) ||
      !ReadRunJsonFile(AOptions.CompareNew, after, error))
    return Trouble(error);
  return PrintComparison(before, after, AOptions.TimingThreshold) ? ExitFailed : ExitPassed;
}

// At most this many problems are listed at the end of a run.
constexpr qsizetype MaxListedProblems = 20;

// On standard error, whatever it is: the lines that fail the run (with
// --strict its Warning lines too, a skip not as promised included), each with
// the values it compared where known, and one line of counts.
void PrintRunSummary(const TRunModel &ARun, bool AStrict) {
  const QList<TFailingLine> problems = ARun.FailingLines(AStrict);
  QString text;
  for (qsizetype i = 0; i < std::min(problems.size(), MaxListedProblems); ++i) {
    const TFailingLine &line = problems[i];
    text += u"ovseektest: "_s +
            VisibleText(line.Test.isEmpty() ? line.Text : line.Test + u": "_s + line.Text, -1) +
            u'\n';
  }
  if (problems.size() > MaxListedProblems)
    text += u"ovseektest: and %1 more\n"_s.arg(problems.size() - MaxListedProblems);
  const TRunCounts counts = ARun.Counts();
  QStringList tests;
  for (const TTestStatus status :
       {TTestStatus::Passed, TTestStatus::Warning, TTestStatus::Failed, TTestStatus::Skipped,
        TTestStatus::NotRun, TTestStatus::Interrupted})
    tests.append(u"%1 %2"_s.arg(counts.Of(status)).arg(StatusWord(status)));
  text += u"ovseektest: %1; %2 FAIL and %3 Warning lines\n"_s.arg(tests.join(u", "_s))
              .arg(counts.Of(TVerdictKind::Fail))
              .arg(counts.WarningLines());
  WriteText(stderr, text);
}

// --- a run ----------------------------------------------------------------------

// Reads the track's attributes as the window does; false (with the message
// written) when the target cannot be read.
bool ReadHostTarget(const TRunnerOptions &AOptions, TRunnerTarget &ATarget) {
  QString key = WebService::TrimControls(AOptions.Track);
  // The track's name as the playlist shows it (the HTML names the track, as
  // a batch's does); a given track is tried without it.
  const WebService::TPlaylistResult playlist =
      WebService::ReadPlaylist(AOptions.Host, {}, AOptions.WebServicePort);
  if (AOptions.Track.isEmpty()) {
    if (playlist.Items.isEmpty()) {
      Trouble(u"no playlist from %1: %2"_s.arg(AOptions.Host, playlist.Problem));
      return false;
    }
    key = WebService::TrackKeyOfItem(playlist.Items.first().ItemText());
  }
  QString name;
  for (const WebService::TPlaylistItem &item : playlist.Items)
    if (WebService::TrackKeyOfItem(item.ItemText()) == key) {
      name = item.ShownName();
      break;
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
  ATarget = {OrvaneTarget(target.Url, target.Duration, AOptions.Host, key, name),
             {target.Url, target.Duration, target.Size, AOptions.Host, key}};
  return true;
}

// ABaseline (when set): the run ends with its comparison to it (--baseline).
int RunSuite(const TRunnerOptions &AOptions, const TRunnerTarget &ATarget,
             const TRunModel *ABaseline) {
  TTerminalProgress progress(TTerminalProgress::StandardErrorIsTerminal());
  QPointer<TTestingThread> thread;
  TInterruption interruption([&thread] {
    if (thread)
      thread->Detach();
  });
  const QDateTime started = QDateTime::currentDateTimeUtc();
  const TRunModel run =
      RunTarget(ATarget.Media,
                {TSuiteOptions{AOptions.Checks, AOptions.Repeat, AOptions.DeadlineSeconds},
                 AOptions.Quiet ? nullptr : stdout},
                progress, interruption, thread);
  const bool interrupted = interruption.Interrupted();
  int exitCode = run.ExitCode(AOptions.Strict);
  if (!run.End)
    Trouble(u"the run ended before the suite had finished"_s);
  // The comparison follows the run's log; a worse run fails (unless it could
  // not finish: that says more).
  if (ABaseline && PrintComparison(*ABaseline, run, AOptions.TimingThreshold) &&
      exitCode == ExitPassed)
    exitCode = ExitFailed;

  QStringList errors;
  WriteRunFiles(run,
                {ATarget.Files, AOptions.Strict, exitCode, started, ATarget.Media.Origin.TrackName},
                {AOptions.ReportFile, AOptions.JUnitFile, AOptions.JsonFile, AOptions.HtmlFile,
                 AOptions.HarFile},
                errors);
  int result = exitCode;
  for (const QString &error : errors)
    result = Trouble(error);
  if (interrupted && result != ExitTrouble)
    result = Trouble(u"interrupted"_s);
  // The last word of every run, whatever standard error is.
  PrintRunSummary(run, AOptions.Strict);
  return result;
}

// --device with --browse, --item or --container.
int RunDevice(const TRunnerOptions &AOptions, const TRunModel *ABaseline) {
  TDevice device;
  QString error;
  if (!ResolveDevice(AOptions.Device, device, error))
    return Trouble(error);
  if (AOptions.Mode == TRunnerOptions::TMode::Browse)
    return BrowseDevice(AOptions, device);
  if (AOptions.Mode == TRunnerOptions::TMode::Container) {
    QList<TBatchEntry> entries;
    QList<TVerdictEvent> findings;
    if (!ContainerEntries(AOptions, device, entries, findings, error))
      return Trouble(error);
    return RunEntryBatch(AOptions, device.Host, entries, findings);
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
  // A baseline that cannot be read ends the run before any request (a
  // batch's baseline is a folder, read by the batch).
  std::optional<TRunModel> baseline;
  if (!options.BaselineFile.isEmpty() && options.Mode != TRunnerOptions::TMode::Batch) {
    QString error;
    if (!ReadRunJsonFile(options.BaselineFile, baseline.emplace(), error))
      return Trouble(error);
  }
  const TRunModel *comparedWith = baseline ? &*baseline : nullptr;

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
    return RunSuite(options, target, comparedWith);
  }
  case TRunnerOptions::TMode::Batch:
    return RunBatch(options);
  case TRunnerOptions::TMode::Merge:
    return RunMerge(options);
  case TRunnerOptions::TMode::Browse:
  case TRunnerOptions::TMode::Item:
  case TRunnerOptions::TMode::Container:
    return RunDevice(options, comparedWith);
  case TRunnerOptions::TMode::Url:
    return RunSuite(options,
                    {UrlTarget(options.Url, options.Duration, options.ProtocolInfo),
                     {options.Url, options.Duration, QString(), QString(), QString()}},
                    comparedWith);
  }
  return ExitTrouble;
}
