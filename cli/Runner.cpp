#include "Runner.h"

#include "DiscoveryListing.h"
#include "ResultFiles.h"
#include "RunnerOptions.h"
#include "RunnerSink.h"
#include "SearchThread.h"
#include "TerminalProgress.h"
#include "TestingThread.h"
#include "WebService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringEncoder>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void Write(std::FILE *AStream, const QString &AText) {
  QStringEncoder encoder(QStringConverter::System);
  const QByteArray data = encoder.encode(AText);
  std::fwrite(data.constData(), 1, size_t(data.size()), AStream);
  std::fflush(AStream);
}

int Trouble(const QString &AMessage) {
  Write(stderr, u"ovseektest: "_s + AMessage + u'\n');
  return ExitTrouble;
}

// --- interruption ---------------------------------------------------------------

// SIGINT and SIGTERM reach the event loop through a pipe, so that a run can
// be ended in order: its request is cancelled and its temporary file removed.
int SignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
}

class TInterruption {
public:
  explicit TInterruption(std::function<void()> AOnSignal) {
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    FNotifier = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this, AOnSignal] {
      char bytes[16];
      while (::read(SignalPipe[0], bytes, sizeof(bytes)) > 0) {
      }
      FInterrupted = true;
      AOnSignal();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &FOldInt);
    ::sigaction(SIGTERM, &action, &FOldTerm);
  }
  ~TInterruption() {
    if (FNotifier) {
      ::sigaction(SIGINT, &FOldInt, nullptr);
      ::sigaction(SIGTERM, &FOldTerm, nullptr);
    }
  }
  TInterruption(const TInterruption &) = delete;
  TInterruption &operator=(const TInterruption &) = delete;

  bool Interrupted() const { return FInterrupted; }

private:
  std::unique_ptr<QSocketNotifier> FNotifier;
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
  bool FInterrupted = false;
};

// --- discovery ------------------------------------------------------------------

class TServerCollector : public QObject, public ISearchReceiver {
public:
  void AddServers(const TSearchResult &AResult) override { Result = AResult; }
  TSearchResult Result;
};

int Discover() {
  TServerCollector collector;
  auto *search = new TWinApiSearchThread(&collector);
  QObject::connect(search, &QObject::destroyed, QCoreApplication::instance(),
                   &QCoreApplication::quit, Qt::QueuedConnection);
  const TInterruption interruption([] { TSearchThread::StopAll(); });
  search->start();
  QCoreApplication::exec();
  if (interruption.Interrupted())
    return Trouble(u"interrupted"_s);
  // Printed from the records, server texts escaped and cut; a server whose
  // description was never read has nothing to print and is only counted.
  const QStringList lines = DiscoveryLines(collector.Result);
  for (const QString &line : lines)
    Write(stdout, line);
  if (const QString note = DiscoveryNote(collector.Result); !note.isEmpty())
    Write(stderr, u"ovseektest: "_s + note);
  if (lines.isEmpty())
    return Trouble(u"no Orvane server found"_s);
  return ExitPassed;
}

// --- playlist -------------------------------------------------------------------

int ListPlaylist(const QString &AHost) {
  const WebService::TPlaylistResult playlist = WebService::ReadPlaylist(AHost);
  if (playlist.Items.isEmpty())
    return Trouble(u"no playlist from %1: %2"_s.arg(AHost, playlist.Problem));
  // Server texts as visible escapes: no line, tab or terminal command from them.
  for (const WebService::TPlaylistItem &item : playlist.Items)
    Write(stdout, WebService::VisibleText(item.Key, -1) + u'\t' +
                      WebService::VisibleText(item.Name, -1) + u'\n');
  if (!playlist.Problem.isEmpty())
    Write(stderr, u"ovseektest: playlist incomplete: %1\n"_s.arg(playlist.Problem));
  return ExitPassed;
}

// --- a run ----------------------------------------------------------------------

// Reads the track's attributes as the window does; false (with the message
// written) when the target cannot be read.
bool ReadHostTarget(const TRunnerOptions &AOptions, TRunTarget &ATarget) {
  QString key = WebService::TrimControls(AOptions.Track);
  if (AOptions.Track.isEmpty()) {
    const WebService::TPlaylistResult playlist = WebService::ReadPlaylist(AOptions.Host);
    if (playlist.Items.isEmpty()) {
      Trouble(u"no playlist from %1: %2"_s.arg(AOptions.Host, playlist.Problem));
      return false;
    }
    key = WebService::TrackKeyOfItem(playlist.Items.first().ItemText());
  }
  const WebService::TAttributesResult read = WebService::ReadTrackAttributes(AOptions.Host, key);
  const WebService::TTrackAttributes &attributes = read.Items;
  if (attributes.isEmpty()) {
    Trouble(u"no attributes of track \"%1\" from %2: %3"_s.arg(WebService::VisibleText(key),
                                                               AOptions.Host, read.Problem));
    return false;
  }
  const WebService::TTestTarget target = WebService::TestTargetOf(AOptions.Host, attributes);
  ATarget = {target.Url, target.Duration, target.Size, AOptions.Host, key};
  return true;
}

int RunSuite(const TRunnerOptions &AOptions, const TRunTarget &ATarget) {
  TTerminalProgress progress(TTerminalProgress::StandardErrorIsTerminal());
  TRunnerSink sink(AOptions.Quiet ? nullptr : stdout, progress);
  const QDateTime started = QDateTime::currentDateTimeUtc();

  // The thread deletes itself once its run has ended; the loop ends with it,
  // so nothing of the run is left when the files are written.
  QPointer<TTestingThread> thread =
      TTestingThread::Create(&sink, ATarget.Url, ATarget.Duration, ATarget.Size,
                             TSuiteOptions{AOptions.Checks, AOptions.Repeat});
  QObject::connect(thread, &QObject::destroyed, QCoreApplication::instance(),
                   &QCoreApplication::quit, Qt::QueuedConnection);
  const TInterruption interruption([&thread] {
    if (thread)
      thread->Detach();
  });
  QCoreApplication::exec();
  progress.Finish();

  if (interruption.Interrupted())
    return Trouble(u"interrupted"_s);

  const TRunRecord &record = sink.Recorder().Record();
  const bool failed =
      record.FailureCount() > 0 || (AOptions.Strict && record.WarningCount(true) > 0);
  int exitCode = failed ? ExitFailed : ExitPassed;
  if (!sink.Finished() && !failed) {
    Trouble(u"the run ended before the suite had finished"_s);
    exitCode = ExitTrouble;
  }

  QString error;
  if (!AOptions.ReportFile.isEmpty() &&
      !WriteWholeFile(AOptions.ReportFile, ReportBytes(record.Lines), error))
    return Trouble(error);
  if (!AOptions.JUnitFile.isEmpty() &&
      !WriteWholeFile(AOptions.JUnitFile, JUnitXml(record, ATarget, started, AOptions.Strict),
                      error))
    return Trouble(error);
  if (!AOptions.JsonFile.isEmpty() &&
      !WriteWholeFile(AOptions.JsonFile,
                      JsonResults(record, ATarget, started, AOptions.Strict, exitCode), error))
    return Trouble(error);

  if (progress.Enabled()) {
    int passed = 0, failedTests = 0, skipped = 0;
    for (const TTestRecord &test : record.Tests) {
      const QString status = TestStatus(test);
      passed += status == u"passed"_s || status == u"warning"_s;
      failedTests += status == u"failed"_s;
      skipped += status == u"skipped"_s || status == u"not run"_s;
    }
    Write(stderr, u"ovseektest: %1 passed, %2 failed, %3 skipped; %4 FAIL and %5 Warning lines\n"_s
                      .arg(passed)
                      .arg(failedTests)
                      .arg(skipped)
                      .arg(record.FailureCount())
                      .arg(record.WarningCount(false)));
  }
  return exitCode;
}

} // namespace

int RunRunner(const QStringList &AArguments) {
  const TParsedOptions parsed = ParseRunnerOptions(AArguments);
  if (!parsed.Ok)
    return Trouble(parsed.Error + u" (see ovseektest --help)"_s);
  const TRunnerOptions &options = parsed.Options;

  switch (options.Mode) {
  case TRunnerOptions::TMode::Help:
    Write(stdout, RunnerHelpText());
    return ExitPassed;
  case TRunnerOptions::TMode::Version:
    Write(stdout, u"ovseektest "_s + QCoreApplication::applicationVersion() + u'\n');
    return ExitPassed;
  case TRunnerOptions::TMode::Discover:
    return Discover();
  case TRunnerOptions::TMode::List:
    return ListPlaylist(options.Host);
  case TRunnerOptions::TMode::Host: {
    TRunTarget target;
    if (!ReadHostTarget(options, target))
      return ExitTrouble;
    return RunSuite(options, target);
  }
  case TRunnerOptions::TMode::Url:
    return RunSuite(options, {options.Url, options.Duration, QString(), QString(), QString()});
  }
  return ExitTrouble;
}
