#include "RunComparison.h"

#include "LogText.h"
#include "RunDigest.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

int StatusRank(const QString &AStatus) {
  if (AStatus == u"passed")
    return 0;
  if (AStatus == u"warning" || AStatus == u"skipped")
    return 1;
  if (AStatus == u"failed")
    return 3;
  return 2; // not run, not finished, absent, anything unknown
}

QString RunStatus(const TTestDigest &ATest) {
  // A FAIL makes the test failed whatever way it ended (the text report's
  // reading too).
  for (const TVerdictEvent &verdict : ATest.Verdicts)
    if (verdict.Kind == TVerdictKind::Fail)
      return u"failed"_s;
  return OutcomeWord(ATest.Outcome);
}

void AddVerdict(TComparedTest &ATest, const QString &AKind, const QString &AText) {
  if (AKind.compare(u"FAIL", Qt::CaseInsensitive) == 0)
    ATest.Failures.append(AText);
  else if (AKind.compare(u"Warning", Qt::CaseInsensitive) == 0)
    ATest.Warnings.append(AText);
}

// The fields the comparison reads, each checked for its type as it is read:
// an absent field (or a null where a number may be unknown) is its empty
// value, a field of another type makes the file unreadable. The first such
// field is the error; reading goes on harmlessly with empty values.
class TTypedReader {
public:
  QString String(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    const QJsonValue value = AFrom.value(AKey);
    if (value.isUndefined())
      return {};
    if (!value.isString())
      Wrong(APath + u'.' + AKey, u"a string"_s);
    return value.toString();
  }
  // -1 when absent or null.
  double Number(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    const QJsonValue value = AFrom.value(AKey);
    if (value.isUndefined() || value.isNull())
      return -1;
    if (!value.isDouble())
      Wrong(APath + u'.' + AKey, u"a number"_s);
    return value.isDouble() ? value.toDouble() : -1;
  }
  QJsonObject Object(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    const QJsonValue value = AFrom.value(AKey);
    if (value.isUndefined() || value.isNull())
      return {};
    if (!value.isObject())
      Wrong(APath + u'.' + AKey, u"an object"_s);
    return value.toObject();
  }
  // The elements of an array of objects.
  QList<QJsonObject> Objects(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    QList<QJsonObject> objects;
    const QJsonArray array = Array(AFrom, AKey, APath);
    for (qsizetype i = 0; i < array.size(); ++i) {
      if (!array[i].isObject())
        Wrong(u"%1.%2[%3]"_s.arg(APath, AKey).arg(i), u"an object"_s);
      objects.append(array[i].toObject());
    }
    return objects;
  }
  // The elements of an array of strings.
  QStringList Strings(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    QStringList strings;
    const QJsonArray array = Array(AFrom, AKey, APath);
    for (qsizetype i = 0; i < array.size(); ++i) {
      if (!array[i].isString())
        Wrong(u"%1.%2[%3]"_s.arg(APath, AKey).arg(i), u"a string"_s);
      strings.append(array[i].toString());
    }
    return strings;
  }
  // Empty while every field read had its type.
  QString Error() const { return FError; }

private:
  QJsonArray Array(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    const QJsonValue value = AFrom.value(AKey);
    if (value.isUndefined())
      return {};
    if (!value.isArray())
      Wrong(APath + u'.' + AKey, u"an array"_s);
    return value.toArray();
  }
  void Wrong(const QString &APath, const QString &AType) {
    if (FError.isEmpty())
      FError = u"%1 is not %2"_s.arg(APath, AType);
  }
  QString FError;
};

// The verdicts of a test (or of the run, outside the tests): the objects of
// AObjects ({"kind", "text"}, every verdict as the events had it) when there
// are any, else the texts of AFailures and AWarnings.
void ReadVerdicts(TTypedReader &AReader, const QJsonObject &AFrom, const QString &APath,
                  const QString &AObjects, const QString &AFailures, const QString &AWarnings,
                  TComparedTest &ATest) {
  const QList<QJsonObject> objects = AReader.Objects(AFrom, AObjects, APath);
  if (!objects.isEmpty()) {
    for (qsizetype i = 0; i < objects.size(); ++i) {
      const QString path = u"%1.%2[%3]"_s.arg(APath, AObjects).arg(i);
      AddVerdict(ATest, AReader.String(objects[i], u"kind"_s, path),
                 AReader.String(objects[i], u"text"_s, path));
    }
    return;
  }
  ATest.Failures += AReader.Strings(AFrom, AFailures, APath);
  ATest.Warnings += AReader.Strings(AFrom, AWarnings, APath);
}

// How often each text occurs.
QHash<QString, int> Tally(const QStringList &ATexts) {
  QHash<QString, int> tally;
  for (const QString &text : ATexts)
    ++tally[text];
  return tally;
}

void CompareVerdicts(const QString &ANumber, const QString &AKind, const QStringList &AOld,
                     const QStringList &ANew, QList<TVerdictChange> &AChanges) {
  QHash<QString, int> old = Tally(AOld);
  QHash<QString, int> fresh = Tally(ANew);
  // In the order of each run, once per surplus occurrence.
  for (const QString &text : AOld)
    if (fresh.value(text) < old.value(text)) {
      AChanges.append({ANumber, AKind, text, false});
      --old[text];
    }
  old = Tally(AOld);
  for (const QString &text : ANew)
    if (old.value(text) < fresh.value(text)) {
      AChanges.append({ANumber, AKind, text, true});
      --fresh[text];
    }
}

QString Shown(TTimingChange::TMeasure AMeasure, double AValue) {
  if (AMeasure == TTimingChange::TMeasure::FirstByte)
    return QString::number(AValue * 1000.0, 'f', 1) + u" ms"_s;
  return QString::number(AValue / 1e6, 'f', 2) + u" MB/s"_s;
}

QString TestName(const QString &ANumber) {
  return ANumber.isEmpty() ? u"outside the tests"_s : ANumber;
}

} // namespace

double TComparedRequest::Throughput(qint64 AMinBytes, double AMinSeconds) const {
  if (FirstByte < 0 || Total < 0 || BodyBytes < AMinBytes || BodyBytes <= 0)
    return -1;
  const double seconds = Total - FirstByte;
  if (seconds < AMinSeconds || seconds <= 0)
    return -1;
  return BodyBytes / seconds;
}

bool ReadComparedRun(const QByteArray &AJson, const QString &AName, TComparedRun &ARun,
                     QString &AError) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(AJson, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    AError = u"%1 is not JSON: %2 at byte %3"_s.arg(AName, parseError.errorString(),
                                                    QString::number(parseError.offset));
    return false;
  }
  const QJsonObject root = document.object();
  if (!document.isObject() || root.value(u"program").toString() != RunJsonProgram ||
      !root.value(u"tests").isArray()) {
    AError = u"%1 is not a result file of ovseektest (--json)"_s.arg(AName);
    return false;
  }
  const QJsonValue version = root.value(u"schemaVersion");
  if (!version.isDouble() || version.toDouble() != JsonSchemaVersion) {
    AError = u"%1 has schema version %2; this ovseektest reads schema version %3"_s.arg(
        AName, version.isDouble() ? QString::number(version.toDouble()) : u"(none)"_s,
        QString::number(JsonSchemaVersion));
    return false;
  }

  TComparedRun run;
  TTypedReader reader;
  const QJsonObject target = reader.Object(root, u"target"_s, u"file"_s);
  run.Url = reader.String(target, u"url"_s, u"file.target"_s);
  run.Track = reader.String(target, u"track"_s, u"file.target"_s);
  TComparedTest outside;
  outside.Status = u"outside"_s;
  ReadVerdicts(reader, root, u"file"_s, u"generalChecks"_s, u"generalFailures"_s,
               u"generalWarnings"_s, outside);
  if (!outside.Failures.isEmpty() || !outside.Warnings.isEmpty())
    run.Tests.append(outside);
  const QList<QJsonObject> tests = reader.Objects(root, u"tests"_s, u"file"_s);
  for (qsizetype i = 0; i < tests.size() && reader.Error().isEmpty(); ++i) {
    const QJsonObject &object = tests[i];
    const QString path = u"file.tests[%1]"_s.arg(i);
    TComparedTest test;
    test.Number = reader.String(object, u"number"_s, path);
    test.Title = reader.String(object, u"title"_s, path);
    test.Status = reader.String(object, u"status"_s, path);
    if (test.Number.isEmpty() && reader.Error().isEmpty()) {
      AError = u"%1 is not a result file of ovseektest: a test without a number"_s.arg(AName);
      return false;
    }
    ReadVerdicts(reader, object, path, u"checks"_s, u"failures"_s, u"warnings"_s, test);
    const QList<QJsonObject> exchanges = reader.Objects(object, u"exchanges"_s, path);
    for (qsizetype j = 0; j < exchanges.size(); ++j) {
      const QJsonObject &exchange = exchanges[j];
      const QString exchangePath = u"%1.exchanges[%2]"_s.arg(path).arg(j);
      const QJsonObject timings = reader.Object(exchange, u"timings"_s, exchangePath);
      const QString timingsPath = exchangePath + u".timings"_s;
      TComparedRequest request;
      request.Method = reader.String(exchange, u"method"_s, exchangePath);
      request.Url = reader.String(exchange, u"url"_s, exchangePath);
      request.FirstByte = reader.Number(timings, u"firstByte"_s, timingsPath);
      request.Total = reader.Number(timings, u"total"_s, timingsPath);
      request.BodyBytes =
          qint64(std::max(0.0, reader.Number(exchange, u"bodyBytes"_s, exchangePath)));
      test.Requests.append(request);
    }
    run.Tests.append(test);
  }
  if (!reader.Error().isEmpty()) {
    AError = u"%1 is not a result file of ovseektest: %2"_s.arg(AName, reader.Error());
    return false;
  }
  ARun = run;
  return true;
}

TComparedRun ComparedRunFromEvents(const QList<TResultEvent> &AEvents) {
  const TRunDigest digest = DigestRun(AEvents);
  TComparedRun run;
  for (const TResultEvent &event : AEvents)
    if (const auto *started = std::get_if<TRunStartedEvent>(&event))
      run.Url = started->Url;
  const auto fill = [](TComparedTest &ATest, const QList<TVerdictEvent> &AVerdicts,
                       const QList<TExchangeEvent> &AExchanges) {
    for (const TVerdictEvent &verdict : AVerdicts)
      AddVerdict(ATest, TLogTextRenderer::KindText(verdict.Kind), verdict.Text);
    for (const TExchangeEvent &exchange : AExchanges)
      ATest.Requests.append({exchange.Method, exchange.Url, exchange.Timings.FirstByte,
                             exchange.Timings.Total, exchange.BodyBytes});
  };
  if (!digest.OutsideVerdicts.isEmpty()) {
    TComparedTest outside;
    outside.Status = u"outside"_s;
    // Requests outside the tests are not paired: only their verdicts count.
    fill(outside, digest.OutsideVerdicts, {});
    run.Tests.append(outside);
  }
  for (const TTestDigest &test : digest.Tests) {
    TComparedTest compared;
    compared.Number = test.Number;
    compared.Title = test.Title;
    compared.Status = RunStatus(test);
    fill(compared, test.Verdicts, test.Exchanges);
    run.Tests.append(compared);
  }
  return run;
}

bool TRunComparison::Worse() const {
  for (const TStatusChange &change : Statuses)
    if (change.Worse)
      return true;
  for (const TVerdictChange &change : Verdicts)
    if (change.Appeared)
      return true;
  for (const TTimingChange &change : Timings)
    if (change.Worse)
      return true;
  return false;
}

TRunComparison CompareRuns(const TComparedRun &AOld, const TComparedRun &ANew,
                           const TComparisonOptions &AOptions) {
  TRunComparison comparison;
  QHash<QString, const TComparedTest *> oldTests;
  for (const TComparedTest &test : AOld.Tests)
    oldTests.insert(test.Number, &test);
  QHash<QString, bool> seen;
  const TComparedTest none;

  for (const TComparedTest &test : ANew.Tests) {
    seen.insert(test.Number, true);
    const TComparedTest *old = oldTests.value(test.Number, nullptr);
    const QString oldStatus = old ? old->Status : u"not run"_s;
    if (!test.Number.isEmpty() && oldStatus != test.Status)
      comparison.Statuses.append({test.Number, test.Title, oldStatus, test.Status,
                                  StatusRank(test.Status) > StatusRank(oldStatus)});
    const TComparedTest &before = old ? *old : none;
    CompareVerdicts(test.Number, u"FAIL"_s, before.Failures, test.Failures, comparison.Verdicts);
    CompareVerdicts(test.Number, u"Warning"_s, before.Warnings, test.Warnings, comparison.Verdicts);

    // Requests are paired by their place within the test and their method.
    const qsizetype pairs = std::min(before.Requests.size(), test.Requests.size());
    for (qsizetype i = 0; i < pairs; ++i) {
      const TComparedRequest &a = before.Requests[i];
      const TComparedRequest &b = test.Requests[i];
      if (a.Method != b.Method)
        continue;
      const auto add = [&](TTimingChange::TMeasure AMeasure, double AOldValue, double ANewValue,
                           bool AWorse) {
        comparison.Timings.append({test.Number, int(i + 1), b.Method, b.Url, AMeasure, AOldValue,
                                   ANewValue, (ANewValue - AOldValue) / AOldValue, AWorse});
      };
      if (a.FirstByte > 0 && b.FirstByte >= 0 &&
          std::abs(b.FirstByte - a.FirstByte) >= AOptions.MinFirstByteChange &&
          std::abs(b.FirstByte - a.FirstByte) / a.FirstByte > AOptions.Threshold)
        add(TTimingChange::TMeasure::FirstByte, a.FirstByte, b.FirstByte,
            b.FirstByte > a.FirstByte);
      const double oldRate = a.Throughput(AOptions.MinThroughputBytes, AOptions.MinTransferSeconds);
      const double newRate = b.Throughput(AOptions.MinThroughputBytes, AOptions.MinTransferSeconds);
      if (oldRate > 0 && newRate > 0 && std::abs(newRate - oldRate) / oldRate > AOptions.Threshold)
        add(TTimingChange::TMeasure::Throughput, oldRate, newRate, newRate < oldRate);
    }
  }
  // Tests the new run no longer has.
  for (const TComparedTest &test : AOld.Tests) {
    if (seen.contains(test.Number))
      continue;
    if (!test.Number.isEmpty())
      comparison.Statuses.append({test.Number, test.Title, test.Status, u"not run"_s,
                                  StatusRank(u"not run"_s) > StatusRank(test.Status)});
    CompareVerdicts(test.Number, u"FAIL"_s, test.Failures, {}, comparison.Verdicts);
    CompareVerdicts(test.Number, u"Warning"_s, test.Warnings, {}, comparison.Verdicts);
  }
  return comparison;
}

QStringList ComparisonText(const TRunComparison &AComparison) {
  QStringList lines;
  for (const TStatusChange &change : AComparison.Statuses)
    lines.append(u"%1 %2: %3 -> %4"_s.arg(change.Number, change.Title, change.Old, change.New));
  for (const TVerdictChange &change : AComparison.Verdicts)
    lines.append(u"%1 %2 (%3): %4"_s.arg(change.Appeared ? u"New"_s : u"Gone"_s, change.Kind,
                                         TestName(change.Number), change.Text));
  for (const TTimingChange &change : AComparison.Timings) {
    const bool firstByte = change.Measure == TTimingChange::TMeasure::FirstByte;
    lines.append(u"%1 of %2 request %3 (%4 %5): %6 -> %7 (%8%9 %)"_s.arg(
        firstByte ? u"Time to first byte"_s : u"Throughput"_s, TestName(change.Number),
        QString::number(change.Index), change.Method, change.Url, Shown(change.Measure, change.Old),
        Shown(change.Measure, change.New), change.Change > 0 ? u"+"_s : QString(),
        QString::number(std::round(change.Change * 100))));
  }
  if (AComparison.Empty())
    lines.append(u"No change beyond the threshold."_s);
  lines.append(AComparison.Worse() ? u"Worse than the baseline."_s
                                   : u"Not worse than the baseline."_s);
  return lines;
}
