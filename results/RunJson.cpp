/*
 * Writes a run model as indented JSON and reads such a file back into a run model. The writer
 * emits every test with its lines, checks, exchanges and timings. The reader first checks the
 * envelope (valid JSON, an object, the program name, a tests array, the exact schema version) and
 * then reads a subset: totals, end flags, the target's URL and track, verdicts, statuses,
 * exchanges and test durations. TTypedReader checks each field's type as it is read and keeps only
 * the first mismatch. ChecksJson and the kind table serve both directions.
 */
#include "RunJson.h"

#include "LogTextRenderer.h"
#include "TargetFacts.h"
#include "VisibleText.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// --- writing ------------------------------------------------------------------------

QJsonArray ToJson(const QStringList &ALines) {
  return QJsonArray::fromStringList(ALines);
}

// An unset value is written as null, which Number reads back as unset.
QJsonValue OptionalNumber(const std::optional<double> &AValue) {
  return AValue ? QJsonValue(*AValue) : QJsonValue(QJsonValue::Null);
}

// KindName indexes this table by the enum's integer value, so the rows must stay in enum order
// from zero.
constexpr std::pair<TVerdictKind, QStringView> KindNames[] = {
    {TVerdictKind::Pass, u"pass"},
    {TVerdictKind::Warning, u"warning"},
    {TVerdictKind::Fail, u"fail"},
    {TVerdictKind::Information, u"information"},
};

QString KindName(TVerdictKind AKind) {
  return KindNames[int(AKind)].second.toString();
}

// Matches case-insensitively, first the JSON names, then the log's words; anything else has no
// kind.
std::optional<TVerdictKind> KindOfName(const QString &AName) {
  for (const auto &[kind, name] : KindNames)
    if (AName.compare(name, Qt::CaseInsensitive) == 0)
      return kind;
  // The log's own word ("FAIL") reads the same.
  for (const auto &[kind, name] : KindNames)
    if (AName.compare(TLogTextRenderer::KindText(kind), Qt::CaseInsensitive) == 0)
      return kind;
  return std::nullopt;
}

// The verdicts' lines as the log has them.
QJsonArray VerdictLines(const QList<TVerdictEvent> &AVerdicts) {
  QJsonArray lines;
  for (const TVerdictEvent &verdict : AVerdicts)
    lines.append(TLogTextRenderer::VerdictText(verdict));
  return lines;
}

// Seconds as libcurl measured them; null when unknown.
QJsonValue Timing(double ASeconds) {
  return ASeconds < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(ASeconds);
}

// Heads go out as Latin-1, one character per byte; the start time in UTC with milliseconds; the
// body size as a double, exact up to 2^53 bytes. The reader does not read the heads or the start
// time back.
QJsonArray ExchangesJson(const QList<TExchangeEvent> &AExchanges) {
  QJsonArray exchanges;
  for (const TExchangeEvent &exchange : AExchanges) {
    const TExchangeTimings &t = exchange.Timings;
    exchanges.append(
        QJsonObject{{u"started"_s, exchange.Started.toUTC().toString(Qt::ISODateWithMs)},
                    {u"method"_s, exchange.Method},
                    {u"url"_s, exchange.Url},
                    {u"requestHead"_s, QString::fromLatin1(exchange.RequestHead)},
                    {u"responseHead"_s, QString::fromLatin1(exchange.ResponseHead)},
                    {u"statusCode"_s, exchange.StatusCode},
                    {u"statusLine"_s, exchange.StatusLine},
                    {u"timings"_s, QJsonObject{{u"nameLookup"_s, Timing(t.NameLookup)},
                                               {u"connect"_s, Timing(t.Connect)},
                                               {u"preTransfer"_s, Timing(t.PreTransfer)},
                                               {u"firstByte"_s, Timing(t.FirstByte)},
                                               {u"total"_s, Timing(t.Total)}}},
                    {u"bodyBytes"_s, double(exchange.BodyBytes)},
                    {u"cutOff"_s, exchange.CutOff},
                    {u"error"_s, exchange.Error}});
  }
  return exchanges;
}

// AHead selects the request or the response head; empty heads are left out, so the array can be
// shorter than the exchanges.
QJsonArray Heads(const QList<TExchangeEvent> &AExchanges, QByteArray TExchangeEvent::*AHead) {
  QJsonArray heads;
  for (const TExchangeEvent &exchange : AExchanges)
    if (!(exchange.*AHead).isEmpty())
      heads.append(QString::fromLatin1(exchange.*AHead));
  return heads;
}

// --- reading ------------------------------------------------------------------------

// The fields the reader reads, each checked for its type as it is read: an
// absent field (or a null where a value may be unknown) is its empty value, a
// field of another type makes the file unreadable. The first such field is
// the error; reading goes on harmlessly with empty values.
class TTypedReader {
public:
  // A null is a type error here, unlike in Number, Bool and Object.
  QString String(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    const QJsonValue value = AFrom.value(AKey);
    if (value.isUndefined())
      return {};
    if (!value.isString())
      Wrong(APath + u'.' + AKey, u"a string"_s);
    return value.toString();
  }
  // Empty when absent or null.
  std::optional<double> Number(const QJsonObject &AFrom, const QString &AKey,
                               const QString &APath) {
    // A value of another type is reported and read as unset, not as a coerced number.
    const QJsonValue value = AFrom.value(AKey);
    if (value.isUndefined() || value.isNull())
      return std::nullopt;
    if (!value.isDouble()) {
      Wrong(APath + u'.' + AKey, u"a number"_s);
      return std::nullopt;
    }
    return value.toDouble();
  }
  bool Bool(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    const QJsonValue value = AFrom.value(AKey);
    if (value.isUndefined() || value.isNull())
      return false;
    if (!value.isBool())
      Wrong(APath + u'.' + AKey, u"true or false"_s);
    return value.toBool();
  }
  // Absent or null gives an empty object, whose fields then all read as absent.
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
  // Absent gives an empty array; a null is a type error here.
  QJsonArray Array(const QJsonObject &AFrom, const QString &AKey, const QString &APath) {
    const QJsonValue value = AFrom.value(AKey);
    if (value.isUndefined())
      return {};
    if (!value.isArray())
      Wrong(APath + u'.' + AKey, u"an array"_s);
    return value.toArray();
  }
  // Only the first mismatch is kept, as in "file.tests[2].title is not a string".
  void Wrong(const QString &APath, const QString &AType) {
    if (FError.isEmpty())
      FError = u"%1 is not %2"_s.arg(APath, AType);
  }
  QString FError;
};

// The verdicts of a test (or of the run, outside the tests): the objects of
// AObjects when there are any, else the texts of AFailures and AWarnings.
QList<TVerdictEvent> ReadVerdicts(TTypedReader &AReader, const QJsonObject &AFrom,
                                  const QString &APath, const QString &AObjects,
                                  const QString &AFailures, const QString &AWarnings) {
  // A non-empty check array is used alone; the failure and warning texts are read only when it is
  // empty or absent.
  QList<TVerdictEvent> verdicts;
  const QList<QJsonObject> objects = AReader.Objects(AFrom, AObjects, APath);
  if (!objects.isEmpty()) {
    for (qsizetype i = 0; i < objects.size(); ++i) {
      const QString path = u"%1.%2[%3]"_s.arg(APath, AObjects).arg(i);
      const std::optional<TVerdictKind> kind =
          KindOfName(AReader.String(objects[i], u"kind"_s, path));
      TVerdictEvent verdict;
      verdict.Check = AReader.String(objects[i], u"check"_s, path);
      verdict.Text = AReader.String(objects[i], u"text"_s, path);
      verdict.Expected = AReader.Number(objects[i], u"expected"_s, path);
      verdict.Measured = AReader.Number(objects[i], u"measured"_s, path);
      // The fields are read before the kind is judged, so their type errors are found even for a
      // discarded entry.
      if (kind) { // a kind of no meaning here is no verdict
        verdict.Kind = *kind;
        verdicts.append(verdict);
      }
    }
    return verdicts;
  }
  for (const QString &text : AReader.Strings(AFrom, AFailures, APath))
    verdicts.append({TVerdictKind::Fail, text, QString(), {}, {}});
  for (const QString &text : AReader.Strings(AFrom, AWarnings, APath))
    verdicts.append({TVerdictKind::Warning, text, QString(), {}, {}});
  return verdicts;
}

TExchangeEvent ReadExchange(TTypedReader &AReader, const QJsonObject &AFrom, const QString &APath) {
  // A missing timings object reads as empty, so each timing becomes -1, unknown, as the writer's
  // null does.
  const QJsonObject timings = AReader.Object(AFrom, u"timings"_s, APath);
  const QString timingsPath = APath + u".timings"_s;
  const auto seconds = [&](const QString &AKey) {
    return AReader.Number(timings, AKey, timingsPath).value_or(-1);
  };
  TExchangeEvent exchange;
  exchange.Method = AReader.String(AFrom, u"method"_s, APath);
  exchange.Url = AReader.String(AFrom, u"url"_s, APath);
  // Clamped before the cast: a number out of int's range would be undefined.
  exchange.StatusCode =
      int(std::clamp(AReader.Number(AFrom, u"statusCode"_s, APath).value_or(0), 0.0, 999.0));
  exchange.StatusLine = AReader.String(AFrom, u"statusLine"_s, APath);
  exchange.Timings = {seconds(u"nameLookup"_s), seconds(u"connect"_s), seconds(u"preTransfer"_s),
                      seconds(u"firstByte"_s), seconds(u"total"_s)};
  // Clamped to a range qint64 holds; a negative size becomes 0.
  exchange.BodyBytes =
      qint64(std::clamp(AReader.Number(AFrom, u"bodyBytes"_s, APath).value_or(0), 0.0, 9e18));
  exchange.CutOff = AReader.Bool(AFrom, u"cutOff"_s, APath);
  exchange.Error = AReader.String(AFrom, u"error"_s, APath);
  return exchange;
}

// A test's status as the file says it, into what the model derives it from.
void SetStatus(TTestResult &ATest, const QString &AWord) {
  // "not finished" maps to interrupted; a word StatusOfWord does not know, or not run, leaves the
  // test as never run.
  const std::optional<TTestStatus> status =
      AWord == u"not finished" ? TTestStatus::Interrupted : StatusOfWord(AWord);
  if (!status || *status == TTestStatus::NotRun)
    return;
  ATest.Ran = true;
  ATest.Finished = *status != TTestStatus::Interrupted;
  // A passed or interrupted status sets no outcome here; only failed, warning and skipped do.
  switch (*status) {
  case TTestStatus::Failed:
    ATest.Outcome = TTestOutcome::Failed;
    break;
  case TTestStatus::Warning:
    ATest.Outcome = TTestOutcome::Warning;
    break;
  case TTestStatus::Skipped:
    ATest.Outcome = TTestOutcome::Skipped;
    // A skipped test read without a skipReason gets an empty, non-null reason.
    if (ATest.SkipReason.isNull())
      ATest.SkipReason = u""_s;
    break;
  default:
    break;
  }
}

// Clamped to 0 .. 1e12 s so the product stays in qint64's range; 2.5 s gives 2500.
qint64 Milliseconds(double ASeconds) {
  return qRound64(std::clamp(ASeconds, 0.0, 1e12) * 1000.0);
}

} // namespace

// The target's host and track appear only when set, its kind and directory facts only when the run
// started; a notRunReason appears only for tests that never ran in a run that ended.
QByteArray JsonResults(const TRunModel &ARun, const TRunTarget &ATarget, bool AStrict,
                       int AExitCode) {
  QJsonObject target{
      {u"url"_s, ATarget.Url}, {u"duration"_s, ATarget.Duration}, {u"size"_s, ATarget.Size}};
  if (!ATarget.Host.isEmpty())
    target.insert(u"host"_s, ATarget.Host);
  if (!ATarget.TrackKey.isEmpty())
    target.insert(u"track"_s, ATarget.TrackKey);
  if (ARun.Start) {
    target.insert(u"kind"_s, TargetKindName(ARun.Start->Target.Kind));
    for (const auto &[name, value] : DirectoryTargetFacts(ARun.Start->Target))
      target.insert(name, value);
  }

  QJsonArray tests;
  // Each test is written both with its structured checks and with its failure and warning lines as
  // text.
  for (const TTestResult &test : ARun.Tests) {
    QJsonObject object{{u"number"_s, test.Test.Number},
                       {u"title"_s, test.Test.Title},
                       {u"status"_s, StatusWord(test.Status())},
                       {u"ran"_s, test.Ran},
                       {u"description"_s, ToJson(test.Description)},
                       {u"verdicts"_s, ToJson(test.VerdictLines)},
                       {u"checks"_s, ChecksJson(test.Verdicts)},
                       {u"exchanges"_s, ExchangesJson(test.Exchanges)},
                       {u"failures"_s, VerdictLines(test.OfKind(TVerdictKind::Fail))},
                       {u"warnings"_s, VerdictLines(test.OfKind(TVerdictKind::Warning))},
                       {u"requests"_s, Heads(test.Exchanges, &TExchangeEvent::RequestHead)},
                       {u"responses"_s, Heads(test.Exchanges, &TExchangeEvent::ResponseHead)},
                       {u"seconds"_s, test.Seconds()},
                       {u"lines"_s, ToJson(test.Lines)}};
    if (test.Skipped())
      object.insert(u"skipReason"_s, test.SkipReason);
    if (!test.Ran && ARun.End)
      object.insert(u"notRunReason"_s, ARun.NotRunReason());
    tests.append(object);
  }

  // The warnings total comes from WarningLines rather than from counting Warning verdicts.
  const TRunCounts counts = ARun.Counts();
  const QDateTime started = ARun.Start ? ARun.Start->Started : QDateTime();
  // At most one of "finished" and "interrupted" is true; the reader keeps an end when either is.
  QJsonObject root{{u"schemaVersion"_s, JsonSchemaVersion},
                   {u"program"_s, QString::fromUtf16(RunJsonProgram)},
                   {u"target"_s, target},
                   {u"started"_s, started.toUTC().toString(Qt::ISODateWithMs)},
                   {u"seconds"_s, ARun.TotalMs / 1000.0},
                   {u"finished"_s, ARun.End && !ARun.Interrupted()},
                   {u"interrupted"_s, ARun.Interrupted()},
                   {u"strict"_s, AStrict},
                   {u"failures"_s, counts.Of(TVerdictKind::Fail)},
                   {u"warnings"_s, counts.WarningLines()},
                   {u"exitCode"_s, AExitCode},
                   {u"completed"_s, ARun.Completed()},
                   {u"generalFailures"_s, VerdictLines(ARun.GeneralOfKind(TVerdictKind::Fail))},
                   {u"generalChecks"_s, ChecksJson(ARun.GeneralVerdicts)},
                   {u"preamble"_s, ToJson(ARun.Preamble)},
                   {u"tests"_s, tests},
                   {u"closing"_s, ToJson(ARun.Closing)},
                   {u"lines"_s, ToJson(ARun.Lines)}};
  // Written only when true; the reader takes its absence as false.
  if (ARun.DeadlineReached())
    root.insert(u"deadlineReached"_s, true);
  return VisibleJson(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

bool ReadRunJson(const QByteArray &AJson, const QString &AName, TRunModel &ARun, QString &AError) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(AJson, &parseError);
  // Malformed JSON is refused with the parser's message and the byte offset.
  if (parseError.error != QJsonParseError::NoError) {
    AError = u"%1 is not JSON: %2 at byte %3"_s.arg(AName, parseError.errorString(),
                                                    QString::number(parseError.offset));
    return false;
  }
  // object() is empty for a non-object, so isObject is checked in the same test.
  const QJsonObject root = document.object();
  if (!document.isObject() || root.value(u"program").toString() != RunJsonProgram ||
      !root.value(u"tests").isArray()) {
    AError = u"%1 is not a result file of ovseektest (--json)"_s.arg(AName);
    return false;
  }
  // The version must match exactly; a file of another version is refused with both versions named,
  // and a missing one shows as "(none)".
  const QJsonValue version = root.value(u"schemaVersion");
  if (!version.isDouble() || version.toDouble() != JsonSchemaVersion) {
    AError = u"%1 has schema version %2; this ovseektest reads schema version %3"_s.arg(
        AName, version.isDouble() ? QString::number(version.toDouble()) : u"(none)"_s,
        QString::number(JsonSchemaVersion));
    return false;
  }

  TRunModel run;
  TTypedReader reader;
  const QString file = u"file"_s;
  run.TotalMs = Milliseconds(reader.Number(root, u"seconds"_s, file).value_or(0));
  const bool finished = reader.Bool(root, u"finished"_s, file);
  TRunFinishedEvent end;
  end.Completed = reader.Bool(root, u"completed"_s, file);
  end.DeadlineReached = reader.Bool(root, u"deadlineReached"_s, file);
  end.Interrupted = reader.Bool(root, u"interrupted"_s, file);
  // A file that neither finished nor was interrupted gives a run with no end.
  if (finished || end.Interrupted)
    run.End = end;
  // What the run tested, so that runs of different targets can say so.
  const QJsonObject target = reader.Object(root, u"target"_s, file);
  TRunStartedEvent start;
  start.Url = reader.String(target, u"url"_s, u"file.target"_s);
  start.Target.TrackKey = reader.String(target, u"track"_s, u"file.target"_s);
  // The start is set even without a target object, holding only the URL and the track.
  run.Start = start;
  run.GeneralVerdicts = ReadVerdicts(reader, root, file, u"generalChecks"_s, u"generalFailures"_s,
                                     u"generalWarnings"_s);
  // A non-object test anywhere in the array sets the error here, so the loop below then reads no
  // test at all.
  const QList<QJsonObject> tests = reader.Objects(root, u"tests"_s, file);
  // Stops at the first type error, which is reported after the loop.
  for (qsizetype i = 0; i < tests.size() && reader.Error().isEmpty(); ++i) {
    const QJsonObject &object = tests[i];
    // Paths name the field in messages, as in "file.tests[3].exchanges[0].method".
    const QString path = u"file.tests[%1]"_s.arg(i);
    TTestResult test;
    test.Test.Number = reader.String(object, u"number"_s, path);
    test.Test.Title = reader.String(object, u"title"_s, path);
    // A number of the wrong type is reported as that type error instead.
    if (test.Test.Number.isEmpty() && reader.Error().isEmpty()) {
      AError = u"%1 is not a result file of ovseektest: a test without a number"_s.arg(AName);
      return false;
    }
    // Read only when present, so an absent reason stays null, which SetStatus then fills for a
    // skipped test.
    if (object.contains(u"skipReason"_s))
      test.SkipReason = reader.String(object, u"skipReason"_s, path);
    SetStatus(test, reader.String(object, u"status"_s, path));
    test.Verdicts = ReadVerdicts(reader, object, path, u"checks"_s, u"failures"_s, u"warnings"_s);
    const QList<QJsonObject> exchanges = reader.Objects(object, u"exchanges"_s, path);
    for (qsizetype j = 0; j < exchanges.size(); ++j)
      test.Exchanges.append(
          ReadExchange(reader, exchanges[j], u"%1.exchanges[%2]"_s.arg(path).arg(j)));
    // The seconds become the test's span from 0; tests that never ran have none.
    if (test.Ran) {
      test.StartMs = 0;
      test.EndMs = Milliseconds(reader.Number(object, u"seconds"_s, path).value_or(0));
    }
    run.Tests.append(test);
  }
  if (!reader.Error().isEmpty()) {
    AError = u"%1 is not a result file of ovseektest: %2"_s.arg(AName, reader.Error());
    return false;
  }
  // ARun changes only on success; on any error it keeps its previous content.
  ARun = run;
  return true;
}

bool ReadRunJsonFile(const QString &AFileName, TRunModel &ARun, QString &AError) {
  // File names in messages use the platform's separators.
  const QString shownName = QDir::toNativeSeparators(AFileName);
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    AError = u"cannot read %1: %2"_s.arg(shownName, file.errorString());
    return false;
  }
  // Reading one byte beyond the limit tells an oversized file apart from one exactly at it,
  // without reading the rest.
  const QByteArray data = file.read(MaxRunFileBytes + 1);
  if (data.size() > MaxRunFileBytes) {
    AError = u"%1 is not a result file of ovseektest (--json): larger than %2 MiB"_s.arg(
        shownName, QString::number(MaxRunFileBytes / (1024 * 1024)));
    return false;
  }
  return ReadRunJson(data, shownName, ARun, AError);
}

// The keys match those ReadVerdicts reads; unset expected or measured values become null.
QJsonArray ChecksJson(const QList<TVerdictEvent> &AChecks) {
  QJsonArray checks;
  for (const TVerdictEvent &check : AChecks) {
    checks.append(QJsonObject{{u"kind"_s, KindName(check.Kind)},
                              {u"check"_s, check.Check},
                              {u"text"_s, check.Text},
                              {u"expected"_s, OptionalNumber(check.Expected)},
                              {u"measured"_s, OptionalNumber(check.Measured)}});
  }
  return checks;
}
