#include "ResultFiles.h"

#include "TargetFacts.h"
#include "VisibleText.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringEncoder>
#include <QSysInfo>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace {

// XML 1.0 cannot carry most control characters, not even as references; a
// server's bytes in a head may hold them. They become U+FFFD.
QString XmlSafe(const QString &AText) {
  QString text = AText;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i; // a proper pair
      continue;
    }
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF ||
        c.isSurrogate())
      text[i] = QChar::ReplacementCharacter;
  }
  return text;
}

QString Seconds(double AValue) {
  return QString::number(AValue, 'f', 3);
}

QJsonArray ToJson(const QStringList &ALines) {
  return QJsonArray::fromStringList(ALines);
}

QJsonValue OptionalNumber(const std::optional<double> &AValue) {
  return AValue ? QJsonValue(*AValue) : QJsonValue(QJsonValue::Null);
}

QString KindName(TVerdictKind AKind) {
  switch (AKind) {
  case TVerdictKind::Pass:
    return u"pass"_s;
  case TVerdictKind::Warning:
    return u"warning"_s;
  case TVerdictKind::Fail:
    return u"fail"_s;
  case TVerdictKind::Information:
    return u"information"_s;
  }
  return {};
}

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

// Seconds as libcurl measured them; null when unknown.
QJsonValue Timing(double ASeconds) {
  return ASeconds < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(ASeconds);
}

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

} // namespace

QString TestStatus(const TTestRecord &ATest) {
  if (!ATest.Ran)
    return u"not run"_s;
  if (!ATest.Failures.isEmpty())
    return u"failed"_s;
  if (ATest.Skipped())
    return u"skipped"_s;
  if (!ATest.Warnings.isEmpty())
    return u"warning"_s;
  return u"passed"_s;
}

namespace {

// The counts both the testsuites and the testsuite element carry.
void WriteCounts(QXmlStreamWriter &AWriter, qsizetype ACases, int AFailing, int ASkipped,
                 double ATotalMs) {
  AWriter.writeAttribute(u"tests"_s, QString::number(ACases));
  AWriter.writeAttribute(u"failures"_s, QString::number(AFailing));
  AWriter.writeAttribute(u"errors"_s, u"0"_s);
  AWriter.writeAttribute(u"skipped"_s, QString::number(ASkipped));
  AWriter.writeAttribute(u"time"_s, Seconds(ATotalMs / 1000.0));
}

// An element AName that holds AText.
void WriteTextElement(QXmlStreamWriter &AWriter, const QString &AName, const QString &AText) {
  AWriter.writeStartElement(AName);
  AWriter.writeCharacters(XmlSafe(AText));
  AWriter.writeEndElement();
}

// A failure of type AType for each of ATexts.
void WriteFailures(QXmlStreamWriter &AWriter, const QString &AType, const QStringList &ATexts) {
  for (const QString &text : ATexts) {
    AWriter.writeStartElement(u"failure"_s);
    AWriter.writeAttribute(u"type"_s, AType);
    AWriter.writeAttribute(u"message"_s, XmlSafe(text));
    AWriter.writeCharacters(XmlSafe(text));
    AWriter.writeEndElement();
  }
}

void WriteProperties(QXmlStreamWriter &AWriter, const TRunTarget &ATarget,
                     const TTargetOrigin &AOrigin, bool AStrict) {
  AWriter.writeStartElement(u"properties"_s);
  const auto property = [&AWriter](const QString &AName, const QString &AValue) {
    AWriter.writeStartElement(u"property"_s);
    AWriter.writeAttribute(u"name"_s, AName);
    AWriter.writeAttribute(u"value"_s, XmlSafe(AValue));
    AWriter.writeEndElement();
  };
  property(u"url"_s, ATarget.Url);
  property(u"duration"_s, ATarget.Duration);
  if (!ATarget.Host.isEmpty())
    property(u"host"_s, ATarget.Host);
  if (!ATarget.TrackKey.isEmpty())
    property(u"track"_s, ATarget.TrackKey);
  for (const auto &[name, value] : DirectoryTargetFacts(AOrigin))
    property(name, value);
  property(u"strict"_s, AStrict ? u"true"_s : u"false"_s);
  AWriter.writeEndElement();
}

// FAILs outside the tests (the run's parameters) fail a testcase of their own.
void WritePreconditionsCase(QXmlStreamWriter &AWriter, const TRunRecord &ARun) {
  AWriter.writeStartElement(u"testcase"_s);
  AWriter.writeAttribute(u"name"_s,
                         XmlSafe(ARun.FirstSection.Number + u' ' + ARun.FirstSection.Title));
  AWriter.writeAttribute(u"classname"_s, u"ovseektest.section"_s + ARun.FirstSection.Number);
  AWriter.writeAttribute(u"time"_s, Seconds(0));
  WriteFailures(AWriter, u"FAIL"_s, ARun.GeneralFailures);
  WriteTextElement(AWriter, u"system-out"_s, ARun.Preamble.join(u'\n'));
  AWriter.writeEndElement();
}

void WriteTestCase(QXmlStreamWriter &AWriter, const TRunRecord &ARun, const TTestRecord &ATest,
                   bool AStrict) {
  AWriter.writeStartElement(u"testcase"_s);
  AWriter.writeAttribute(u"name"_s, XmlSafe(ATest.Heading()));
  AWriter.writeAttribute(u"classname"_s, u"ovseektest.section"_s + ATest.Test.Number.left(1));
  AWriter.writeAttribute(u"time"_s, Seconds(ATest.Seconds()));
  WriteFailures(AWriter, u"FAIL"_s, ATest.Failures);
  if (AStrict)
    WriteFailures(AWriter, u"Warning"_s, ATest.Warnings);
  if (!ATest.Ran) {
    AWriter.writeStartElement(u"skipped"_s);
    AWriter.writeAttribute(u"message"_s, XmlSafe(u"Not run: "_s + ARun.NotRunReason()));
    AWriter.writeEndElement();
  } else if (ATest.Skipped() && ATest.Failures.isEmpty()) {
    AWriter.writeStartElement(u"skipped"_s);
    AWriter.writeAttribute(u"message"_s, XmlSafe(ATest.SkipReason));
    AWriter.writeEndElement();
  }
  if (ATest.Ran)
    WriteTextElement(AWriter, u"system-out"_s, ATest.Lines.join(u'\n'));
  AWriter.writeEndElement();
}

} // namespace

QByteArray JUnitXml(const TRunRecord &ARun, const TRunTarget &ATarget, const QDateTime &AStarted,
                    bool AStrict) {
  // FAILs outside the tests (the run's parameters) fail a testcase of their
  // own, so that the failures here agree with the exit status.
  const bool preconditions = !ARun.GeneralFailures.isEmpty();
  const qsizetype cases = ARun.Tests.size() + (preconditions ? 1 : 0);
  int failing = preconditions ? 1 : 0;
  int skipped = 0;
  for (const TTestRecord &test : ARun.Tests) {
    if (!test.Failures.isEmpty() || (AStrict && !test.Warnings.isEmpty()))
      ++failing;
    else if (!test.Ran || test.Skipped())
      ++skipped;
  }

  QByteArray xml;
  QXmlStreamWriter writer(&xml);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  writer.writeStartDocument();
  writer.writeStartElement(u"testsuites"_s);
  writer.writeAttribute(u"name"_s, u"OV seek test"_s);
  WriteCounts(writer, cases, failing, skipped, ARun.TotalMs);

  writer.writeStartElement(u"testsuite"_s);
  writer.writeAttribute(u"name"_s, XmlSafe(u"OV seek test of "_s + ATarget.Url));
  WriteCounts(writer, cases, failing, skipped, ARun.TotalMs);
  writer.writeAttribute(u"timestamp"_s, AStarted.toUTC().toString(Qt::ISODate));
  writer.writeAttribute(u"hostname"_s, XmlSafe(QSysInfo::machineHostName()));
  WriteProperties(writer, ATarget, ARun.Start.Target, AStrict);
  if (preconditions)
    WritePreconditionsCase(writer, ARun);
  for (const TTestRecord &test : ARun.Tests)
    WriteTestCase(writer, ARun, test, AStrict);
  // The lines outside every test: the banner, the parameters and the end.
  WriteTextElement(writer, u"system-out"_s, (ARun.Preamble + ARun.Closing).join(u'\n'));
  if (!ARun.GeneralFailures.isEmpty())
    WriteTextElement(writer, u"system-err"_s, ARun.GeneralFailures.join(u'\n'));

  writer.writeEndElement(); // testsuite
  writer.writeEndElement(); // testsuites
  writer.writeEndDocument();
  return xml;
}

QByteArray JsonResults(const TRunRecord &ARun, const TRunTarget &ATarget, const QDateTime &AStarted,
                       bool AStrict, int AExitCode) {
  QJsonObject target{
      {u"url"_s, ATarget.Url}, {u"duration"_s, ATarget.Duration}, {u"size"_s, ATarget.Size}};
  if (!ATarget.Host.isEmpty())
    target.insert(u"host"_s, ATarget.Host);
  if (!ATarget.TrackKey.isEmpty())
    target.insert(u"track"_s, ATarget.TrackKey);
  target.insert(u"kind"_s, TargetKindName(ARun.Start.Target.Kind));
  for (const auto &[name, value] : DirectoryTargetFacts(ARun.Start.Target))
    target.insert(name, value);

  QJsonArray tests;
  for (const TTestRecord &test : ARun.Tests) {
    QJsonObject object{{u"number"_s, test.Test.Number},
                       {u"title"_s, test.Test.Title},
                       {u"status"_s, TestStatus(test)},
                       {u"ran"_s, test.Ran},
                       {u"description"_s, ToJson(test.Description)},
                       {u"verdicts"_s, ToJson(test.Verdicts)},
                       {u"checks"_s, ChecksJson(test.Checks)},
                       {u"exchanges"_s, ExchangesJson(test.Exchanges)},
                       {u"failures"_s, ToJson(test.Failures)},
                       {u"warnings"_s, ToJson(test.Warnings)},
                       {u"requests"_s, ToJson(test.Requests)},
                       {u"responses"_s, ToJson(test.Responses)},
                       {u"seconds"_s, test.Seconds()},
                       {u"lines"_s, ToJson(test.Lines)}};
    if (test.Skipped())
      object.insert(u"skipReason"_s, test.SkipReason);
    if (!test.Ran && ARun.Finished)
      object.insert(u"notRunReason"_s, ARun.NotRunReason());
    tests.append(object);
  }

  const QJsonObject root{{u"schemaVersion"_s, JsonSchemaVersion},
                         {u"program"_s, u"ovseektest"_s},
                         {u"target"_s, target},
                         {u"started"_s, AStarted.toUTC().toString(Qt::ISODateWithMs)},
                         {u"seconds"_s, ARun.TotalMs / 1000.0},
                         {u"finished"_s, ARun.Finished},
                         {u"strict"_s, AStrict},
                         {u"failures"_s, ARun.FailureCount()},
                         {u"warnings"_s, ARun.WarningCount(false)},
                         {u"exitCode"_s, AExitCode},
                         {u"completed"_s, ARun.Completed},
                         {u"generalFailures"_s, ToJson(ARun.GeneralFailures)},
                         {u"generalChecks"_s, ChecksJson(ARun.GeneralChecks)},
                         {u"preamble"_s, ToJson(ARun.Preamble)},
                         {u"tests"_s, tests},
                         {u"closing"_s, ToJson(ARun.Closing)},
                         {u"lines"_s, ToJson(ARun.Lines)}};
  if (ARun.DeadlineReached) {
    QJsonObject withDeadline = root;
    withDeadline.insert(u"deadlineReached"_s, true);
    return VisibleJson(QJsonDocument(withDeadline).toJson(QJsonDocument::Indented));
  }
  return VisibleJson(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

bool WriteWholeFile(const QString &AFileName, const QByteArray &AData, QString &AError) {
  const QString shownName = QDir::toNativeSeparators(AFileName);
  QSaveFile file(AFileName);
  // Unbuffered: a failing write (a full disk) reports the system's reason at
  // once; a short write is tried again for the rest.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    AError = u"cannot create %1: %2"_s.arg(shownName, file.errorString());
    return false;
  }
  qint64 written = 0;
  while (written < AData.size()) {
    const qint64 step = file.write(AData.constData() + written, AData.size() - written);
    if (step <= 0)
      break;
    written += step;
  }
  if (written != AData.size() || !file.commit()) {
    AError = u"cannot write %1: %2"_s.arg(shownName, file.errorString());
    file.cancelWriting();
    return false;
  }
  return true;
}
