// The model of a run's events, fed with traffic a hostile server could send,
// with verdicts outside the tests and with every way a test can end: the
// tests it sorts them into, their statuses, the counts and the exit code, and
// the JUnit made of it. The plan is the fixed suite's, so the testcases are
// the ones a real run has.
#include "RunModel.h"
#include "EventFixtures.h"
#include "LogTextRenderer.h"
#include "ResultFiles.h"
#include "SeekSuite.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Renders each verdict through the log renderer's VerdictText, so tests compare verdicts as the
// log lines a reader sees, in event order.
QStringList Lines(const QList<TVerdictEvent> &AVerdicts) {
  QStringList lines;
  for (const TVerdictEvent &verdict : AVerdicts)
    lines.append(TLogTextRenderer::VerdictText(verdict));
  return lines;
}

// A run start whose plan is the fixed suite's. ModelOf therefore makes one test entry per planned
// test, twelve as the counts below show, and each starts as NotRun until its start event arrives.
TRunStartedEvent Started() {
  TRunStartedEvent start;
  start.Url = u"http://127.0.4.1:52100/Music/F1"_s;
  start.Tests = TSeekSuite::Plan();
  return start;
}

// Builds the start event of the AIndex-th planned test from that test's own number and title, so
// the model matches it to the entry of the plan. AIndex must lie inside the plan.
TTestStartedEvent TestStarted(int AIndex) {
  const TPlannedTest planned = TSeekSuite::Plan()[AIndex];
  return {planned.Number, planned.Title, {u"what it does"_s}};
}

// A verdict with a fixed status word and its last two fields left empty, unlike the duration check
// further down, which fills them with its two figures.
TVerdictEvent Verdict(TVerdictKind AKind, const QString &AText) {
  return {AKind, AText, u"status"_s, {}, {}};
}

} // namespace

TEST(RunRecorder, TrafficCannotPassForHeadingsOrVerdicts) {
  // A server's head that holds a heading and a verdict line is traffic, and
  // stays traffic: only the run's own events make tests and verdicts.
  const QString heading22 = TSeekSuite::Plan()[1].Number + u' ' + TSeekSuite::Plan()[1].Title;
  // The forged head carries the second test's heading and a FAIL line written exactly as the
  // renderer writes real verdicts, so only the event's kind can tell them apart.
  const QByteArray hostileHead =
      "HTTP/1.1 200 OK\r\n" + heading22.toLatin1() + "\r\nTest result: FAIL ( \"forged\" )\r\n\r\n";
  const QByteArray request = "HEAD /Music/F1 HTTP/1.1\r\nHost: x\r\n\r\n";
  TExchangeEvent exchange;
  exchange.Method = u"HEAD"_s;
  exchange.RequestHead = request;
  exchange.ResponseHead = hostileHead;
  exchange.StatusCode = 200;
  // The hostile head reaches the model twice, as raw traffic and inside the exchange, and neither
  // path may create a verdict or start the second test.
  const QList<TResultEvent> events = {
      Started(),
      TSectionStartedEvent{u"2"_s, u"Establish capabilities"_s},
      TestStarted(0),
      TTrafficEvent{TTrafficEvent::TKind::RequestHead, QString::fromLatin1(request)},
      TTrafficEvent{TTrafficEvent::TKind::ResponseHead, QString::fromLatin1(hostileHead)},
      exchange,
      Verdict(TVerdictKind::Pass, u"\"HTTP/1.1 200 OK\""_s),
      TTestFinishedEvent{},
      TestStarted(1),
      Verdict(TVerdictKind::Fail, u"\"real\""_s),
      TTestFinishedEvent{TTestOutcome::Failed, {}, false, false},
      TRunFinishedEvent{false},
  };
  const TRunModel record = ModelOf(events);
  const TTestResult &first = record.Tests[0];
  // The forged FAIL in the first test's traffic adds no Fail verdict; the only verdict line is the
  // real Pass.
  EXPECT_TRUE(first.OfKind(TVerdictKind::Fail).isEmpty());
  ASSERT_EQ(first.Exchanges.size(), 1);
  EXPECT_EQ(first.Exchanges[0].RequestHead, request);
  EXPECT_EQ(first.Exchanges[0].ResponseHead, hostileHead);
  EXPECT_EQ(first.VerdictLines, QStringList{u"Test result: Pass ( \"HTTP/1.1 200 OK\" )"_s});
  // The heading text still shows up in the test's log lines, but only as traffic.
  EXPECT_TRUE(first.Lines.contains(heading22));
  const TTestResult &second = record.Tests[1];
  EXPECT_TRUE(second.Ran);
  EXPECT_EQ(Lines(second.OfKind(TVerdictKind::Fail)),
            QStringList{u"Test result: FAIL ( \"real\" )"_s});
  EXPECT_EQ(second.Status(), TTestStatus::Failed);
  // One Fail in the whole run: the real one, not the forged one.
  EXPECT_EQ(record.Counts().Of(TVerdictKind::Fail), 1);
  // Tests 3 through 12 never received a start event, so they stay NotRun.
  for (int i = 2; i < 12; ++i)
    EXPECT_EQ(record.Tests[i].Status(), TTestStatus::NotRun) << i;
  EXPECT_TRUE(record.End.has_value());
  // The run did end, but its end event says it did not complete, so End is set while Completed is
  // false.
  EXPECT_FALSE(record.Completed());
}

TEST(RunRecorder, JUnitStaysWellFormedWithControlBytes) {
  const QList<TResultEvent> events = {
      Started(),
      TestStarted(0),
      Verdict(TVerdictKind::Fail, u"\"HTTP/1.1 200 \u0001\u001b<&>]]>\""_s),
      TTestFinishedEvent{TTestOutcome::Failed, {}, false, false},
      TRunFinishedEvent{false},
  };
  const TRunModel record = ModelOf(events);
  // The URL argument carries a control byte as well, so the suite's own attributes face the same
  // test.
  const QByteArray xml = JUnitXml(record, {u"http://h/\u0002"_s, {}, {}, {}, {}}, false);
  QXmlStreamReader reader(xml);
  int failures = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement() && reader.name() == u"failure"_s) {
      ++failures;
      // Each control byte comes back as U+FFFD, and the special characters come back as themselves
      // once the reader unescapes them.
      EXPECT_EQ(reader.attributes().value(u"message"_s).toString(),
                u"Test result: FAIL ( \"HTTP/1.1 200 \ufffd\ufffd<&>]]>\" )"_s);
    }
  }
  // A raw control byte is not allowed in XML 1.0, so the reader would stop with an error if one
  // got through.
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(failures, 1);
}

TEST(RunRecorder, FailureOutsideTheTestsFailsTheRunsPreconditionsInJUnit) {
  // The duration check fails before any test: JUnit must count it, as the
  // exit status and the JSON do.
  const QList<TResultEvent> events = {
      Started(),
      TSectionStartedEvent{u"1"_s, u"Information on track to be tested"_s},
      TMeasurementEvent{u"Media duration"_s, u"100.00 seconds"_s, true},
      TVerdictEvent{TVerdictKind::Fail, u"too short"_s, u"duration"_s, 180.0, 100.0},
      TVerdictEvent{TVerdictKind::Information, u"Test suite terminated"_s, u"run"_s, {}, {}},
      TRunFinishedEvent{false},
  };
  const TRunModel record = ModelOf(events);
  EXPECT_EQ(record.Counts().Of(TVerdictKind::Fail), 1);
  // The duration measurement becomes one parameter of the run, not a test of its own.
  EXPECT_EQ(record.Parameters.size(), 1);
  const QByteArray xml = JUnitXml(record, {u"http://h/"_s, {}, {}, {}, {}}, false);
  QXmlStreamReader reader(xml);
  QStringList cases;
  QStringList failedCases;
  QString failures;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement())
      continue;
    if (reader.name() == u"testsuite"_s)
      failures = reader.attributes().value(u"failures"_s).toString();
    if (reader.name() == u"testcase"_s)
      cases.append(reader.attributes().value(u"name"_s).toString());
    // A failure element belongs to the testcase opened last, so failedCases names the testcase
    // that holds it.
    if (reader.name() == u"failure"_s)
      failedCases.append(cases.last());
  }
  ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  // Thirteen testcases: the twelve planned tests plus one for section 1, where the failure
  // happened, and that one comes first.
  ASSERT_EQ(cases.size(), 13);
  EXPECT_EQ(cases.first(), u"1 Information on track to be tested"_s);
  EXPECT_EQ(failedCases, QStringList{cases.first()});
  EXPECT_EQ(failures, u"1"_s);

  // A run without such a failure keeps its twelve testcases.
  const TRunModel clean = ModelOf({Started(), TRunFinishedEvent{true}});
  const QByteArray cleanXml = JUnitXml(clean, {u"http://h/"_s, {}, {}, {}, {}}, false);
  // Counted as text, so only start tags followed by a space are counted.
  EXPECT_EQ(cleanXml.count("<testcase "), 12);
}

TEST(RunModel, StatusCountsAndExitCodeFollowOneRule) {
  // One test of the plan and how its run went: the test's status, the run's
  // and its exit code without and with --strict.
  const auto verdict = [](TVerdictKind AKind) { return Verdict(AKind, u"x"_s); };
  TTestFinishedEvent skipped{TTestOutcome::Skipped, u"Byte seek not supported"_s};
  TTestFinishedEvent promised = skipped;
  promised.AsPromised = true;
  TRunFinishedEvent interrupted;
  interrupted.Interrupted = true;
  // Example row: "skipped" leaves the test Skipped and the run at Warning. That exits passed
  // normally but failed under strict, while a skip the target promised keeps the run Passed in
  // both modes.
  const struct {
    const char *What;
    QList<TResultEvent> Events; // after the start and the test's start
    TTestStatus Test;
    TTestStatus Run;
    int Exit;
    int StrictExit;
  } cases[] = {
      {"passed",
       {verdict(TVerdictKind::Pass), TTestFinishedEvent{}, TRunFinishedEvent{true}},
       TTestStatus::Passed,
       TTestStatus::Passed,
       ExitPassed,
       ExitPassed},
      {"a Warning",
       {verdict(TVerdictKind::Warning), TTestFinishedEvent{TTestOutcome::Warning, {}},
        TRunFinishedEvent{true}},
       TTestStatus::Warning,
       TTestStatus::Warning,
       ExitPassed,
       ExitFailed},
      {"skipped",
       {skipped, TRunFinishedEvent{true}},
       TTestStatus::Skipped,
       TTestStatus::Warning,
       ExitPassed,
       ExitFailed},
      {"skipped as the target promised",
       {promised, TRunFinishedEvent{true}},
       TTestStatus::Skipped,
       TTestStatus::Passed,
       ExitPassed,
       ExitPassed},
      {"a FAIL",
       {verdict(TVerdictKind::Fail), TTestFinishedEvent{TTestOutcome::Failed, {}},
        TRunFinishedEvent{true}},
       TTestStatus::Failed,
       TTestStatus::Failed,
       ExitFailed,
       ExitFailed},
      {"interrupted inside the test",
       {interrupted},
       TTestStatus::Interrupted,
       TTestStatus::Interrupted,
       ExitTrouble,
       ExitTrouble},
      {"interrupted after a FAIL",
       {verdict(TVerdictKind::Fail), interrupted},
       TTestStatus::Failed,
       TTestStatus::Failed,
       ExitTrouble,
       ExitTrouble},
      {"no end came",
       {verdict(TVerdictKind::Pass)},
       TTestStatus::Interrupted,
       TTestStatus::Interrupted,
       ExitTrouble,
       ExitTrouble},
      {"a FAIL outside the tests at the run deadline",
       {TTestFinishedEvent{}, verdict(TVerdictKind::Fail), TRunFinishedEvent{false, true}},
       TTestStatus::Passed,
       TTestStatus::Failed,
       ExitFailed,
       ExitFailed},
  };
  // Each row gets a fresh recorder fed the run start, test 1's start and then its own events, so
  // nothing carries over between rows.
  for (const auto &c : cases) {
    TRunRecorder recorder;
    recorder.Take(Started(), 0);
    recorder.Take(TestStarted(0), 1);
    for (const TResultEvent &event : c.Events)
      recorder.Take(event, 2);
    const TRunModel &run = recorder.Model();
    EXPECT_EQ(run.Tests[0].Status(), c.Test) << c.What;
    EXPECT_EQ(run.Status(), c.Run) << c.What;
    EXPECT_EQ(run.ExitCode(false), c.Exit) << c.What;
    EXPECT_EQ(run.ExitCode(true), c.StrictExit) << c.What;
    const TRunCounts counts = run.Counts();
    // Counts by status: the one started test in its own status, and the eleven never started as
    // NotRun.
    EXPECT_EQ(counts.Of(c.Test), 1) << c.What;
    EXPECT_EQ(counts.Of(TTestStatus::NotRun), 11) << c.What;
    // An interrupted run's log ends with the line that says so.
    EXPECT_EQ(run.Lines.last() == InterruptedLine, run.Interrupted()) << c.What;
  }
}
