// Measurements of the seek suite against the simulated server (never asserted):
//
//   suite_bench fulltrack [MiB] [rounds]
//     The full-track test (6.1) of a track of MiB mebibytes (default 1024),
//     timed from its heading line to its last check line, side by side with
//     "curl -s -o FILE URL" on the same URL; prints both times, their ratio and
//     how many progress lines the test wrote; also the median of the rounds' own
//     ratios, steadier on a machine whose speed drifts.
//   suite_bench handover [lines]
//     Lines per second through the test thread's blocking hand-over (Log) into
//     a sink that keeps them (default 100000 lines).
//   suite_bench memory [MiB]
//     The whole suite on a track of MiB mebibytes (default 5120) with every line
//     kept, as the results log keeps it; prints the peak resident memory.
//   suite_bench latency [repeat] [URL SECONDS]
//     The latency group (section 7) with REPEAT seeks of each kind (default
//     50): p50 and p95 of libcurl's time to first byte per kind, against the
//     simulator's well-behaved track, or against URL (a server on loopback
//     started by hand, e.g. nginx serving a file) of SECONDS duration. Against
//     the simulator also the accuracy: the measured time to first byte of seeks
//     whose answer the simulator holds back 300 ms, minus those 300 ms.
//
// The simulator runs on 127.0.2.60, so no network beyond loopback is used.

#include "ExtJudge.h"
#include "ExtSeekGroups.h"
#include "SimServer.h"
#include "StandaloneGroup.h"
#include "SuiteSink.h"
#include "TestingThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

const QString Address = u"127.0.2.60"_s;

// The simulator's arguments: one track of ASize bytes and ADuration seconds.
QStringList OneTrack(qint64 ASize, int ADuration) {
  return {u"--no-ssdp"_s, u"--track"_s,
          u"1001|Audio|%1|%2|well-behaved|Bench"_s.arg(ASize).arg(ADuration)};
}

// Keeps every line, as the window's log does, and times the full-track test.
class TBenchSink : public ISuiteSink {
public:
  void AppendLogLine(const QString &AText) override {
    Lines << AText;
    if (AText == u"6.1 Download the full uninterrupted track"_s) {
      FInFullTrack = true;
      FClock.start();
    } else if (FInFullTrack && AText.startsWith(u".. media received"_s)) {
      ++ProgressLines;
    } else if (FInFullTrack && AText.contains(u"\"Media file length\""_s)) {
      FullTrackMs = FClock.elapsed();
      FInFullTrack = false;
      LastCheck = AText;
    }
  }
  void SuiteFinished() override { Finished = true; }

  QStringList Lines;
  qint64 ProgressLines = 0;
  qint64 FullTrackMs = -1;
  QString LastCheck;
  bool Finished = false;

private:
  bool FInFullTrack = false;
  QElapsedTimer FClock;
};

// One whole run on its real thread; returns when the thread has deleted itself.
void RunSuite(TBenchSink &ASink, const QString &AUrl, const QString &ADuration) {
  QEventLoop loop;
  QPointer<TTestingThread> thread = StartTextRun(&ASink, OrvaneTarget(AUrl, ADuration));
  QObject::connect(thread.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
  QTimer::singleShot(30 * 60 * 1000, &loop, &QEventLoop::quit);
  loop.exec();
}

qint64 CurlMs(const QString &AUrl, const QString &AFile) {
  QElapsedTimer clock;
  clock.start();
  QProcess curl;
  curl.start(u"curl"_s, {u"-s"_s, u"-o"_s, AFile, AUrl});
  curl.waitForFinished(-1);
  const qint64 ms = clock.elapsed();
  QFile::remove(AFile);
  return curl.exitCode() == 0 ? ms : -1;
}

// A run that only raises progress events: the cost of the hand-over (and the
// rendering of the log's text) alone.
class TLogFlood : public TTestingThread {
public:
  TLogFlood(IResultSink *ASink, qint64 ALines)
      : TTestingThread(ASink, OrvaneTarget(QString(), u"0"_s)), FLines(ALines) {}

protected:
  void run() override {
    TProgressEvent received;
    received.Kind = TProgressEvent::TKind::Received;
    received.Bytes = 16384;
    for (qint64 i = 0; i < FLines; ++i) {
      received.Total += received.Bytes;
      Raise(received);
    }
    Raise(TRunFinishedEvent{true});
  }

private:
  qint64 FLines;
};

int HandOver(qint64 ALines) {
  TBenchSink sink;
  TTextResultSink text(&sink);
  QEventLoop loop;
  TLogFlood flood(&text, ALines);
  QObject::connect(&flood, &QThread::finished, &loop, &QEventLoop::quit);
  QElapsedTimer clock;
  clock.start();
  flood.start();
  loop.exec();
  flood.wait();
  const qint64 ms = std::max<qint64>(1, clock.elapsed());
  std::printf("%lld lines handed over in %lld ms: %.0f lines per second (%lld arrived)\n",
              static_cast<long long>(ALines), static_cast<long long>(ms),
              double(ALines) * 1000.0 / double(ms), static_cast<long long>(sink.Lines.size()));
  return 0;
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss; // KiB on Linux
}

int FullTrack(qint64 AMiB, int ARounds) {
  const qint64 size = AMiB * 1024 * 1024;
  // A long duration keeps the cut-off tests before 6.1 small.
  const int duration = 100000;
  TSimServer sim(Address, OneTrack(size, duration));
  if (!sim.IsRunning()) {
    std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.Error()));
    return 1;
  }
  QTemporaryDir dir;
  std::vector<qint64> suiteTimes;
  std::vector<qint64> curlTimes;
  // Each round's own ratio: curl and the test run back to back, so a machine
  // whose speed drifts between rounds still compares like with like.
  std::vector<double> ratios;
  qint64 progressLines = 0;
  for (int round = 0; round < ARounds; ++round) {
    curlTimes.push_back(CurlMs(sim.MediaUrl(u"1001"_s), dir.filePath(u"curl.bin"_s)));
    TBenchSink sink;
    RunSuite(sink, sim.MediaUrl(u"1001"_s), QString::number(duration));
    suiteTimes.push_back(sink.FullTrackMs);
    progressLines = sink.ProgressLines;
    if (curlTimes.back() > 0 && suiteTimes.back() > 0)
      ratios.push_back(double(suiteTimes.back()) / double(curlTimes.back()));
    std::printf("round %d: curl %lld ms, full-track test %lld ms, %lld progress lines (%s)\n",
                round + 1, static_cast<long long>(curlTimes.back()),
                static_cast<long long>(suiteTimes.back()), static_cast<long long>(progressLines),
                sink.LastCheck.toUtf8().constData());
  }
  std::sort(suiteTimes.begin(), suiteTimes.end());
  std::sort(curlTimes.begin(), curlTimes.end());
  const qint64 suiteMedian = suiteTimes[suiteTimes.size() / 2];
  const qint64 curlMedian = curlTimes[curlTimes.size() / 2];
  std::sort(ratios.begin(), ratios.end());
  const double ratioMedian = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  std::printf("track %lld MiB: median curl %lld ms, median full-track test %lld ms, ratio %.2f, "
              "median of the rounds' ratios %.2f, %lld progress lines (%.1f KiB per line)\n",
              static_cast<long long>(AMiB), static_cast<long long>(curlMedian),
              static_cast<long long>(suiteMedian),
              curlMedian > 0 ? double(suiteMedian) / double(curlMedian) : 0.0, ratioMedian,
              static_cast<long long>(progressLines),
              progressLines > 0 ? double(size) / 1024.0 / double(progressLines) : 0.0);
  return 0;
}

int Memory(qint64 AMiB) {
  const qint64 size = AMiB * 1024 * 1024;
  const int duration = 3600;
  TSimServer sim(Address, OneTrack(size, duration));
  if (!sim.IsRunning()) {
    std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.Error()));
    return 1;
  }
  const long before = PeakRssKiB();
  TBenchSink sink;
  QElapsedTimer clock;
  clock.start();
  RunSuite(sink, sim.MediaUrl(u"1001"_s), QString::number(duration));
  qsizetype characters = 0;
  for (const QString &line : std::as_const(sink.Lines))
    characters += line.size();
  std::printf("track %lld MiB, whole suite in %lld ms: %lld texts (%lld characters) in the log, "
              "%lld progress lines in 6.1; peak RSS %ld KiB (%.1f MiB), %ld KiB before the run; "
              "finished: %s; %s\n",
              static_cast<long long>(AMiB), static_cast<long long>(clock.elapsed()),
              static_cast<long long>(sink.Lines.size()), static_cast<long long>(characters),
              static_cast<long long>(sink.ProgressLines), PeakRssKiB(), PeakRssKiB() / 1024.0,
              before, sink.Finished ? "yes" : "no", sink.LastCheck.toUtf8().constData());
  return 0;
}

// The GETs' times to first byte of one latency run, by kind of seek.
struct TSeekTimes {
  QList<double> ByteSeeks;
  QList<double> TimeSeeks;
};

TSeekTimes LatencyRun(const QString &AUrl, double ADuration, int ARepeat) {
  TSeekTimes times;
  RunGroupStandalone(
      RunLatencyChecks, TStandaloneGroup{.Url = AUrl, .Duration = ADuration, .Repeat = ARepeat},
      [&times](const TResultEvent &AEvent) {
        const auto *exchange = std::get_if<TExchangeEvent>(&AEvent);
        if (exchange == nullptr || exchange->Method != u"GET"_s || exchange->Timings.FirstByte < 0)
          return;
        if (exchange->RequestHead.contains("TimeSeekRange.dlna.org:"))
          times.TimeSeeks += exchange->Timings.FirstByte;
        else
          times.ByteSeeks += exchange->Timings.FirstByte;
      });
  return times;
}

void PrintPercentiles(const char *AWhere, const char *AKind, const QList<double> &ASeconds,
                      double AOffset = 0) {
  if (ASeconds.isEmpty()) {
    std::printf("%s %s: none\n", AWhere, AKind);
    return;
  }
  QList<double> ms;
  for (const double seconds : ASeconds)
    ms += (seconds - AOffset) * 1000;
  std::printf("%s %s (%lld seeks): p50 %.3f ms, p95 %.3f ms, min %.3f ms, max %.3f ms\n", AWhere,
              AKind, static_cast<long long>(ms.size()), *Percentile(ms, 50), *Percentile(ms, 95),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}

int Latency(int ARepeat, const QString &AUrl, double ADuration) {
  if (!AUrl.isEmpty()) {
    const TSeekTimes times = LatencyRun(AUrl, ADuration, ARepeat);
    PrintPercentiles("server", "byte seek, time to first byte", times.ByteSeeks);
    PrintPercentiles("server", "time seek, time to first byte", times.TimeSeeks);
    return 0;
  }
  {
    TSimServer sim(
        Address, {u"--no-ssdp"_s, u"--track"_s, u"1001|Audio|100000000|250|well-behaved|Bench"_s});
    if (!sim.IsRunning()) {
      std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.Error()));
      return 1;
    }
    const TSeekTimes times = LatencyRun(sim.MediaUrl(u"1001"_s), 250, ARepeat);
    PrintPercentiles("simulator", "byte seek, time to first byte", times.ByteSeeks);
    PrintPercentiles("simulator", "time seek, time to first byte", times.TimeSeeks);
  }
  constexpr int HeldBackMs = 300;
  TSimServer slow(Address,
                  {u"--no-ssdp"_s, u"--track"_s,
                   u"1001|Audio|100000000|250|slow-first-byte=%1|Bench"_s.arg(HeldBackMs)});
  if (!slow.IsRunning()) {
    std::fprintf(stderr, "simulator: %s\n", qPrintable(slow.Error()));
    return 1;
  }
  const TSeekTimes held = LatencyRun(slow.MediaUrl(u"1001"_s), 250, ARepeat);
  PrintPercentiles("held back 300 ms", "byte seek, measured minus 300 ms", held.ByteSeeks,
                   HeldBackMs / 1000.0);
  PrintPercentiles("held back 300 ms", "time seek, measured minus 300 ms", held.TimeSeeks,
                   HeldBackMs / 1000.0);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(1);
  if (mode == u"fulltrack"_s)
    return FullTrack(args.value(2, u"1024"_s).toLongLong(), args.value(3, u"3"_s).toInt());
  if (mode == u"handover"_s)
    return HandOver(args.value(2, u"100000"_s).toLongLong());
  if (mode == u"memory"_s)
    return Memory(args.value(2, u"5120"_s).toLongLong());
  if (mode == u"latency"_s)
    return Latency(args.value(2, u"50"_s).toInt(), args.value(3), args.value(4).toDouble());
  std::fprintf(stderr, "usage: suite_bench fulltrack [MiB] [rounds] | handover [lines] | memory "
                       "[MiB] | latency [repeat] [URL SECONDS]\n");
  return 2;
}
