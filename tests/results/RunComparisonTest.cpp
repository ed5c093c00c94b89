// The comparison of two runs: reading the runner's JSON (and refusing what is
// not it), and what counts as changed and as worse.
#include "RunComparison.h"
#include "EventFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QJsonObject Exchange(const QString &AMethod, double AFirstByte, double ATotal, qint64 ABytes) {
  return {{u"method"_s, AMethod},
          {u"url"_s, u"http://127.0.0.1:52100/MediaItems/1.mp3"_s},
          {u"bodyBytes"_s, ABytes},
          {u"timings"_s, QJsonObject{{u"firstByte"_s, AFirstByte}, {u"total"_s, ATotal}}}};
}

QJsonObject Verdict(const QString &AKind, const QString &AText) {
  return {{u"kind"_s, AKind}, {u"text"_s, AText}};
}

QJsonObject TestJson(const QString &ANumber, const QString &AStatus, const QJsonArray &AVerdicts,
                     const QJsonArray &AExchanges = {}) {
  return {{u"number"_s, ANumber},
          {u"title"_s, u"Title of "_s + ANumber},
          {u"status"_s, AStatus},
          {u"checks"_s, AVerdicts},
          {u"exchanges"_s, AExchanges}};
}

QByteArray RunJson(const QJsonArray &ATests, const QJsonValue &AVersion = JsonSchemaVersion) {
  QJsonObject root{{u"program"_s, u"ovseektest"_s}, {u"tests"_s, ATests}};
  if (!AVersion.isUndefined())
    root.insert(u"schemaVersion"_s, AVersion);
  return QJsonDocument(root).toJson();
}

TComparedRun Read(const QByteArray &AJson) {
  TComparedRun run;
  QString error;
  EXPECT_TRUE(ReadComparedRun(AJson, u"run.json"_s, run, error)) << error.toStdString();
  return run;
}

} // namespace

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
  for (const auto &c : cases) {
    TComparedRun run;
    run.Tests.append(TComparedTest{});
    QString error;
    EXPECT_FALSE(ReadComparedRun(c.Json, u"old.json"_s, run, error)) << c.Json.toStdString();
    EXPECT_TRUE(error.startsWith(c.Error)) << error.toStdString();
    EXPECT_EQ(run.Tests.size(), 1) << "the model is left as it was";
  }
}

TEST(RunComparison, ReadsTestsVerdictsAndRequests) {
  const TComparedRun run = Read(
      RunJson({TestJson(u"2.1"_s, u"failed"_s,
                        {Verdict(u"pass"_s, u"fine"_s), Verdict(u"fail"_s, u"bad"_s),
                         Verdict(u"Warning"_s, u"odd"_s), Verdict(u"information"_s, u"note"_s)},
                        {Exchange(u"GET"_s, 0.01, 0.51, 1000000)}),
               // The older layout: failures and warnings as plain strings.
               QJsonObject{{u"number"_s, u"2.2"_s},
                           {u"status"_s, u"warning"_s},
                           {u"failures"_s, QJsonArray{}},
                           {u"warnings"_s, QJsonArray{u"w1"_s}}}}));
  ASSERT_EQ(run.Tests.size(), 2);
  EXPECT_EQ(run.Tests[0].Failures, QStringList{u"bad"_s});
  EXPECT_EQ(run.Tests[0].Warnings, QStringList{u"odd"_s});
  ASSERT_EQ(run.Tests[0].Requests.size(), 1);
  EXPECT_DOUBLE_EQ(run.Tests[0].Requests[0].FirstByte, 0.01);
  EXPECT_DOUBLE_EQ(run.Tests[0].Requests[0].Throughput(0, 0), 2000000.0);
  EXPECT_EQ(run.Tests[1].Warnings, QStringList{u"w1"_s});
  EXPECT_EQ(run.Tests[1].Status, u"warning"_s);
}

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
  const TComparedRun plain = Read(QJsonDocument(root).toJson());
  ASSERT_EQ(plain.Tests.size(), 2);
  EXPECT_EQ(plain.Tests[0].Number, QString());
  EXPECT_EQ(plain.Tests[0].Failures, QStringList{u"URL missing"_s});
  EXPECT_DOUBLE_EQ(plain.Tests[1].Requests[0].FirstByte, -1);
  EXPECT_DOUBLE_EQ(plain.Tests[1].Requests[0].Total, 0.5);

  // Check objects win over the plain texts; the same fault gone is listed.
  root.insert(u"generalChecks"_s, QJsonArray{Verdict(u"fail"_s, u"Duration missing"_s)});
  const TComparedRun checks = Read(QJsonDocument(root).toJson());
  EXPECT_EQ(checks.Tests[0].Failures, QStringList{u"Duration missing"_s});
  EXPECT_EQ(ComparisonText(CompareRuns(plain, checks)),
            (QStringList{u"Gone FAIL (outside the tests): URL missing"_s,
                         u"New FAIL (outside the tests): Duration missing"_s,
                         u"Worse than the baseline."_s}));
}

TEST(RunComparison, WhatChangedAndWhatIsWorse) {
  const QJsonArray oldTests{
      TestJson(u"2.1"_s, u"passed"_s, {Verdict(u"Pass"_s, u"ok"_s)},
               {Exchange(u"HEAD"_s, 0.010, 0.011, 0), Exchange(u"GET"_s, 0.010, 1.010, 4000000)}),
      TestJson(u"3.1"_s, u"failed"_s, {Verdict(u"FAIL"_s, u"start wrong"_s)}),
      TestJson(u"3.2"_s, u"warning"_s,
               {Verdict(u"Warning"_s, u"slow"_s), Verdict(u"Warning"_s, u"slow"_s)}),
      TestJson(u"4.1"_s, u"passed"_s, {})};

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
  const TComparedRun old = Read(RunJson(oldTests));
  for (const auto &c : cases) {
    const TRunComparison comparison = CompareRuns(old, Read(RunJson(c.New)));
    EXPECT_EQ(ComparisonText(comparison), c.Lines) << c.Name;
    EXPECT_EQ(comparison.Worse(), c.Lines.last() == u"Worse than the baseline."_s) << c.Name;
  }
}

TEST(RunComparison, ThresholdIsAnOption) {
  const TComparedRun old = Read(
      RunJson({TestJson(u"2.1"_s, u"passed"_s, {}, {Exchange(u"GET"_s, 0.100, 1.100, 4000000)})}));
  const TComparedRun slower = Read(
      RunJson({TestJson(u"2.1"_s, u"passed"_s, {}, {Exchange(u"GET"_s, 0.130, 1.130, 4000000)})}));
  EXPECT_TRUE(CompareRuns(old, slower).Empty()) << "+30 % is inside the default 50 %";
  TComparisonOptions tight;
  tight.Threshold = 0.2;
  const TRunComparison comparison = CompareRuns(old, slower, tight);
  ASSERT_EQ(comparison.Timings.size(), 1);
  EXPECT_NEAR(comparison.Timings[0].Change, 0.3, 1e-9);
  EXPECT_TRUE(comparison.Worse());
}

TEST(RunComparison, EventsAndTheirJsonCompareTheSame) {
  // The run's events against a JSON file saying the same: nothing changed.
  const TSampleRun sample = SampleRun();
  const TComparedRun fromEvents = ComparedRunFromEvents(sample.Events);
  QJsonArray tests;
  for (const TComparedTest &test : fromEvents.Tests) {
    QJsonArray verdicts;
    for (const QString &text : test.Failures)
      verdicts.append(Verdict(u"FAIL"_s, text));
    for (const QString &text : test.Warnings)
      verdicts.append(Verdict(u"Warning"_s, text));
    QJsonArray exchanges;
    for (const TComparedRequest &request : test.Requests)
      exchanges.append(
          Exchange(request.Method, request.FirstByte, request.Total, request.BodyBytes));
    tests.append(TestJson(test.Number, test.Status, verdicts, exchanges));
  }
  const TComparedRun fromJson = Read(RunJson(tests));
  EXPECT_TRUE(CompareRuns(fromJson, fromEvents).Empty());

  ASSERT_EQ(fromEvents.Tests.size(), 5);
  EXPECT_EQ(fromEvents.Tests[0].Status, u"passed"_s);
  EXPECT_EQ(fromEvents.Tests[1].Status, u"warning"_s);
  EXPECT_EQ(fromEvents.Tests[2].Status, u"failed"_s);
  EXPECT_EQ(fromEvents.Tests[2].Failures.size(), 2);
  EXPECT_EQ(fromEvents.Tests[3].Status, u"skipped"_s);
  EXPECT_EQ(fromEvents.Tests[1].Requests.size(), 1);

  // The same run with a new FAIL in 2.1 is worse.
  TSampleRun changed = SampleRun();
  changed.Events.insert(5, TVerdictEvent{TVerdictKind::Fail, u"new"_s, u"x"_s, {}, {}});
  const TRunComparison comparison = CompareRuns(fromEvents, ComparedRunFromEvents(changed.Events));
  EXPECT_TRUE(comparison.Worse());
  EXPECT_EQ(ComparisonText(comparison).first(), u"2.1 Content length: passed -> failed"_s);
}
