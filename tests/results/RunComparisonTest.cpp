// The comparison of two runs: reading the runner's JSON (and refusing what is
// not it), and what counts as changed and as worse.
#include "RunComparison.h"
#include "EventFixtures.h"
#include "RunJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Times are in seconds. The URL is fixed, so it shows up in every timing line of the comparison.
// Throughput works out as bytes over (total − firstByte), e.g. 4000000 bytes from 0.010 to 1.010 s
// is 4.00 MB/s.
QJsonObject Exchange(const QString &AMethod, double AFirstByte, double ATotal, qint64 ABytes) {
  return {{u"method"_s, AMethod},
          {u"url"_s, u"http://127.0.0.1:52100/MediaItems/1.mp3"_s},
          {u"bodyBytes"_s, ABytes},
          {u"timings"_s, QJsonObject{{u"firstByte"_s, AFirstByte}, {u"total"_s, ATotal}}}};
}

// The kind is spelled in whatever case the caller passes; the tests use "pass", "Pass", "FAIL",
// "Warning" and "information", and all of them must read.
QJsonObject Verdict(const QString &AKind, const QString &AText) {
  return {{u"kind"_s, AKind}, {u"text"_s, AText}};
}

// The title is derived from the number, so comparison lines come out as "2.1 Title of 2.1: …".
QJsonObject TestJson(const QString &ANumber, const QString &AStatus, const QJsonArray &AVerdicts,
                     const QJsonArray &AExchanges = {}) {
  return {{u"number"_s, ANumber},
          {u"title"_s, u"Title of "_s + ANumber},
          {u"status"_s, AStatus},
          {u"checks"_s, AVerdicts},
          {u"exchanges"_s, AExchanges}};
}

// AVersion defaults to the version the reader accepts. An undefined value leaves the key out, so a
// file with no schemaVersion can be built.
QByteArray RunJson(const QJsonArray &ATests, const QJsonValue &AVersion = JsonSchemaVersion) {
  QJsonObject root{{u"program"_s, u"ovseektest"_s}, {u"tests"_s, ATests}};
  if (!AVersion.isUndefined())
    root.insert(u"schemaVersion"_s, AVersion);
  return QJsonDocument(root).toJson();
}

// The read is expected to succeed; on failure the error text is reported and the model is returned
// anyway.
TRunModel Read(const QByteArray &AJson) {
  TRunModel run;
  QString error;
  EXPECT_TRUE(ReadRunJson(AJson, u"run.json"_s, run, error)) << error.toStdString();
  return run;
}

// Reduces verdicts to their texts so whole lists can be compared in one expectation.
QStringList Texts(const QList<TVerdictEvent> &AVerdicts) {
  QStringList texts;
  for (const TVerdictEvent &verdict : AVerdicts)
    texts.append(verdict.Text);
  return texts;
}

} // namespace

// Each error begins with the file name the caller passes ("old.json"). Only the start is matched,
// because the "is not JSON: " case goes on with the parser's own detail. A wrong field type is
// named by its path, e.g. file.tests[0].checks[0].kind, and is never coerced: the string "1" is no
// schema version, and the string "1e99" is no byte count.
TEST(RunComparison, RefusesWhatIsNotOurJson) {
  const struct {
    QByteArray Json;
    QString Error;
  } cases[] = {
      {"not json at all", u"old.json is not JSON: "_s},
      {"[1, 2]", u"old.json is not a result file of ovseektest (--json)"_s},
      {R"({"program": "other", "schemaVersion": 1, "tests": []})",
       u"old.json is not a result file of ovseektest (--json)"_s},
      {R"({"program": "ovseektest", "schemaVersion": 1})",
       u"old.json is not a result file of ovseektest (--json)"_s},
      {RunJson({}, 2), u"old.json has schema version 2; this ovseektest reads schema version 1"_s},
      {RunJson({}, QJsonValue(QJsonValue::Undefined)),
       u"old.json has schema version (none); this ovseektest reads schema version 1"_s},
      {RunJson({}, u"1"_s),
       u"old.json has schema version (none); this ovseektest reads schema version 1"_s},
      {RunJson({QJsonObject{{u"title"_s, u"x"_s}}}),
       u"old.json is not a result file of ovseektest: a test without a number"_s},
      // Fields of the wrong type: named, never read as something else.
      {RunJson({QJsonValue(5)}),
       u"old.json is not a result file of ovseektest: file.tests[0] is not an object"_s},
      {RunJson({QJsonObject{{u"number"_s, 2.1}}}),
       u"old.json is not a result file of ovseektest: file.tests[0].number is not a string"_s},
      {RunJson({QJsonObject{{u"number"_s, u"2.1"_s}, {u"checks"_s, u"none"_s}}}),
       u"old.json is not a result file of ovseektest: file.tests[0].checks is not an array"_s},
      {RunJson({QJsonObject{{u"number"_s, u"2.1"_s},
                            {u"checks"_s, QJsonArray{QJsonObject{{u"kind"_s, 3}}}}}}),
       u"old.json is not a result file of ovseektest: file.tests[0].checks[0].kind is not a "
       u"string"_s},
      {RunJson({QJsonObject{{u"number"_s, u"2.1"_s}, {u"failures"_s, QJsonArray{1, 2}}}}),
       u"old.json is not a result file of ovseektest: file.tests[0].failures[0] is not a "
       u"string"_s},
      {RunJson({QJsonObject{{u"number"_s, u"2.1"_s}, {u"exchanges"_s, QJsonObject{}}}}),
       u"old.json is not a result file of ovseektest: file.tests[0].exchanges is not an array"_s},
      {RunJson(
           {QJsonObject{{u"number"_s, u"2.1"_s},
                        {u"exchanges"_s, QJsonArray{QJsonObject{{u"bodyBytes"_s, u"1e99"_s}}}}}}),
       u"old.json is not a result file of ovseektest: file.tests[0].exchanges[0].bodyBytes is not "
       u"a number"_s},
      {RunJson({QJsonObject{
           {u"number"_s, u"2.1"_s},
           {u"exchanges"_s,
            QJsonArray{QJsonObject{{u"timings"_s, QJsonObject{{u"firstByte"_s, true}}}}}}}}),
       u"old.json is not a result file of ovseektest: file.tests[0].exchanges[0].timings.firstByte "
       u"is not a number"_s},
  };
  // The model starts with one test so that a refused file can be seen to leave it unchanged rather
  // than half filled.
  for (const auto &c : cases) {
    TRunModel run;
    run.Tests.append(TTestResult{});
    QString error;
    EXPECT_FALSE(ReadRunJson(c.Json, u"old.json"_s, run, error)) << c.Json.toStdString();
    EXPECT_TRUE(error.startsWith(c.Error)) << error.toStdString();
    EXPECT_EQ(run.Tests.size(), 1) << "the model is left as it was";
  }
}

TEST(RunComparison, ReadsTestsVerdictsAndRequests) {
  const TRunModel run = Read(
      RunJson({TestJson(u"2.1"_s, u"failed"_s,
                        {Verdict(u"pass"_s, u"fine"_s), Verdict(u"fail"_s, u"bad"_s),
                         Verdict(u"Warning"_s, u"odd"_s), Verdict(u"information"_s, u"note"_s)},
                        {Exchange(u"GET"_s, 0.01, 0.51, 1000000)}),
               // The older layout: failures and warnings as plain strings.
               QJsonObject{{u"number"_s, u"2.2"_s},
                           {u"status"_s, u"warning"_s},
                           {u"failures"_s, QJsonArray{}},
                           {u"warnings"_s, QJsonArray{u"w1"_s}}}}));
  // The first test uses check objects, the second the older layout with failures and warnings as
  // plain string arrays; both must give the same kind of model.
  ASSERT_EQ(run.Tests.size(), 2);
  EXPECT_EQ(Texts(run.Tests[0].OfKind(TVerdictKind::Fail)), QStringList{u"bad"_s});
  EXPECT_EQ(Texts(run.Tests[0].OfKind(TVerdictKind::Warning)), QStringList{u"odd"_s});
  // Pass and information verdicts are kept alongside the FAIL and the Warning, so all four count.
  EXPECT_EQ(run.Tests[0].Verdicts.size(), 4);
  EXPECT_EQ(run.Tests[0].Status(), TTestStatus::Failed);
  ASSERT_EQ(run.Tests[0].Exchanges.size(), 1);
  EXPECT_DOUBLE_EQ(run.Tests[0].Exchanges[0].Timings.FirstByte, 0.01);
  // 1000000 bytes between first byte 0.01 s and total 0.51 s is 0.5 s of transfer, giving 2000000
  // bytes per second.
  EXPECT_DOUBLE_EQ(Throughput(run.Tests[0].Exchanges[0], 0, 0), 2000000.0);
  EXPECT_EQ(Texts(run.Tests[1].OfKind(TVerdictKind::Warning)), QStringList{u"w1"_s});
  EXPECT_EQ(run.Tests[1].Status(), TTestStatus::Warning);
}

// Covers general verdicts outside any test, and a first-byte time stored as JSON null.
TEST(RunComparison, ReadsVerdictsOutsideTheTestsAndUnknownTimes) {
  QJsonObject root{
      {u"program"_s, u"ovseektest"_s},
      {u"schemaVersion"_s, JsonSchemaVersion},
      {u"generalFailures"_s, QJsonArray{u"URL missing"_s}},
      {u"tests"_s, QJsonArray{TestJson(
                       u"2.1"_s, u"not run"_s, {},
                       {QJsonObject{{u"method"_s, u"GET"_s},
                                    {u"timings"_s, QJsonObject{{u"firstByte"_s, QJsonValue::Null},
                                                               {u"total"_s, 0.5}}}}})}}};
  const TRunModel plain = Read(QJsonDocument(root).toJson());
  ASSERT_EQ(plain.Tests.size(), 1);
  EXPECT_EQ(Texts(plain.GeneralOfKind(TVerdictKind::Fail)), QStringList{u"URL missing"_s});
  EXPECT_EQ(plain.Tests[0].Status(), TTestStatus::NotRun);
  // A null first-byte time is read as −1, while the total beside it is kept.
  EXPECT_DOUBLE_EQ(plain.Tests[0].Exchanges[0].Timings.FirstByte, -1);
  EXPECT_DOUBLE_EQ(plain.Tests[0].Exchanges[0].Timings.Total, 0.5);

  // Check objects win over the plain texts; the same fault gone is listed.
  root.insert(u"generalChecks"_s, QJsonArray{Verdict(u"fail"_s, u"Duration missing"_s)});
  // Once generalChecks is present it replaces generalFailures. The same root therefore reads as a
  // different fault, and the comparison lists the old one as gone and the new one as new; the new
  // FAIL makes it worse.
  const TRunModel checks = Read(QJsonDocument(root).toJson());
  EXPECT_EQ(Texts(checks.GeneralOfKind(TVerdictKind::Fail)), QStringList{u"Duration missing"_s});
  EXPECT_EQ(ComparisonText(CompareRuns(plain, checks)),
            (QStringList{u"Gone FAIL (outside the tests): URL missing"_s,
                         u"New FAIL (outside the tests): Duration missing"_s,
                         u"Worse than the baseline."_s}));
}

// Test 3.2 holds the same Warning twice, so verdicts are counted rather than de-duplicated:
// dropping one copy gives a "Gone Warning" line.
TEST(RunComparison, WhatChangedAndWhatIsWorse) {
  const QJsonArray oldTests{
      TestJson(u"2.1"_s, u"passed"_s, {Verdict(u"Pass"_s, u"ok"_s)},
               {Exchange(u"HEAD"_s, 0.010, 0.011, 0), Exchange(u"GET"_s, 0.010, 1.010, 4000000)}),
      TestJson(u"3.1"_s, u"failed"_s, {Verdict(u"FAIL"_s, u"start wrong"_s)}),
      TestJson(u"3.2"_s, u"warning"_s,
               {Verdict(u"Warning"_s, u"slow"_s), Verdict(u"Warning"_s, u"slow"_s)}),
      TestJson(u"4.1"_s, u"passed"_s, {})};

  // Lines is the whole expected output, and its last line decides whether the case is worse.
  const struct {
    const char *Name;
    QJsonArray New;
    QStringList Lines;
  } cases[] = {
      {"the same run",
       oldTests,
       {u"No change beyond the threshold."_s, u"Not worse than the baseline."_s}},
      {"a test now fails",
       {TestJson(u"2.1"_s, u"failed"_s, {Verdict(u"FAIL"_s, u"new fault"_s)},
                 {Exchange(u"HEAD"_s, 0.010, 0.011, 0), Exchange(u"GET"_s, 0.010, 1.010, 4000000)}),
        oldTests[1], oldTests[2], oldTests[3]},
       {u"2.1 Title of 2.1: passed -> failed"_s, u"New FAIL (2.1): new fault"_s,
        u"Worse than the baseline."_s}},
      {"a fault mended, one of two warnings gone",
       {oldTests[0], TestJson(u"3.1"_s, u"passed"_s, {}),
        TestJson(u"3.2"_s, u"warning"_s, {Verdict(u"Warning"_s, u"slow"_s)}), oldTests[3]},
       {u"3.1 Title of 3.1: failed -> passed"_s, u"Gone FAIL (3.1): start wrong"_s,
        u"Gone Warning (3.2): slow"_s, u"Not worse than the baseline."_s}},
      {"slower first byte, throughput halved and more",
       {TestJson(u"2.1"_s, u"passed"_s, {Verdict(u"Pass"_s, u"ok"_s)},
                 {Exchange(u"HEAD"_s, 0.100, 0.101, 0), Exchange(u"GET"_s, 0.012, 3.012, 4000000)}),
        oldTests[1], oldTests[2], oldTests[3]},
       {u"Time to first byte of 2.1 request 1 (HEAD http://127.0.0.1:52100/MediaItems/1.mp3): "
        "10.0 ms -> 100.0 ms (+900 %)"_s,
        u"Throughput of 2.1 request 2 (GET http://127.0.0.1:52100/MediaItems/1.mp3): "
        "4.00 MB/s -> 1.33 MB/s (-67 %)"_s,
        u"Worse than the baseline."_s}},
      {"faster is a change, not worse; small moves are noise",
       {TestJson(u"2.1"_s, u"passed"_s, {Verdict(u"Pass"_s, u"ok"_s)},
                 {Exchange(u"HEAD"_s, 0.025, 0.026, 0), Exchange(u"GET"_s, 0.010, 0.410, 4000000)}),
        oldTests[1], oldTests[2], oldTests[3]},
       {u"Throughput of 2.1 request 2 (GET http://127.0.0.1:52100/MediaItems/1.mp3): "
        "4.00 MB/s -> 10.00 MB/s (+150 %)"_s,
        u"Not worse than the baseline."_s}},
      {"a test gone from the new run",
       {oldTests[0], oldTests[1], oldTests[2]},
       {u"4.1 Title of 4.1: passed -> not run"_s, u"Worse than the baseline."_s}},
  };
  // The baseline is read once and compared with every case's new run.
  const TRunModel old = Read(RunJson(oldTests));
  for (const auto &c : cases) {
    // Worked numbers from the cases. HEAD first byte 10 ms to 100 ms is +900 % and worse.
    // Throughput 4e6/1.0 s to 4e6/3.0 s is 4.00 to 1.33 MB/s, −67 % and worse. The GET's first
    // byte 10 to 12 ms (+20 %) gets no line. In the faster case, 4e6/0.4 s is 10.00 MB/s (+150 %):
    // listed but not worse, while the HEAD's 10 to 25 ms first byte gets no line.
    const TRunComparison comparison = CompareRuns(old, Read(RunJson(c.New)));
    EXPECT_EQ(ComparisonText(comparison), c.Lines) << c.Name;
    // Worse() must agree with the verdict line the text ends with.
    EXPECT_EQ(comparison.Worse(), c.Lines.last() == u"Worse than the baseline."_s) << c.Name;
  }
}

// Verdicts are paired by their check and their text with its figures masked:
// a Warning that carries a measured figure (a p95 time) is the same Warning
// in the next run whatever the figure, and the lines show the real texts.
TEST(RunComparison, FiguresInAVerdictsTextAreNoChange) {
  // Adds the "check" field that pairing relies on, next to kind and text.
  const auto warning = [](const QString &ACheck, const QString &AText) {
    QJsonObject verdict = Verdict(u"Warning"_s, AText);
    verdict.insert(u"check"_s, ACheck);
    return verdict;
  };
  const QString slow =
      u"byte seeks: p95 time to first byte %1 s exceeds 1.000 s; renderers give up on slow seeks"_s;
  // The baseline has one slow-seek Warning with the figure 1.234.
  const QJsonArray oldTests{
      TestJson(u"7.1"_s, u"warning"_s, {warning(u"latency.seek"_s, slow.arg(u"1.234"_s))})};
  // Outcomes: only the figure changed, so no line. Same text under another check gives gone plus
  // new. Other words give gone plus new. With two same-check Warnings, one pairs with the baseline
  // and the one shown, 2.000, is new.
  const struct {
    const char *Name;
    QJsonArray New;
    QStringList Lines;
  } cases[] = {
      {"another figure",
       {TestJson(u"7.1"_s, u"warning"_s, {warning(u"latency.seek"_s, slow.arg(u"1.241"_s))})},
       {u"No change beyond the threshold."_s, u"Not worse than the baseline."_s}},
      {"the same text from another check",
       {TestJson(u"7.1"_s, u"warning"_s, {warning(u"latency.other"_s, slow.arg(u"1.234"_s))})},
       {u"Gone Warning (7.1): "_s + slow.arg(u"1.234"_s),
        u"New Warning (7.1): "_s + slow.arg(u"1.234"_s), u"Worse than the baseline."_s}},
      {"other words",
       {TestJson(u"7.1"_s, u"warning"_s,
                 {warning(u"latency.seek"_s, u"byte seeks: p95 time to the first second of "
                                             u"media 1.500 s exceeds 1.000 s"_s)})},
       {u"Gone Warning (7.1): "_s + slow.arg(u"1.234"_s),
        u"New Warning (7.1): byte seeks: p95 time to the first second of media 1.500 s exceeds "
        u"1.000 s"_s,
        u"Worse than the baseline."_s}},
      {"one more of the same",
       {TestJson(u"7.1"_s, u"warning"_s,
                 {warning(u"latency.seek"_s, slow.arg(u"1.241"_s)),
                  warning(u"latency.seek"_s, slow.arg(u"2.000"_s))})},
       {u"New Warning (7.1): "_s + slow.arg(u"2.000"_s), u"Worse than the baseline."_s}},
  };
  // Each case is compared against the same baseline read once.
  const TRunModel old = Read(RunJson(oldTests));
  for (const auto &c : cases) {
    const TRunComparison comparison = CompareRuns(old, Read(RunJson(c.New)));
    EXPECT_EQ(ComparisonText(comparison), c.Lines) << c.Name;
    EXPECT_EQ(comparison.Worse(), c.Lines.last() == u"Worse than the baseline."_s) << c.Name;
  }
}

// First byte 0.100 s to 0.130 s is +30 %. Throughput stays 4e6/1.0 s in both, so the first byte is
// the only timing that can move.
TEST(RunComparison, ThresholdIsAnOption) {
  const TRunModel old = Read(
      RunJson({TestJson(u"2.1"_s, u"passed"_s, {}, {Exchange(u"GET"_s, 0.100, 1.100, 4000000)})}));
  const TRunModel slower = Read(
      RunJson({TestJson(u"2.1"_s, u"passed"_s, {}, {Exchange(u"GET"_s, 0.130, 1.130, 4000000)})}));
  EXPECT_TRUE(CompareRuns(old, slower).Empty()) << "+30 % is inside the default 50 %";
  TComparisonOptions tight;
  // Threshold is a fraction: 0.2 means 20 %, and the change is reported the same way, 0.3 for +30
  // %.
  tight.Threshold = 0.2;
  const TRunComparison comparison = CompareRuns(old, slower, tight);
  ASSERT_EQ(comparison.Timings.size(), 1);
  EXPECT_NEAR(comparison.Timings[0].Change, 0.3, 1e-9);
  // A slower timing beyond the threshold is enough to make the run worse, with no verdict
  // changing.
  EXPECT_TRUE(comparison.Worse());
}

// Writes the live model out as JSON and reads it back, then compares both ways round.
TEST(RunComparison, ARunAndItsJsonAreTheSameModel) {
  // A live run's model and the model its JSON file reads back into compare
  // without a change, and say the same of each test.
  const TSampleRun sample = SampleRun();
  const TRunModel live = ModelOf(sample.Events);
  const TRunModel saved = Read(JsonResults(live, {u"http://h/"_s, {}, {}, {}, {}}, false, 1));
  EXPECT_TRUE(CompareRuns(saved, live).Empty());
  EXPECT_TRUE(CompareRuns(live, saved).Empty());
  ASSERT_EQ(saved.Tests.size(), live.Tests.size());
  for (qsizetype i = 0; i < live.Tests.size(); ++i) {
    EXPECT_EQ(saved.Tests[i].Status(), live.Tests[i].Status()) << i;
    EXPECT_EQ(saved.Tests[i].Verdicts.size(), live.Tests[i].Verdicts.size()) << i;
    EXPECT_EQ(saved.Tests[i].Exchanges.size(), live.Tests[i].Exchanges.size()) << i;
  }
  // Exit code and FAIL count must also survive the round trip.
  EXPECT_EQ(saved.ExitCode(false), live.ExitCode(false));
  EXPECT_EQ(saved.Counts().Of(TVerdictKind::Fail), live.Counts().Of(TVerdictKind::Fail));

  // The sample's five tests, in order; the third (3.1) holds two FAILs, which the count below
  // checks.
  ASSERT_EQ(live.Tests.size(), 5);
  const TTestStatus statuses[] = {TTestStatus::Passed, TTestStatus::Warning, TTestStatus::Failed,
                                  TTestStatus::Skipped, TTestStatus::Failed};
  for (qsizetype i = 0; i < 5; ++i)
    EXPECT_EQ(live.Tests[i].Status(), statuses[i]) << i;
  EXPECT_EQ(live.Tests[2].OfKind(TVerdictKind::Fail).size(), 2);

  // The same run with a new FAIL in 2.1 is worse.
  TSampleRun changed = SampleRun();
  // Index 5 of the sample's events falls inside test 2.1, as the first comparison line shows; a
  // status change line comes before verdict lines.
  changed.Events.insert(5, TVerdictEvent{TVerdictKind::Fail, u"new"_s, u"x"_s, {}, {}});
  const TRunComparison comparison = CompareRuns(saved, ModelOf(changed.Events));
  EXPECT_TRUE(comparison.Worse());
  EXPECT_EQ(ComparisonText(comparison).first(), u"2.1 Content length: passed -> failed"_s);
}

// The model is built through the recorder, with no JSON: Take receives events with increasing
// second arguments, and Interrupt stands in for the test's and the run's end.
TEST(RunComparison, OnlyStatusesThatChanged) {
  // Tests neither run reached are no change ("not run -> not run" is none);
  // an interrupted test is worse than a passed one, never passed itself.
  const QList<TPlannedTest> plan{
      {u"2.1"_s, u"One"_s}, {u"2.2"_s, u"Two"_s}, {u"2.3"_s, u"Three"_s}};
  const auto run = [&plan](bool AInterrupted) {
    TRunRecorder recorder;
    TRunStartedEvent start;
    start.Tests = plan;
    recorder.Take(start, 0);
    recorder.Take(TTestStartedEvent{u"2.1"_s, u"One"_s, {}, true}, 1);
    if (AInterrupted) {
      // After the interrupt, 2.1 is interrupted and 2.2 and 2.3 stay not run.
      recorder.Interrupt();
    } else {
      recorder.Take(TTestFinishedEvent{}, 2);
      recorder.Take(TRunFinishedEvent{false}, 3);
    }
    return recorder.Model();
  };
  const TRunModel passed = run(false);
  const TRunModel interrupted = run(true);
  EXPECT_EQ(passed.Tests[0].Status(), TTestStatus::Passed);
  EXPECT_EQ(interrupted.Tests[0].Status(), TTestStatus::Interrupted);
  EXPECT_EQ(interrupted.Tests[1].Status(), TTestStatus::NotRun);
  // Both runs leave 2.2 and 2.3 not run, and that pair produces no line.
  EXPECT_EQ(ComparisonText(CompareRuns(passed, passed)),
            (QStringList{u"No change beyond the threshold."_s, u"Not worse than the baseline."_s}));
  // Interrupted after passed is listed and counts as worse.
  const TRunComparison worse = CompareRuns(passed, interrupted);
  EXPECT_EQ(ComparisonText(worse),
            (QStringList{u"2.1 One: passed -> interrupted"_s, u"Worse than the baseline."_s}));
  // The same through the saved files.
  const TRunTarget target{u"http://h/"_s, {}, {}, {}, {}};
  // The same comparison must come out identical when both models first pass through their JSON
  // files.
  EXPECT_EQ(ComparisonText(CompareRuns(Read(JsonResults(passed, target, false, 0)),
                                       Read(JsonResults(interrupted, target, false, 2)))),
            ComparisonText(worse));
}
