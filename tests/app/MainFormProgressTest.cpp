// A run under way in the window: the progress bar and its text follow the
// running transfer, Stop ends the run in order (the log closed with the
// interrupted line, Save offered and working), and the counts of Warning and
// FAIL lines are links to those lines. Addresses 127.0.3.66 to 127.0.3.67.

#include "AppTestSupport.h"
#include "BatchSummary.h"
#include "FormTestSupport.h"
#include "LogTextRenderer.h"
#include "MainForm.h"
#include "SimServer.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TResultEvent Verdict(TVerdictKind AKind, const QString &AText) {
  TVerdictEvent event;
  event.Kind = AKind;
  event.Text = AText;
  return event;
}

TResultEvent Progress(TProgressEvent::TKind AKind, qint64 ATotal, qint64 AExpected = -1) {
  TProgressEvent event;
  event.Kind = AKind;
  event.Total = ATotal;
  event.Bytes = ATotal;
  event.Expected = AExpected;
  event.Stamp = u"12:00:00.000"_s;
  return event;
}

QString CaretLine(const TForm &AForm) {
  return AForm.LogMemo->textCursor().block().text();
}

// The suite's read time-out and connect time-out: a cancelled request ends
// long before either would have ended it.
constexpr int RequestTimeOutsMs = 5000 + 5000;

} // namespace

TEST(RunProgress, TheBarAndItsTextFollowTheTransfer) {
  TForm form(NoSelection);
  form.show();
  TRunStartedEvent started;
  started.Tests = {{u"2.1"_s, u"First"_s}, {u"6.1"_s, u"Download"_s}};
  form.Take(started);
  TTestStartedEvent test;
  test.Number = u"6.1"_s;
  test.Title = u"Download"_s;
  form.Take(test);
  form.Take(Progress(TProgressEvent::TKind::Begin, 0, 4 * 1024 * 1024));
  form.Take(Progress(TProgressEvent::TKind::Received, 1024 * 1024));
  // Shown by the window's timer, a few times a second; not per event.
  const int quarter = form.TransferBar->maximum() / 4;
  ASSERT_TRUE(WaitUntil([&] { return form.TransferBar->value() == quarter; }, 10000))
      << form.TransferBar->value();
  EXPECT_GT(quarter, 0);
  EXPECT_TRUE(form.RunProgressText->text().startsWith(u"6.1 Download\n1.0 MiB of 4.0 MiB"_s))
      << form.RunProgressText->text().toStdString();

  // A body without an announced length: bytes (and rate), the bar busy.
  TTestStartedEvent next = test;
  next.Number = u"2.1"_s;
  next.Title = u"First"_s;
  form.Take(next);
  form.Take(Progress(TProgressEvent::TKind::Begin, 0, -1));
  form.Take(Progress(TProgressEvent::TKind::Received, 3000));
  ASSERT_TRUE(WaitUntil([&] { return form.TransferBar->maximum() == 0; }, 10000));
  EXPECT_TRUE(form.RunProgressText->text().startsWith(u"2.1 First\n2.9 KiB"_s))
      << form.RunProgressText->text().toStdString();
  EXPECT_FALSE(form.RunProgressText->text().contains(u" of "_s));
  // Its end: the bar full, the bytes stay.
  form.Take(Progress(TProgressEvent::TKind::End, 3000));
  ASSERT_TRUE(WaitUntil([&] { return form.TransferBar->maximum() > 0; }, 10000));
  EXPECT_EQ(form.TransferBar->value(), form.TransferBar->maximum());
  // None of it is in the log's text.
  for (const QString &line : form.LogLines())
    EXPECT_FALSE(line.contains(u"KiB"_s) || line.contains(u"MiB"_s)) << line.toStdString();
}

TEST(RunProgress, CountsLinkToTheNextWarningOrFailLine) {
  TForm form(NoSelection);
  form.show();
  form.Take(TRunStartedEvent{});
  form.Take(Verdict(TVerdictKind::Pass, u"p1"_s));
  form.Take(Verdict(TVerdictKind::Fail, u"f1"_s));
  form.Take(Verdict(TVerdictKind::Warning, u"w1"_s));
  form.Take(Verdict(TVerdictKind::Pass, u"p2"_s));
  form.Take(Verdict(TVerdictKind::Fail, u"f2"_s));
  TTestFinishedEvent skipped;
  skipped.Outcome = TTestOutcome::Skipped;
  skipped.SkipReason = u"s1"_s;
  form.Take(skipped);
  const QString counts = form.RunCounts->text();
  EXPECT_TRUE(counts.contains(u"href=\"fail\""_s)) << counts.toStdString();
  EXPECT_TRUE(counts.contains(u"href=\"warning\""_s)) << counts.toStdString();
  EXPECT_FALSE(counts.contains(u"href=\"pass\""_s)) << counts.toStdString();

  const QString fail = TLogTextRenderer::KindText(TVerdictKind::Fail);
  const QString warning = TLogTextRenderer::KindText(TVerdictKind::Warning);
  struct TCase {
    QString Link;
    QString Line; // where the caret lands
  };
  // From the end of the log: around to the top, then on, then around again.
  const TCase cases[] = {
      {u"fail"_s, u"Test result: %1 ( f1 )"_s.arg(fail)},
      {u"fail"_s, u"Test result: %1 ( f2 )"_s.arg(fail)},
      {u"fail"_s, u"Test result: %1 ( f1 )"_s.arg(fail)},
      {u"warning"_s, u"Test result: %1 ( w1 )"_s.arg(warning)},
      {u"warning"_s, u"Test result: %1 ( Test skipped \"s1\" )"_s.arg(warning)},
      {u"warning"_s, u"Test result: %1 ( w1 )"_s.arg(warning)},
      {u"fail"_s, u"Test result: %1 ( f2 )"_s.arg(fail)},
  };
  for (const TCase &c : cases) {
    emit form.RunCounts->linkActivated(c.Link);
    EXPECT_EQ(CaretLine(form), c.Line) << c.Link.toStdString();
  }
  // Lines that arrive later leave the caret where the link put it.
  form.Take(Verdict(TVerdictKind::Pass, u"p3"_s));
  form.LogLines();
  EXPECT_EQ(CaretLine(form), cases[std::size(cases) - 1].Line);
  // A log without a FAIL line: the link has nowhere to go.
  TForm clean(NoSelection);
  clean.Take(Verdict(TVerdictKind::Pass, u"p"_s));
  EXPECT_FALSE(clean.JumpToNextVerdict(TVerdictKind::Fail));
  EXPECT_FALSE(clean.RunCounts->text().contains(u"href"_s));
}

TEST(RunProgress, StopEndsARunInOrderAndItsLogCanBeSaved) {
  // The full download stops half-way and stays there: the bar holds a value
  // between its ends until Stop (or the read time-out) ends the transfer.
  TSimServer sim(u"127.0.3.66"_s,
                 {u"--no-ssdp"_s, u"--track"_s,
                  u"6601|Audio|40000000|250|no-content-features,no-time-seek,stall-mid-download|"
                  u"Halfway"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.show();
  form.SelectServer(u"  server"_s, u"127.0.3.66"_s);
  ASSERT_TRUE(WaitUntil([&] { return !form.WebServiceBusy(); }, 60000));
  ASSERT_EQ(form.GetAttribute(u"Key"_s), u"6601"_s);
  EXPECT_FALSE(form.StopTestBtn->isEnabled());

  QList<int> shown;
  QObject::connect(form.TransferBar, &QProgressBar::valueChanged,
                   [&shown](int AValue) { shown.append(AValue); });
  form.StartTestBtn->click();
  EXPECT_TRUE(form.StopTestBtn->isEnabled());
  const int max = form.TransferBar->maximum();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return form.RunProgressText->text().startsWith(u"6.1 "_s) &&
               form.TransferBar->value() > 0 && form.TransferBar->value() < max;
      },
      240000))
      << form.RunProgressText->text().toStdString();
  EXPECT_TRUE(form.RunProgressText->text().contains(u" of 38.1 MiB"_s))
      << form.RunProgressText->text().toStdString();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](int v) { return v > 0 && v < max; }));

  QPointer<QThread> run = form.RunningTest();
  ASSERT_FALSE(run.isNull());
  form.StopTestBtn->click();
  // The log is closed at once and Save offered; Start waits for the thread.
  EXPECT_FALSE(form.StopTestBtn->isEnabled());
  EXPECT_TRUE(form.SaveBtn->isEnabled());
  EXPECT_EQ(form.LogLines().last(), InterruptedLine.toString());
  ASSERT_TRUE(WaitUntil([&] { return run.isNull(); }, RequestTimeOutsMs));
  ASSERT_TRUE(WaitUntil([&] { return form.StartTestBtn->isEnabled(); }, 1000));
  EXPECT_EQ(form.RunningTest(), nullptr);

  // Nothing of the run came after the line; the download never ended.
  const QStringList lines = form.LogLines();
  EXPECT_EQ(lines.last(), InterruptedLine.toString());
  EXPECT_EQ(lines.count(InterruptedLine.toString()), 1);
  EXPECT_FALSE(lines.contains(u"Test result: Information ( Test suite Completed )"_s));
  EXPECT_TRUE(lines.contains(u"6. Test transcoding of the full track"_s));

  QTemporaryDir dir;
  ASSERT_TRUE(form.SaveReportTo(dir.filePath(u"stopped.txt"_s)));
  EXPECT_EQ(ReadFile(dir.filePath(u"stopped.txt"_s)), (lines.join(u"\r\n"_s) + u"\r\n"_s).toUtf8());
  ASSERT_TRUE(form.SaveHtmlReportTo(dir.filePath(u"stopped.html"_s)));
  EXPECT_TRUE(ReadFile(dir.filePath(u"stopped.html"_s)).contains(InterruptedLine.toUtf8()));

  // The FAIL count's link puts the caret on a FAIL line of this run.
  ASSERT_TRUE(form.RunCounts->text().contains(u"href=\"fail\""_s))
      << form.RunCounts->text().toStdString();
  emit form.RunCounts->linkActivated(u"fail"_s);
  EXPECT_TRUE(CaretLine(form).startsWith(u"Test result: FAIL ( "_s))
      << CaretLine(form).toStdString();
  EXPECT_TRUE(form.LogMemo->hasFocus() || !form.isActiveWindow());

  // A new run starts from an empty log.
  form.StartTestBtn->click();
  EXPECT_TRUE(form.StopTestBtn->isEnabled());
  ASSERT_TRUE(
      WaitUntil([&] { return form.LogLines().contains(u"2. Establish capabilities"_s); }, 60000));
  EXPECT_FALSE(form.LogLines().contains(InterruptedLine.toString()));
  form.StopTestBtn->click();
  ASSERT_TRUE(WaitUntil([&] { return form.StartTestBtn->isEnabled(); }, RequestTimeOutsMs));
}
