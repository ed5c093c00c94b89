#include "Batch.h"

#include "BatchSummary.h"
#include "ConsoleText.h"
#include "HtmlReport.h"
#include "Interruption.h"
#include "InvariantFormat.h"
#include "RunJson.h"
#include "RunModel.h"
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

// Takes one track's events into its model, and shows its progress.
class TTrackSink : public IResultSink {
public:
  explicit TTrackSink(TTerminalProgress &AStatus) : FStatus(AStatus) {}
  void Take(const TResultEvent &AEvent) override {
    FRecorder.Take(AEvent);
    FStatus.Take(AEvent);
  }
  TRunRecorder &Recorder() { return FRecorder; }

private:
  TTerminalProgress &FStatus;
  TRunRecorder FRecorder;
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

using TEntryLister = std::function<bool(QList<TBatchEntry> &AEntries, QString &AProblem)>;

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

  // Returns the host's exit code; the rows are in Summary().
  int Run(TInterruption &AInterruption, QPointer<TTestingThread> &ACurrent,
          const std::function<void(int, int, double, const QString &)> &AReport) {
    FSummary.Started = QDateTime::currentDateTimeUtc();
    FSummary.Strict = FOptions.Strict;
    FFolder = QDir(FOptions.OutDir).filePath(HostFolderName(FHost));
    if (!QDir().mkpath(FFolder))
      return Trouble(u"cannot make the folder %1"_s.arg(QDir::toNativeSeparators(FFolder)));
    QList<TBatchEntry> tracks;
    QString problem;
    if (!FEntries(tracks, problem)) {
      TBatchRow row;
      row.Host = FHost;
      row.Problem = problem;
      row.ExitCode = ExitTrouble;
      FSummary.Rows.append(row);
    }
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
    TTrackSink sink(status);
    TRunRecorder &recorder = sink.Recorder();
    QEventLoop loop;
    ACurrent = TTestingThread::Create(
        &sink, target->Media,
        TSuiteOptions{FOptions.Checks, FOptions.Repeat, FOptions.DeadlineSeconds});
    QObject::connect(ACurrent, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
    ACurrent = nullptr;

    if (AInterruption.Interrupted())
      recorder.Interrupt();
    const TRunModel &run = recorder.Model();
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
    const QString base = FNamer.Take(ATrack.Key);
    const QString folderName = HostFolderName(FHost);
    const QDir folder(FFolder);
    QString error;
    const auto write = [&](const QString &AExtension, const QByteArray &AData, QString &APath) {
      if (WriteWholeFile(folder.filePath(base + AExtension), AData, error))
        APath = folderName + u'/' + base + AExtension;
      else
        Trouble(error);
    };
    write(u".txt"_s, ReportBytes(run.Lines), row.Report);
    write(u".json"_s, JsonResults(run, runTarget, FOptions.Strict, row.ExitCode), row.Json);
    write(u".xml"_s, JUnitXml(run, runTarget, FOptions.Strict), row.JUnit);
    write(
        u".html"_s,
        HtmlReport(run, run.Lines,
                   {u"ovseektest"_s, QCoreApplication::applicationVersion(), started, ATrack.Name}),
        row.Html);
    return row;
  }

  const TRunnerOptions &FOptions;
  QString FHost;
  TEntryLister FEntries;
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

// The rows of the hosts' folders under ADir (paths relative to ADir).
TBatchSummary CollectHosts(const QString &ADir, const QStringList &AHosts,
                           const QDateTime &AStarted) {
  TBatchSummary summary;
  summary.Started = AStarted;
  for (const QString &host : AHosts) {
    const QString folder = QDir(ADir).filePath(HostFolderName(host));
    TBatchSummary part;
    QString error;
    if (!ReadSummaryJson(QDir(folder).filePath(HostRowsFileName.toString()), part, error)) {
      TBatchRow row;
      row.Host = host;
      row.Problem = u"the host's part of the batch left no results"_s;
      row.ExitCode = ExitTrouble;
      summary.Rows.append(row);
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
  const int exitCode = ASummary.Interrupted ? Trouble(u"interrupted"_s) : BatchExitCode(ASummary);
  // The last word of every batch, whatever standard error is.
  WriteText(stderr, u"ovseektest: "_s + BatchCountLine(ASummary) + u'\n');
  return exitCode;
}

class TCollector : public QObject, public ISearchReceiver {
public:
  void AddServers(const TSearchResult &AResult) override { Result = AResult; }
  TSearchResult Result;
};

} // namespace

int RunBatch(const TRunnerOptions &AOptions) {
  if (!QDir().mkpath(AOptions.OutDir))
    return Trouble(u"cannot make the folder %1"_s.arg(QDir::toNativeSeparators(AOptions.OutDir)));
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
    TCollector collector;
    auto *search = new TWinApiSearchThread(&collector);
    QEventLoop loop;
    QObject::connect(search, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    search->start();
    loop.exec();
    for (const TServerRecord &server : collector.Result.Servers)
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
  std::function<void()> startMore = [&] {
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
      QObject::connect(process, &QProcess::finished, &loop, [&, process] {
        running.removeOne(process);
        process->deleteLater();
        startMore();
        if (running.isEmpty())
          loop.quit();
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
  TBatchSummary summary = CollectHosts(AOptions.OutDir, hosts, started);
  return Finish(AOptions, summary, interruption.Interrupted());
}

int RunEntryBatch(const TRunnerOptions &AOptions, const QString &AHost,
                  const QList<TBatchEntry> &AEntries) {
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
    QString error;
    const QString summaryFile = QDir(dir).filePath(u"summary.json"_s);
    if (QFileInfo::exists(summaryFile)) {
      if (!ReadSummaryJson(summaryFile, part, error))
        return Trouble(error);
    } else {
      // A job that ended before its summary: the rows of its hosts' folders.
      const QStringList folders =
          QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
      bool any = false;
      for (const QString &folder : folders) {
        TBatchSummary host;
        if (!ReadSummaryJson(QDir(QDir(dir).filePath(folder)).filePath(HostRowsFileName.toString()),
                             host, error))
          continue;
        any = true;
        part.Rows += host.Rows;
        part.Interrupted = part.Interrupted || host.Interrupted;
        part.Started = host.Started;
      }
      if (!any)
        return Trouble(u"no batch results in %1"_s.arg(QDir::toNativeSeparators(dir)));
    }
    DropFilesOutside(part.Rows, dir);
    RebaseRows(part.Rows, dir, AOptions.OutDir);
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
