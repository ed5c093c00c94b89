// Measurements of the report renderers (never asserted):
//
//   results_bench [exchanges] [log lines]
//     A synthetic run of twelve tests sharing the given number of exchanges
//     (default 5000), with a results log of the given length (default
//     250000 lines), rendered as HTML, as HAR and compared with itself; prints
//     the time and size of each. Needs no network.

#include "HarExport.h"
#include "HtmlReport.h"
#include "RunComparison.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Builds the event list a run would raise: a start event, twelve tests each holding its share of
// exchanges, each exchange followed by a verdict, and a finish event.
QList<TResultEvent> SyntheticRun(int AExchanges) {
  const QDateTime start = QDateTime::currentDateTimeUtc();
  const QString url = u"http://127.0.0.1:52100/MediaItems/1.mp3"_s;
  QList<TResultEvent> events;
  events.append(TRunStartedEvent{url, 245.3, u"245.3"_s, 5000, 5000, start, {}, {}});
  constexpr int tests = 12;
  for (int test = 0; test < tests; ++test) {
    // The test ids run in groups of four: test 0 is "2.1", test 5 is "3.2" and test 11 is "4.4".
    events.append(TTestStartedEvent{u"%1.%2"_s.arg(2 + test / 4).arg(1 + test % 4),
                                    u"Test %1"_s.arg(test),
                                    {u"A description line."_s},
                                    true});
    // Exchanges are dealt out in turn: test t gets i = t, t+12, and so on. With 5000 exchanges,
    // tests 0–7 get 417 each and tests 8–11 get 416 each.
    for (int i = test; i < AExchanges; i += tests) {
      TExchangeEvent exchange;
      // The start times are 10 ms apart, ordered by the global index i.
      exchange.Started = start.addMSecs(i * 10);
      exchange.Method = u"GET"_s;
      exchange.Url = url;
      exchange.RequestHead = "GET /MediaItems/1.mp3 HTTP/1.1\r\nHost: 127.0.0.1:52100\r\n"
                             "Range: bytes=" +
                             QByteArray::number(i * 1000) + "-\r\n\r\n";
      exchange.StatusCode = 206;
      exchange.StatusLine = u"HTTP/1.1 206 Partial Content"_s;
      exchange.ResponseHead = "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/mpeg\r\n"
                              "Content-Range: bytes 1000-10839999/10840000\r\n\r\n";
      // The last two timings vary with i mod 7 and i mod 5, so the exchanges do not all carry the
      // same numbers.
      exchange.Timings = {0.0001, 0.0003, 0.0004, 0.002 + i % 7 * 0.001, 0.1 + i % 5 * 0.01};
      exchange.BodyBytes = 1000000;
      events.append(exchange);
      // Every third exchange (i divisible by 3) gets a warning and the rest pass. Both numeric
      // values equal i*1000.
      events.append(TVerdictEvent{i % 3 == 0 ? TVerdictKind::Warning : TVerdictKind::Pass,
                                  u"Content-Range start %1 as asked"_s.arg(i * 1000),
                                  u"Content-Range-Start"_s, double(i * 1000), double(i * 1000)});
    }
    events.append(TTestFinishedEvent{TTestOutcome::Passed, {}});
  }
  events.append(TRunFinishedEvent{true});
  return events;
}

} // namespace

int main(int argc, char **argv) {
  // Both arguments are forced to at least 1, so a non-numeric value becomes 1.
  const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const int lines = argc > 2 ? std::max(1, std::atoi(argv[2])) : 250000;
  const QList<TResultEvent> events = SyntheticRun(exchanges);
  QStringList log;
  log.reserve(lines);
  for (int i = 0; i < lines; ++i)
    log.append(u"09:26:53.589 .. media received ( %1 bytes ) <&> \"quoted\""_s.arg(i));

  QElapsedTimer timer;
  timer.start();
  TRunRecorder recorder;
  for (const TResultEvent &event : events)
    recorder.Take(event);
  const TRunModel &run = recorder.Model();
  // restart returns the time elapsed and starts again, so each figure covers only its own stage.
  const qint64 modelMs = timer.restart();
  const QByteArray html = HtmlReport(run, log, {u"results_bench"_s, u"1"_s, {}, {}});
  const qint64 htmlMs = timer.restart();
  const QByteArray har = HarExport(run, {u"results_bench"_s, u"1"_s});
  const qint64 harMs = timer.restart();
  // A run compared with itself should give no differences. Any difference is printed as unexpected
  // and is the only path to exit code 1.
  const TRunComparison comparison = CompareRuns(run, run);
  const qint64 compareMs = timer.elapsed();

  std::printf("%d exchanges, %d log lines\n", exchanges, lines);
  std::printf("run model:   %lld ms\n", static_cast<long long>(modelMs));
  std::printf("HTML report: %lld ms, %lld bytes\n", static_cast<long long>(htmlMs),
              static_cast<long long>(html.size()));
  std::printf("HAR export:  %lld ms, %lld bytes\n", static_cast<long long>(harMs),
              static_cast<long long>(har.size()));
  std::printf("comparison:  %lld ms, %s\n", static_cast<long long>(compareMs),
              comparison.Empty() ? "no change" : "CHANGES (unexpected)");
  return comparison.Empty() ? 0 : 1;
}
