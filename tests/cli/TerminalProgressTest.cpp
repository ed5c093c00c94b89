// The runner's status line on a terminal, driven by the run's events and a
// clock of the test's own.
#include "TerminalProgress.h"
#include "SeekSuite.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TRunStartedEvent Started() {
  TRunStartedEvent start;
  start.Url = u"http://127.0.4.1:52100/Music/F1"_s;
  start.Tests = TSeekSuite::Plan();
  return start;
}

TTestStartedEvent TestStarted(int AIndex) {
  const TPlannedTest planned = TSeekSuite::Plan()[AIndex];
  return {planned.Number, planned.Title, {u"what it does"_s}};
}

} // namespace

TEST(RunnerProgress, StatusLineFollowsTheEvents) {
  // The status line is a function of the run's events and a clock: with a
  // clock of our own, the time left is known exactly.
  TTerminalProgress progress(false);
  qint64 now = 0;
  progress.SetClock([&now] { return now; });
  EXPECT_TRUE(progress.StatusText().isEmpty());
  progress.Take(Started());
  progress.Take(TestStarted(0));
  EXPECT_EQ(progress.StatusText(),
            u"[1/12] "_s + TSeekSuite::Plan()[0].Number + u' ' + TSeekSuite::Plan()[0].Title);

  progress.Take(TestStarted(11));
  TProgressEvent begin;
  begin.Kind = TProgressEvent::TKind::Begin;
  begin.Expected = 4 * 1024 * 1024;
  progress.Take(begin);
  now = 1000;
  TProgressEvent received;
  received.Kind = TProgressEvent::TKind::Received;
  received.Bytes = received.Total = 1024 * 1024;
  progress.Take(received);
  EXPECT_EQ(
      progress.StatusText(),
      u"[12/12] 6.1  [######..................] 1.0 MiB / 4.0 MiB  1.0 MiB/s  0:00:03 left  "_s +
          TSeekSuite::Plan()[11].Title);

  now = 4000;
  received.Total = 4 * 1024 * 1024;
  progress.Take(received);
  TProgressEvent end;
  end.Kind = TProgressEvent::TKind::End;
  progress.Take(end);
  now = 9000; // the ended transfer keeps its own length
  EXPECT_EQ(progress.StatusText(),
            u"[12/12] 6.1  [########################] 4.0 MiB / 4.0 MiB  1.0 MiB/s  "_s +
                TSeekSuite::Plan()[11].Title);
}

TEST(RunnerProgress, TransferText) {
  struct TCase {
    qint64 Received;
    qint64 Total;
    qint64 ElapsedMs;
    QString Text;
  };
  const TCase cases[] = {
      {0, 1024, 0, u"[........................] 0 B / 1.0 KiB"_s},
      {512, 1024, 1000, u"[############............] 512 B / 1.0 KiB  512 B/s  0:00:01 left"_s},
      {1024, 1024, 2000, u"[########################] 1.0 KiB / 1.0 KiB  512 B/s"_s},
      {3 * 1024 * 1024, -1, 1000, u"3.0 MiB  3.0 MiB/s"_s},
      {1024 * 1024, 5LL * 1024 * 1024 * 1024, 1000,
       u"[........................] 1.0 MiB / 5.00 GiB  1.0 MiB/s  1:25:19 left"_s},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TTerminalProgress::TransferText(c.Received, c.Total, c.ElapsedMs), c.Text)
        << c.Text.toStdString();
}
