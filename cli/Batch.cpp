#include "Batch.h"

#include "BatchSummary.h"
#include "ConsoleText.h"
#include "Interruption.h"
#include "InvariantFormat.h"
#include "RunJson.h"
#include "RunModel.h"
#include "RunTarget.h"
#include "Runner.h"
#include "RunnerOptions.h"
#include "SearchThread.h"
#include "SeekSuite.h"
#include "TerminalProgress.h"
#include "TestingThread.h"
#include "VisibleText.h"
#include "WebService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QStringEncoder>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <malloc.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Time left as a person reads it.
QString TimeText(double ASeconds) {
  const qint64 seconds = qint64(ASeconds + 0.5);
  if (seconds < 60)
    return u"%1 s"_s.arg(seconds);
  if (seconds < 3600)
    return u"%1 min %2 s"_s.arg(seconds / 60).arg(seconds % 60);
  return u"%1 h %2 min"_s.arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// The words of a batch's status line: which track of how many (and which
// one), and the time left as the tracks done so far let it be estimated
// (ASecondsLeft < 0: not yet known). An estimate that has run out while work
// remains says so instead of "about 0 s".
QString BatchStatusText(int ACurrent, int ATotal, const QString &AWhat, double ASecondsLeft) {
  QString text = u"ovseektest: track %1 of %2"_s.arg(ACurrent).arg(ATotal);
  if (!AWhat.isEmpty())
    text += u" ("_s + VisibleText(AWhat, 60) + u')';
  if (ASecondsLeft >= 1)
    text += u", about %1 left"_s.arg(TimeText(ASecondsLeft));
  else if (ASecondsLeft >= 0)
    text += u", time left unknown"_s;
  return text;
}

// The status line of a batch on a terminal between its tracks (a track's own
// line, with these words in front, is drawn by TTerminalProgress).
class TBatchProgress {
public:
  TBatchProgress() : FEnabled(TTerminalProgress::StandardErrorIsTerminal()) {}
  ~TBatchProgress() { Finish(); }
  TBatchProgress(const TBatchProgress &) = delete;
  TBatchProgress &operator=(const TBatchProgress &) = delete;

  void Show(int ACurrent, int ATotal, double ASecondsLeft, const QString &AWhat) {
    if (!FEnabled)
      return;
    WriteText(stderr, u"\r\x1b[K"_s + BatchStatusText(ACurrent, ATotal, AWhat, ASecondsLeft));
    FVisible = true;
  }
  void Finish() {
    if (FVisible)
      WriteText(stderr, u"\r\x1b[K"_s);
    FVisible = false;
  }

private:
  bool FEnabled;
  bool FVisible = false;
};

// AHost as --host gave it (or the search found it): the host and the web
// service's port. The options were checked when they were read.
THostOption ServerOf(const QString &AHost) {
  THostOption server;
  QString ignored;
  if (!ParseHostOption(AHost, server, ignored))
    server.Host = AHost;
  return server;
}

// A track of an Orvane server: its attributes are read when its turn comes.
TBatchEntry TrackEntry(const QString &AHost, const QString &AKey, const QString &AName) {
  return {AKey, AName, [AHost, AKey, AName](QString &AProblem) -> std::optional<TRunnerTarget> {
            const THostOption server = ServerOf(AHost);
            const WebService::TAttributesResult read =
                WebService::ReadTrackAttributes(server.Host, AKey, {}, server.Port);
            if (read.Items.isEmpty()) {
              AProblem = u"no attributes: "_s + read.Problem;
              return std::nullopt;
            }
            const WebService::TTestTarget target =
                WebService::TestTargetOf(server.Host, read.Items);
            return TRunnerTarget{OrvaneTarget(target.Url, target.Duration, AHost, AKey, AName),
                                 TRunTarget{target.Url, target.Duration, target.Size, AHost, AKey}};
          }};
}

// The tracks to test on AHost; false with AProblem set when there are none.
bool TracksOf(const TRunnerOptions &AOptions, const QString &AHost, QList<TBatchEntry> &ATracks,
              QString &AProblem) {
  const THostOption server = ServerOf(AHost);
  const WebService::TPlaylistResult playlist =
      WebService::ReadPlaylist(server.Host, {}, server.Port);
  if (AOptions.AllTracks) {
    if (playlist.Items.isEmpty()) {
      AProblem = u"no playlist: "_s + playlist.Problem;
      return false;
    }
    for (const WebService::TPlaylistItem &item : playlist.Items)
      ATracks.append(
          TrackEntry(AHost, WebService::TrackKeyOfItem(item.ItemText()), item.ShownName()));
    return true;
  }
  // Names from the playlist when it can be read; the tracks are tried anyway.
  QHash<QString, QString> names;
  for (const WebService::TPlaylistItem &item : playlist.Items)
    names.insert(WebService::TrackKeyOfItem(item.ItemText()), item.ShownName());
  for (const QString &key : AOptions.Tracks) {
    const QString trimmed = WebService::TrimControls(key);
    ATracks.append(TrackEntry(AHost, trimmed, names.value(trimmed)));
  }
  return true;
}

// The rows of a batch's folder ADir: its summary.json or, for a batch that
// ended before its summary, the rows files of its servers' folders. File paths
// stay relative to ADir; a file that lies outside it is forgotten. False with
// AError when there are no rows to read.
bool ReadBatchFolder(const QString &ADir, TBatchSummary &ASummary, QString &AError) {
  const QString summaryFile = QDir(ADir).filePath(u"summary.json"_s);
  if (QFileInfo::exists(summaryFile)) {
    if (!ReadSummaryJson(summaryFile, ASummary, AError))
      return false;
  } else {
    const QStringList folders = QDir(ADir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    bool any = false;
    for (const QString &folder : folders) {
      TBatchSummary host;
      if (!ReadSummaryJson(QDir(QDir(ADir).filePath(folder)).filePath(HostRowsFileName.toString()),
                           host, AError))
        continue;
      any = true;
      ASummary.Rows += host.Rows;
      ASummary.Interrupted = ASummary.Interrupted || host.Interrupted;
      ASummary.Started = host.Started;
    }
    if (!any) {
      AError = u"no batch results in %1"_s.arg(QDir::toNativeSeparators(ADir));
      return false;
    }
  }
  DropFilesOutside(ASummary.Rows, ADir, ASummary.Jobs);
  return true;
}

// An earlier batch (--baseline DIR) that each track of this one is compared
// with: the same host's same track, the first unused run of it (a track given
// twice is compared with its two runs in turn).
class TBatchBaseline {
public:
  // False with AError when ADir holds no batch: the batch ends before any request.
  bool Load(const QString &ADir, QString &AError) {
    FDir = ADir;
    TBatchSummary summary;
    if (!ReadBatchFolder(ADir, summary, AError))
      return false;
    // Each tested track's run file; one that cannot be used stays as an
    // empty name, so that it is trouble, not "not in the baseline".
    for (const TBatchRow &row : summary.Rows)
      if (TrackOutcome(row) != TTrackOutcome::NotTested)
        FRuns[{row.Host, row.Key}].append(row.Json);
    return true;
  }

  // The lines of ARun's comparison with its baseline run. A track the baseline
  // lacks is said once and is no failure; a run of it that cannot be read is
  // trouble (AExitCode 2), a worse run a failure (1).
  QStringList Compare(const QString &AHost, const QString &AKey, const TRunModel &ARun,
                      double AThreshold, int &AExitCode) {
    AExitCode = ExitPassed;
    const auto found = FRuns.find({AHost, AKey});
    if (found == FRuns.end() || found->isEmpty())
      return {u"not in the baseline"_s};
    const QString file = found->takeFirst();
    if (file.isEmpty()) {
      AExitCode = ExitTrouble;
      return {u"the baseline's row of this track names no run file that can be read"_s};
    }
    TRunModel old;
    if (QString error; !ReadRunJsonFile(QDir(FDir).filePath(file), old, error)) {
      AExitCode = ExitTrouble;
      return {u"the baseline's run cannot be read: "_s + error};
    }
    const TBaselineComparison comparison = CompareWithBaseline(old, ARun, AThreshold);
    AExitCode = comparison.Worse ? ExitFailed : ExitPassed;
    return comparison.Lines;
  }

private:
  QString FDir;
  QHash<std::pair<QString, QString>, QStringList> FRuns; // host and key: JSON files
};

using TEntryLister = std::function<bool(QList<TBatchEntry> &AEntries, QString &AProblem)>;

// The one row of a host none of whose tracks was tried, and why.
TBatchRow HostProblemRow(const QString &AHost, const QString &AProblem, bool AInterrupted = false) {
  TBatchRow row;
  row.Host = AHost;
  row.Problem = AProblem;
  row.Interrupted = AInterrupted;
  row.ExitCode = ExitTrouble;
  return row;
}

// One host's part of a batch, in this process: its tracks one after another,
// each one's files as soon as it has run, the rows in the host's folder.
// AReport (when set) hears of each track started and ended.
class THostBatch {
public:
  THostBatch(const TRunnerOptions &AOptions, QString AHost, TEntryLister AEntries)
      : FOptions(AOptions), FHost(std::move(AHost)), FEntries(std::move(AEntries)) {}

  // Whether a track's own status line is drawn (on a terminal), after the
  // batch's words; a host's part of a parallel batch leaves that to its parent.
  void SetTrackStatus(bool AOn) { FTrackStatus = AOn; }
  // Each track is compared with its run in ABaseline (--baseline DIR).
  void SetBaseline(TBatchBaseline *ABaseline) { FBaseline = ABaseline; }

  // Returns the host's exit code; the rows are in Summary().
  int Run(TInterruption &AInterruption, QPointer<TTestingThread> &ACurrent,
          const std::function<void(int, int, double, const QString &)> &AReport) {
    FSummary.Started = QDateTime::currentDateTimeUtc();
    FSummary.Strict = FOptions.Strict;
    FFolder = QDir(FOptions.OutDir).filePath(HostFolderName(FHost));
    if (!QDir().mkpath(FFolder)) {
      // The host's row says so: its tracks were never tried.
      const QString problem = u"cannot make the folder %1"_s.arg(QDir::toNativeSeparators(FFolder));
      FSummary.Rows.append(HostProblemRow(FHost, problem));
      return Trouble(problem);
    }
    QList<TBatchEntry> tracks;
    if (QString problem; !FEntries(tracks, problem))
      FSummary.Rows.append(HostProblemRow(FHost, problem));
    QElapsedTimer clock;
    clock.start();
    for (qsizetype i = 0; i < tracks.size(); ++i) {
      if (AInterruption.Interrupted())
        break;
      FCurrent = int(i) + 1;
      FTotal = int(tracks.size());
      FWhat = FHost + u' ' + tracks[i].Key;
      // The tracks so far say how long one takes; the current one counts as work left.
      FLeftAtStart =
          i > 0 ? clock.elapsed() / 1000.0 / double(i) * double(tracks.size() - i) : -1.0;
      FTrackClock.start();
      if (AReport)
        AReport(FCurrent, FTotal, FLeftAtStart, FWhat);
      FSummary.Rows.append(RunTrack(tracks[i], AInterruption, ACurrent));
      // The heap of a run is free again once its files are written; hand it
      // back, so that a batch of any length keeps to the size of one run.
      ::malloc_trim(0);
    }
    FSummary.Interrupted = AInterruption.Interrupted();
    WriteRows();
    return BatchExitCode(FSummary);
  }

  const TBatchSummary &Summary() const { return FSummary; }
  QString Folder() const { return FFolder; }

private:
  void WriteRows() {
    QString error;
    if (!WriteSummaryJson(QDir(FFolder).filePath(HostRowsFileName.toString()), FSummary, error))
      Trouble(error);
  }

  TBatchRow RunTrack(const TBatchEntry &ATrack, TInterruption &AInterruption,
                     QPointer<TTestingThread> &ACurrent) {
    TBatchRow row;
    row.Host = FHost;
    row.Key = ATrack.Key;
    row.Name = ATrack.Name;
    QString problem;
    const std::optional<TRunnerTarget> target = ATrack.Target(problem);
    if (!target) {
      row.Problem = problem;
      row.ExitCode = ExitTrouble;
      return row;
    }
    if (AInterruption.Interrupted()) {
      row.Problem = u"interrupted before the track ran"_s;
      row.Interrupted = true;
      row.ExitCode = ExitTrouble;
      return row;
    }
    // A track shorter than the suite needs is not a failure of the batch.
    if (target->Media.Duration) {
      row.NotTested = ShortTrackReason(*target->Media.Duration, MinimumDurationSeconds);
      if (!row.NotTested.isEmpty())
        return row;
    }
    const TRunTarget &runTarget = target->Files;
    const QDateTime started = QDateTime::currentDateTimeUtc();

    TTerminalProgress status(FTrackStatus && TTerminalProgress::StandardErrorIsTerminal());
    status.SetPrefix([this] {
      const double left =
          FLeftAtStart < 0 ? -1.0
                           : std::max(0.0, FLeftAtStart - double(FTrackClock.elapsed()) / 1000.0);
      return BatchStatusText(FCurrent, FTotal, FWhat, left);
    });
    const TRunModel run = RunTarget(
        target->Media,
        {TSuiteOptions{FOptions.Checks, FOptions.Repeat, FOptions.DeadlineSeconds}, nullptr},
        status, AInterruption, ACurrent);
    row = RowOfRun(run, FOptions.Strict);
    // One copy of each test's number and title for the whole batch.
    for (TBatchCell &cell : row.Cells) {
      for (QString *text : {&cell.Number, &cell.Title}) {
        auto kept = FTexts.constFind(*text);
        if (kept == FTexts.constEnd())
          kept = FTexts.insert(*text, *text);
        *text = *kept;
      }
    }
    row.Host = FHost;
    row.Key = ATrack.Key;
    row.Name = ATrack.Name;
    if (FBaseline) {
      // A worse track fails the batch, as a worse single run fails (unless it
      // could not finish: that says more).
      int compared = ExitPassed;
      row.Baseline = FBaseline->Compare(FHost, ATrack.Key, run, FOptions.TimingThreshold, compared);
      row.ExitCode = std::max(row.ExitCode, compared);
    }
    // Each file beside the track's others, named as the track in this folder.
    const QString base = FNamer.Take(ATrack.Key);
    const QDir folder(FFolder);
    const auto name = [&](const QString &AExtension, bool AWanted = true) {
      return AWanted ? folder.filePath(base + AExtension) : QString();
    };
    QStringList errors;
    const TRunFiles written =
        WriteRunFiles(run, {runTarget, FOptions.Strict, row.ExitCode, started, ATrack.Name},
                      {name(u".txt"_s), name(u".xml"_s), name(u".json"_s), name(u".html"_s),
                       name(u".har"_s, FOptions.BatchHar)},
                      errors);
    for (const QString &error : errors)
      Trouble(error);
    // The rows name the files relative to the batch's folder.
    const QString folderName = HostFolderName(FHost);
    const auto relative = [&](const QString &APath) {
      return APath.isEmpty() ? QString() : folderName + u'/' + QFileInfo(APath).fileName();
    };
    row.Report = relative(written.Report);
    row.Json = relative(written.Json);
    row.JUnit = relative(written.JUnit);
    row.Html = relative(written.Html);
    row.Har = relative(written.Har);
    return row;
  }

  const TRunnerOptions &FOptions;
  QString FHost;
  TEntryLister FEntries;
  TBatchBaseline *FBaseline = nullptr;
  QString FFolder;
  TBatchSummary FSummary;
  TFileNamer FNamer;
  QHash<QString, QString> FTexts;
  bool FTrackStatus = false;
  // The track being run, for the status line.
  int FCurrent = 0;
  int FTotal = 0;
  QString FWhat;
  double FLeftAtStart = -1; // seconds, estimated when the track began; -1: unknown
  QElapsedTimer FTrackClock;
};

// The rows file of AHost's part of a batch into ADir.
QString HostRowsFile(const QString &ADir, const QString &AHost) {
  return QDir(QDir(ADir).filePath(HostFolderName(AHost))).filePath(HostRowsFileName.toString());
}

// The rows of the hosts' folders under ADir (paths relative to ADir). A host
// in AProblems (its process could not start, crashed, or never started) has
// that problem as its row, whatever its folder holds.
TBatchSummary CollectHosts(const QString &ADir, const QStringList &AHosts,
                           const QDateTime &AStarted, const QHash<QString, TBatchRow> &AProblems) {
  TBatchSummary summary;
  summary.Started = AStarted;
  for (const QString &host : AHosts) {
    if (const auto problem = AProblems.constFind(host); problem != AProblems.constEnd()) {
      summary.Rows.append(*problem);
      continue;
    }
    TBatchSummary part;
    QString error;
    if (!ReadSummaryJson(HostRowsFile(ADir, host), part, error)) {
      summary.Rows.append(HostProblemRow(host, u"the host's part of the batch left no results"_s));
      continue;
    }
    summary.Interrupted = summary.Interrupted || part.Interrupted;
    summary.Strict = part.Strict;
    summary.Rows += part.Rows;
  }
  return summary;
}

int Finish(const TRunnerOptions &AOptions, TBatchSummary &ASummary, bool AInterrupted) {
  ASummary.Interrupted = ASummary.Interrupted || AInterrupted;
  ASummary.Strict = AOptions.Strict;
  QString error;
  if (!WriteBatchFiles(AOptions.OutDir, ASummary, error))
    return Trouble(error);
  if (!AOptions.Quiet)
    WriteText(stdout, MatrixText(ASummary));
  // Each track's comparison with the baseline after the matrix, named by its
  // host and track (server texts as visible escapes).
  QString compared;
  for (const TBatchRow &row : ASummary.Rows)
    for (const QString &line : row.Baseline)
      compared += VisibleText(u"%1 %2: %3"_s.arg(row.Host, row.Key, line), -1) + u'\n';
  WriteText(stdout, compared);
  const int exitCode = ASummary.Interrupted ? Trouble(u"interrupted"_s) : BatchExitCode(ASummary);
  // The last word of every batch, whatever standard error is.
  WriteText(stderr, u"ovseektest: "_s + BatchCountLine(ASummary) + u'\n');
  return exitCode;
}

} // namespace

int RunBatch(const TRunnerOptions &AOptions) {
  if (!QDir().mkpath(AOptions.OutDir))
    return Trouble(u"cannot make the folder %1"_s.arg(QDir::toNativeSeparators(AOptions.OutDir)));
  // A baseline that cannot be read ends the batch before any request.
  std::optional<TBatchBaseline> baseline;
  if (QString error;
      !AOptions.BaselineFile.isEmpty() && !baseline.emplace().Load(AOptions.BaselineFile, error))
    return Trouble(error);
  const QDateTime started = QDateTime::currentDateTimeUtc();
  QPointer<TTestingThread> current;
  QList<QProcess *> running;
  TInterruption interruption([&current, &running] {
    if (current)
      current->Detach();
    for (QProcess *process : running)
      process->terminate();
  });

  QStringList hosts = AOptions.Hosts;
  if (AOptions.DiscoverAll) {
    for (const TServerRecord &server : SearchServers(TServerScope::Orvane).Servers)
      if (server.DescriptionRead() && !server.Host.isEmpty() && !hosts.contains(server.Host))
        hosts.append(server.Host);
    if (hosts.isEmpty())
      return Trouble(u"no Orvane server found"_s);
  }

  TBatchProgress progress;
  if (hosts.size() == 1 || AOptions.BatchPart) {
    const QString host = hosts.first();
    THostBatch batch(AOptions, host,
                     [&AOptions, host](QList<TBatchEntry> &AEntries, QString &AProblem) {
                       return TracksOf(AOptions, host, AEntries, AProblem);
                     });
    batch.SetTrackStatus(!AOptions.BatchPart);
    batch.SetBaseline(baseline ? &*baseline : nullptr);
    const auto report = [&](int ACurrent, int ATotal, double ALeft, const QString &AWhat) {
      if (AOptions.BatchPart) {
        // For the parent: which track of how many, and the seconds left.
        WriteText(stdout, u"ovseektest-batch %1 %2 %3\n"_s.arg(ACurrent).arg(ATotal).arg(ALeft));
        return;
      }
      progress.Show(ACurrent, ATotal, ALeft, AWhat);
    };
    const int code = batch.Run(interruption, current, report);
    progress.Finish();
    if (AOptions.BatchPart)
      return interruption.Interrupted() ? ExitTrouble : code;
    TBatchSummary summary = batch.Summary();
    return Finish(AOptions, summary, interruption.Interrupted());
  }

  // Several hosts: a child process per host, at most --jobs at a time.
  const int jobs = AOptions.Jobs > 0 ? AOptions.Jobs : std::min<int>(int(hosts.size()), 4);
  QStringList waiting = hosts;
  QEventLoop loop;
  struct TState {
    int Current = 0, Total = 0;
    double Left = -1; // seconds, as the host's part estimated them at Since
    qint64 Since = 0; // ms on the batch's clock
  };
  QHash<QProcess *, TState> states;
  QElapsedTimer clock;
  clock.start();
  // The time left counts down between the parts' reports (a track can take
  // long), and the slowest part decides it.
  const auto showProgress = [&] {
    int current = 0, total = 0;
    double left = -1;
    for (const TState &state : states) {
      current += state.Current;
      total += state.Total;
      if (state.Left >= 0)
        left = std::max(left, std::max(0.0, state.Left - (clock.elapsed() - state.Since) / 1000.0));
    }
    if (total > 0)
      progress.Show(current, total, left, QString());
  };
  QTimer redraw;
  redraw.setInterval(1000);
  QObject::connect(&redraw, &QTimer::timeout, &loop, showProgress);
  redraw.start();
  // The rows of an earlier batch into the same folder are no results of this
  // one: a host's part that leaves none has a problem row instead.
  for (const QString &host : hosts)
    QFile::remove(HostRowsFile(AOptions.OutDir, host));
  // What the parent knows better than a host's rows file, by host.
  QHash<QString, TBatchRow> problems;
  std::function<void()> startMore;
  // A host's process is over (it ended, or never started): the next one
  // starts, and the loop ends with the last. Queued, so that it never runs
  // inside start() nor before the loop does.
  const auto ended = [&](QProcess *AProcess) {
    if (!running.removeOne(AProcess))
      return;
    states.remove(AProcess);
    AProcess->deleteLater();
    QMetaObject::invokeMethod(
        &loop,
        [&] {
          startMore();
          if (running.isEmpty())
            loop.quit();
        },
        Qt::QueuedConnection);
  };
  startMore = [&] {
    while (running.size() < jobs && !waiting.isEmpty() && !interruption.Interrupted()) {
      const QString host = waiting.takeFirst();
      auto *process = new QProcess(&loop);
      QStringList arguments{u"--host"_s, host, u"--out"_s, AOptions.OutDir, u"--batch-part"_s};
      if (AOptions.AllTracks)
        arguments << u"--all-tracks"_s;
      else
        arguments << u"--tracks"_s << AOptions.Tracks.join(u',');
      if (AOptions.Strict)
        arguments << u"--strict"_s;
      if (AOptions.DeadlineSeconds > 0)
        arguments << u"--deadline"_s << QString::number(AOptions.DeadlineSeconds, 'g', 17);
      if (!AOptions.Checks.isEmpty())
        arguments << u"--checks"_s << AOptions.Checks.join(u',') << u"--repeat"_s
                  << QString::number(AOptions.Repeat);
      if (AOptions.BatchHar)
        arguments << u"--har"_s;
      if (!AOptions.BaselineFile.isEmpty())
        arguments << u"--baseline"_s << AOptions.BaselineFile << u"--timing-threshold"_s
                  << QString::number(AOptions.TimingThreshold * 100.0, 'g', 17);
      process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      QObject::connect(process, &QProcess::readyReadStandardOutput, &loop, [&, process] {
        while (process->canReadLine()) {
          const QList<QByteArray> words = process->readLine().trimmed().split(' ');
          if (words.size() == 4 && words[0] == "ovseektest-batch")
            states[process] = {words[1].toInt(), words[2].toInt(), words[3].toDouble(),
                               clock.elapsed()};
        }
        showProgress();
      });
      QObject::connect(
          process, &QProcess::finished, &loop,
          [&, process, host](int AExitCode, QProcess::ExitStatus AStatus) {
            // A part that crashed, or ended other than a run
            // ends, left no rows to trust.
            if (AStatus == QProcess::CrashExit || AExitCode > ExitTrouble)
              problems.insert(host,
                              HostProblemRow(host, AStatus == QProcess::CrashExit
                                                       ? u"the host's part of the batch crashed"_s
                                                       : u"the host's part of the batch ended with "
                                                         u"exit status %1"_s.arg(AExitCode)));
            ended(process);
          });
      // A process that cannot start never finishes.
      QObject::connect(process, &QProcess::errorOccurred, &loop,
                       [&, process, host](QProcess::ProcessError AError) {
                         if (AError != QProcess::FailedToStart)
                           return;
                         problems.insert(
                             host, HostProblemRow(host, u"the host's part of the batch could not "
                                                        u"start: "_s +
                                                            process->errorString()));
                         ended(process);
                       });
      running.append(process);
      states.insert(process, {});
      process->start(QCoreApplication::applicationFilePath(), arguments);
    }
  };
  startMore();
  if (!running.isEmpty())
    loop.exec();
  progress.Finish();
  // Hosts an interruption kept from starting.
  for (const QString &host : std::as_const(waiting))
    problems.insert(
        host,
        HostProblemRow(
            host, u"not run: the batch was interrupted before this host's part started"_s, true));
  TBatchSummary summary = CollectHosts(AOptions.OutDir, hosts, started, problems);
  return Finish(AOptions, summary, interruption.Interrupted());
}

int RunEntryBatch(const TRunnerOptions &AOptions, const QString &AHost,
                  const QList<TBatchEntry> &AEntries,
                  const QList<TVerdictEvent> &ADirectoryChecks) {
  if (!QDir().mkpath(AOptions.OutDir))
    return Trouble(u"cannot make the folder %1"_s.arg(QDir::toNativeSeparators(AOptions.OutDir)));
  QPointer<TTestingThread> current;
  TInterruption interruption([&current] {
    if (current)
      current->Detach();
  });
  TBatchProgress progress;
  THostBatch batch(AOptions, AHost, [&AEntries](QList<TBatchEntry> &AList, QString &) {
    AList = AEntries;
    return true;
  });
  batch.SetTrackStatus(true);
  const auto report = [&](int ACurrent, int ATotal, double ALeft, const QString &AWhat) {
    progress.Show(ACurrent, ATotal, ALeft, AWhat);
  };
  batch.Run(interruption, current, report);
  progress.Finish();
  TBatchSummary summary = batch.Summary();
  summary.DirectoryChecks = ADirectoryChecks;
  return Finish(AOptions, summary, interruption.Interrupted());
}

int RunMerge(const TRunnerOptions &AOptions) {
  // Writing into a folder being merged would replace its summary with the merge's.
  const QString out = QFileInfo(AOptions.OutDir).canonicalFilePath();
  for (const QString &dir : AOptions.MergeDirs)
    if (!out.isEmpty() && QFileInfo(dir).canonicalFilePath() == out)
      return Trouble(u"--out %1 is one of the folders merged; give a folder of its own"_s.arg(
          QDir::toNativeSeparators(AOptions.OutDir)));
  if (!QDir().mkpath(AOptions.OutDir))
    return Trouble(u"cannot make the folder %1"_s.arg(QDir::toNativeSeparators(AOptions.OutDir)));
  TBatchSummary merged;
  for (const QString &dir : AOptions.MergeDirs) {
    TBatchSummary part;
    if (QString error; !ReadBatchFolder(dir, part, error))
      return Trouble(error);
    RebaseRows(part.Rows, dir, AOptions.OutDir);
    // The job folders the rows' files lie in, as the merged folder reaches them.
    const QDir out(QFileInfo(AOptions.OutDir).absoluteFilePath());
    const QDir from(QFileInfo(dir).absoluteFilePath());
    if (part.Jobs.isEmpty())
      merged.Jobs.append(out.relativeFilePath(from.absolutePath()));
    for (const QString &job : std::as_const(part.Jobs))
      merged.Jobs.append(out.relativeFilePath(from.absoluteFilePath(job)));
    if (!merged.Started.isValid() || (part.Started.isValid() && part.Started < merged.Started))
      merged.Started = part.Started;
    merged.Interrupted = merged.Interrupted || part.Interrupted;
    merged.Strict = merged.Strict || part.Strict;
    merged.Rows += part.Rows;
  }
  QString error;
  if (!WriteBatchFiles(AOptions.OutDir, merged, error))
    return Trouble(error);
  if (!AOptions.Quiet)
    WriteText(stdout, MatrixText(merged));
  return BatchExitCode(merged);
}
